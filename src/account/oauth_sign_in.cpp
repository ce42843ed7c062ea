#include "platform/sha256.h"
#include "account/oauth_sign_in.h"

#include <atomic>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "account/auth_executor.h"
#include "account/backend_config.h"
#include "account/random_text.h"
#include "account/session_install.h"
#include "account/sign_in_attempts.h"
#include "account/unicode_text.h"
#include "base/encoding.h"
#include "base/utf8.h"
#include "platform/opener.h"

namespace savrun::account {

namespace {

using namespace std::chrono_literals;

constexpr auto kPollInterval = 200ms;
constexpr auto kReceiveTimeout = 5000ms;
constexpr std::size_t kRequestBytes = 8192;
constexpr int kEarlierListenerChecks = 20;
constexpr auto kEarlierListenerWait = 100ms;
constexpr int kListenBacklog = 128;

std::atomic<bool> listening{false};

struct OpenerSlot {
    std::mutex mutex;  // guards opener
    UrlOpener opener = platform::open_with_desktop;
};

OpenerSlot& opener_slot() {
    static OpenerSlot slot;
    return slot;
}

TextResult<void> open_in_browser(const std::string& url) {
    UrlOpener opener;
    {
        auto& slot = opener_slot();
        std::lock_guard lock(slot.mutex);
        opener = slot.opener;
    }
    return opener(url);
}

std::optional<std::string_view> provider_label(std::string_view provider) {
    if (provider == "google") return "Google";
    if (provider == "github") return "GitHub";
    return std::nullopt;
}

// The refusal when the backend says this provider is switched off; an
// unanswered or unclear settings request lets the flow go on.
std::optional<std::string> provider_switched_off(std::string_view provider, std::string_view label) {
    auto settings = backend_auth_call("GET", "settings", std::nullopt, std::nullopt);
    if (!settings || !settings->is_object()) return std::nullopt;
    auto external = settings->find("external");
    if (external == settings->end() || !external->is_object()) return std::nullopt;
    auto enabled = external->find(std::string(provider));
    if (enabled == external->end() || !enabled->is_boolean() || enabled->get<bool>()) return std::nullopt;
    return fmt::format("El acceso con {} no está activado en Supabase (Authentication → Providers → {}: actívalo y "
                       "guarda)",
                       label, label);
}

// Gives an earlier flow's listener up to two seconds to see the cancel.
void stop_earlier_listener() {
    if (!listening.load()) return;
    raise_oauth_cancel();
    for (int i = 0; i < kEarlierListenerChecks && listening.load(); ++i) std::this_thread::sleep_for(kEarlierListenerWait);
}

std::optional<platform::LoopbackListener> bind_redirect_port() {
    for (auto port : kOAuthPorts)
        if (auto listener = platform::LoopbackListener::bind(port, kListenBacklog)) return std::move(*listener);
    return std::nullopt;
}

// The words of a text split at Unicode white space.
std::vector<std::string> words(std::string_view text) {
    std::vector<std::string> out;
    std::string current;
    for (std::size_t pos = 0; pos < text.size();) {
        const std::size_t start = pos;
        auto c = base::utf8_next(text, pos);
        if (c && is_unicode_white_space(*c)) {
            if (!current.empty()) out.push_back(std::exchange(current, {}));
        } else {
            current.append(text.substr(start, pos - start));
        }
    }
    if (!current.empty()) out.push_back(std::move(current));
    return out;
}

class ConnectionWriter final : public base::ByteWriter {
public:
    explicit ConnectionWriter(platform::LoopbackConnection& connection) : connection_(connection) {}
    std::expected<void, std::error_code> write_all(std::string_view bytes) override {
        return connection_.write_all(bytes);
    }

private:
    platform::LoopbackConnection& connection_;
};

// One accepted connection: none when it was not the redirect.
std::optional<TextResult<std::string>> serve_connection(platform::LoopbackConnection& connection) {
    (void)connection.set_blocking(kReceiveTimeout);
    const std::string request = base::utf8_lossy(connection.read_once(kRequestBytes));
    const auto parts = words(request);
    const std::string target = parts.size() > 1 ? parts[1] : std::string();
    const auto mark = target.find('?');
    const std::string_view path = std::string_view(target).substr(0, mark);
    const std::string_view query = mark == std::string::npos ? std::string_view() : std::string_view(target).substr(mark + 1);
    if (path != kOAuthCallbackPath) {
        (void)connection.write_all("HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
        return std::nullopt;
    }
    auto code = base::query_param(query, "code");
    auto error = base::query_param(query, "error_description");
    if (!error) error = base::query_param(query, "error");
    ConnectionWriter writer(connection);
    (void)base::write_html_response(writer, oauth_result_page(code.has_value()));
    if (code) return TextResult<std::string>(std::move(*code));
    if (!error) return TextResult<std::string>(std::unexpected("El proveedor no devolvió el código de acceso"));
    return TextResult<std::string>(std::unexpected(auth_error_message(*error)));
}

}  // namespace

void set_url_opener(UrlOpener opener) {
    auto& slot = opener_slot();
    std::lock_guard lock(slot.mutex);
    slot.opener = opener ? std::move(opener) : UrlOpener(platform::open_with_desktop);
}

bool oauth_listening() { return listening.load(); }

void cancel_oauth_sign_in() { invalidate_sign_ins(); }

std::string oauth_result_page(bool success) {
    return fmt::format(
        "<!doctype html><meta charset=utf-8><title>Savrun</title><body "
        "style=\"font-family:system-ui,sans-serif;display:grid;place-items:center;height:90vh;color:#222\"><div "
        "style=\"text-align:center\"><h2>{}</h2><p>Ya puedes volver a Savrun y cerrar esta pestaña.</p></div>",
        success ? "Listo" : "No se pudo entrar");
}

TextResult<std::string> receive_oauth_redirect(platform::LoopbackListener listener, std::chrono::milliseconds life) {
    struct ClearListening {
        ~ClearListening() { listening.store(false); }
    } clear_listening;
    if (listener.set_nonblocking()) return std::unexpected(std::string("No se pudo preparar la recepción del acceso"));
    const auto deadline = std::chrono::steady_clock::now() + life;
    while (std::chrono::steady_clock::now() < deadline) {
        if (oauth_cancel_requested()) return std::unexpected(std::string("Cancelado"));
        auto connection = listener.try_accept();
        if (!connection) {
            std::this_thread::sleep_for(kPollInterval);
            continue;
        }
        if (auto outcome = serve_connection(*connection)) return std::move(*outcome);
    }
    return std::unexpected(std::string("Se acabó el tiempo para entrar; vuelve a intentarlo"));
}

TextResult<AccountUser> oauth_sign_in(std::string_view provider) {
    // Before any check: even a refused call makes earlier attempts stale.
    const auto attempt = next_sign_in_attempt();
    const auto label = provider_label(provider);
    if (!label) return std::unexpected(std::string("Proveedor de acceso no soportado"));
    const auto& config = backend_config();
    if (!config) return std::unexpected(std::string(kBackendNotConfiguredText));
    if (auto refusal = provider_switched_off(provider, *label)) return std::unexpected(std::move(*refusal));

    const std::string verifier = random_base64url(32);
    const std::string challenge = base::base64url(platform::sha256_digest(verifier));
    stop_earlier_listener();
    auto listener = bind_redirect_port();
    if (!listener)
        return std::unexpected(fmt::format(
            "Los puertos {}, {}, {} están ocupados por otro programa; ciérralo o vuelve a intentar", kOAuthPorts[0],
            kOAuthPorts[1], kOAuthPorts[2]));
    const std::string redirect =
        fmt::format("http://127.0.0.1:{}{}", listener->port(), kOAuthCallbackPath);
    const std::string authorize = fmt::format(
        "{}/auth/v1/authorize?provider={}&redirect_to={}&code_challenge={}&code_challenge_method=s256",
        config->base_url, provider, base::percent_encode(redirect), challenge);

    clear_oauth_cancel();
    if (!open_in_browser(authorize)) return std::unexpected(std::string("No se pudo abrir el navegador"));
    listening.store(true);
    auto code = SAVRUN_TRY(receive_oauth_redirect(std::move(*listener)));

    auto answer = SAVRUN_TRY(backend_auth_call(
        "POST", "token?grant_type=pkce", nlohmann::json{{"auth_code", code}, {"code_verifier", verifier}},
        std::nullopt));
    return complete_sign_in(answer, attempt, std::nullopt);
}

}  // namespace savrun::account
