#include "mcp/oauth_receiver.h"

#include <optional>
#include <utility>

#include <fmt/format.h>

#include "base/encoding.h"
#include "base/utf8.h"
#include "core/redirect_receiver.h"

namespace savrun::mcp {

namespace {

using base::AppError;

AppError code_missing() {
    return AppError("MCP_OAUTH_CODE_MISSING", "El servicio no devolvió el código de acceso");
}

// The decision table of a request for the callback path. Only the pending
// state decides: without it any local program or web page (an <img> of
// the callback) could end the connection.
core::RedirectVerdict judge_callback(std::string_view query, std::string_view expected_state) {
    const auto state = base::query_param(query, "state");
    if (!state || *state != expected_state) return {false, std::nullopt};
    auto code = base::query_param(query, "code");
    auto detail = base::query_param(query, "error_description");
    if (!detail) detail = base::query_param(query, "error");
    core::RedirectVerdict verdict{code.has_value(), std::nullopt};
    if (code) {
        verdict.outcome = Result<std::string>(std::move(*code));
    } else if (detail) {
        verdict.outcome = Result<std::string>(std::unexpected(AppError(
            "MCP_OAUTH_AUTHORIZATION_REJECTED", "El servicio rechazó la conexión: " + base::utf8_lossy(*detail))));
    } else {
        verdict.outcome = Result<std::string>(std::unexpected(code_missing()));
    }
    return verdict;
}

}  // namespace

std::string redirect_uri_for_port(std::uint16_t port) { return fmt::format("http://127.0.0.1:{}/callback", port); }

std::vector<std::string> all_redirect_uris() {
    std::vector<std::string> uris;
    for (auto port : kOAuthCallbackPorts) uris.push_back(redirect_uri_for_port(port));
    return uris;
}

Result<platform::LoopbackListener> bind_redirect_listener() {
    if (auto listener = core::bind_first_free_port(kOAuthCallbackPorts)) return std::move(*listener);
    return std::unexpected(AppError("MCP_OAUTH_CALLBACK_PORTS_BUSY",
                                    "Los puertos para volver del navegador están ocupados; cierra otros inicios de "
                                    "sesión y reintenta"));
}

std::string oauth_callback_page(bool success) {
    return fmt::format(
        "<!doctype html><meta charset=utf-8><title>Savrun</title><body "
        "style=\"font-family:system-ui,sans-serif;display:grid;place-items:center;height:90vh;color:#222\"><div "
        "style=\"text-align:center\"><h2>{}</h2><p>{}</p></div>",
        success ? "Conectado" : "No se pudo conectar",
        success ? "Ya puedes volver a Savrun y cerrar esta pestaña." : "Vuelve a Savrun e inténtalo de nuevo.");
}

Result<std::string> receive_authorization_code(std::string expected_state, platform::LoopbackListener listener,
                                               const OAuthCancel& cancel, std::chrono::milliseconds life,
                                               std::chrono::milliseconds receive_timeout) {
    core::RedirectWait wait;
    wait.path = "/callback";
    wait.judge = [&expected_state](std::string_view query) { return judge_callback(query, expected_state); };
    wait.page = oauth_callback_page;
    wait.cancelled = [&cancel] { return cancel.requested(); };
    wait.cancelled_error = AppError("MCP_OAUTH_CANCELLED", "Cancelado");
    wait.timeout_error = AppError("MCP_OAUTH_TIMEOUT", "Se acabó el tiempo para autorizar; vuelve a intentarlo");
    wait.config_failed = [](const std::error_code& failed) {
        return AppError("MCP_OAUTH_CALLBACK_CONFIG_FAILED", base::io_error_text(failed));
    };
    wait.life = life;
    wait.receive_timeout = receive_timeout;
    return core::receive_redirect(std::move(listener), wait);
}

std::future<Result<std::string>> spawn_code_receiver(core::TaskRuntime& runtime, std::string expected_state,
                                                     platform::LoopbackListener listener, const OAuthCancel& cancel) {
    return runtime.spawn_blocking(
        [state = std::move(expected_state), listener = std::move(listener), &cancel]() mutable {
            return receive_authorization_code(std::move(state), std::move(listener), cancel);
        });
}

}  // namespace savrun::mcp
