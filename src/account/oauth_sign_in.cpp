#include "account/oauth_sign_in.h"

#include <optional>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "account/accounts.h"
#include "account/auth_executor.h"
#include "account/backend_config.h"
#include "account/session_install.h"
#include "base/encoding.h"
#include "base/text.h"
#include "base/utf8.h"
#include "core/redirect_receiver.h"
#include "platform/opener.h"
#include "platform/random.h"
#include "platform/sha256.h"

namespace savrun::account {

namespace {

using namespace std::chrono_literals;

constexpr int kEarlierListenerChecks = 20;
constexpr auto kEarlierListenerWait = 100ms;

using base::AppError;

std::optional<std::string_view> provider_label(std::string_view provider) {
    if (provider == "google") return "Google";
    if (provider == "github") return "GitHub";
    return std::nullopt;
}

// The refusal when the backend says this provider is switched off; an
// unanswered or unclear settings request lets the flow go on.
std::optional<AppError> provider_switched_off(Accounts& accounts, std::string_view provider, std::string_view label) {
    auto settings = backend_auth_call(accounts, "GET", "settings", std::nullopt, std::nullopt);
    if (!settings || !settings->is_object()) return std::nullopt;
    auto external = settings->find("external");
    if (external == settings->end() || !external->is_object()) return std::nullopt;
    auto enabled = external->find(std::string(provider));
    if (enabled == external->end() || !enabled->is_boolean() || enabled->get<bool>()) return std::nullopt;
    return AppError::plain(
        fmt::format("El acceso con {} no está activado en Supabase (Authentication → Providers → {}: actívalo y "
                    "guarda)",
                    label, label));
}

// Gives an earlier flow's listener up to two seconds to see the cancel.
void stop_earlier_listener(Accounts& accounts) {
    if (!accounts.oauth.listening()) return;
    accounts.sign_ins.raise_oauth_cancel();
    for (int i = 0; i < kEarlierListenerChecks && accounts.oauth.listening(); ++i)
        std::this_thread::sleep_for(kEarlierListenerWait);
}

}  // namespace

OAuthFlow::OAuthFlow(UrlOpener opener) { set_opener(std::move(opener)); }

void OAuthFlow::set_opener(UrlOpener opener) {
    std::lock_guard lock(mutex_);
    opener_ = opener ? std::move(opener) : UrlOpener(platform::open_with_desktop);
}

Result<void> OAuthFlow::open_in_browser(const std::string& url) {
    UrlOpener opener;
    {
        std::lock_guard lock(mutex_);
        opener = opener_;
    }
    return opener(url);
}

void cancel_oauth_sign_in(Accounts& accounts) { accounts.sign_ins.invalidate(); }

std::string oauth_result_page(bool success) {
    return fmt::format(
        "<!doctype html><meta charset=utf-8><title>Savrun</title><body "
        "style=\"font-family:system-ui,sans-serif;display:grid;place-items:center;height:90vh;color:#222\"><div "
        "style=\"text-align:center\"><h2>{}</h2><p>Ya puedes volver a Savrun y cerrar esta pestaña.</p></div>",
        success ? "Listo" : "No se pudo entrar");
}

Result<std::string> receive_oauth_redirect(Accounts& accounts, platform::LoopbackListener listener,
                                           std::chrono::milliseconds life) {
    struct ClearListening {
        OAuthFlow& flow;
        ~ClearListening() { flow.set_listening(false); }
    } clear_listening{accounts.oauth};
    core::RedirectWait wait;
    wait.path = kOAuthCallbackPath;
    // The redirect to the callback always decides: its code, or why none came.
    wait.judge = [](std::string_view query) {
        auto code = base::query_param(query, "code");
        auto error = base::query_param(query, "error_description");
        if (!error) error = base::query_param(query, "error");
        core::RedirectVerdict verdict{code.has_value(), std::nullopt};
        if (code) {
            verdict.outcome = Result<std::string>(std::move(*code));
        } else if (!error) {
            verdict.outcome = Result<std::string>(
                std::unexpected(AppError::plain("El proveedor no devolvió el código de acceso")));
        } else {
            verdict.outcome =
                Result<std::string>(std::unexpected(AppError::plain(auth_error_message(base::utf8_lossy(*error)))));
        }
        return verdict;
    };
    wait.page = oauth_result_page;
    wait.cancelled = [&accounts] { return accounts.sign_ins.oauth_cancel_requested(); };
    wait.timeout_error = AppError::plain("Se acabó el tiempo para entrar; vuelve a intentarlo");
    wait.config_failed = [](const std::error_code&) {
        return AppError::plain("No se pudo preparar la recepción del acceso");
    };
    wait.life = life;
    return core::receive_redirect(std::move(listener), wait);
}

Result<AccountUser> oauth_sign_in(Accounts& accounts, std::string_view provider) {
    // Before any check: even a refused call makes earlier attempts stale.
    const auto attempt = accounts.sign_ins.next();
    const auto label = provider_label(provider);
    if (!label) return std::unexpected(AppError::plain("Proveedor de acceso no soportado"));
    const auto& config = backend_config();
    if (!config) return std::unexpected(AppError::plain(std::string(kBackendNotConfiguredText)));
    if (auto refusal = provider_switched_off(accounts, provider, *label)) return std::unexpected(std::move(*refusal));

    const std::string verifier = base::base64url(platform::random_bytes(32));
    const std::string challenge = base::base64url(platform::sha256_digest(verifier));
    stop_earlier_listener(accounts);
    auto listener = core::bind_first_free_port(kOAuthPorts);
    if (!listener)
        return std::unexpected(AppError::plain(
            fmt::format("Los puertos {}, {}, {} están ocupados por otro programa; ciérralo o vuelve a intentar",
                        kOAuthPorts[0], kOAuthPorts[1], kOAuthPorts[2])));
    const std::string redirect =
        fmt::format("http://127.0.0.1:{}{}", listener->port(), kOAuthCallbackPath);
    const std::string authorize = fmt::format(
        "{}/auth/v1/authorize?provider={}&redirect_to={}&code_challenge={}&code_challenge_method=s256",
        config->base_url, provider, base::percent_encode(redirect), challenge);

    accounts.sign_ins.clear_oauth_cancel();
    if (!accounts.oauth.open_in_browser(authorize))
        return std::unexpected(AppError::plain("No se pudo abrir el navegador"));
    accounts.oauth.set_listening(true);
    auto code = TRY(receive_oauth_redirect(accounts, std::move(*listener)));

    auto answer = TRY(backend_auth_call(accounts, "POST", "token?grant_type=pkce",
                                        nlohmann::json{{"auth_code", code}, {"code_verifier", verifier}},
                                        std::nullopt));
    return complete_sign_in(accounts, answer, attempt, std::nullopt);
}

}  // namespace savrun::account
