#include "account/backend_status.h"

#include <fmt/format.h>

#include "account/backend_config.h"
#include "core/data_dir.h"
#include "platform/http.h"

namespace savrun::account {

namespace {

constexpr std::chrono::seconds kConnectionTestTimeout{6};

const char* mode_name(BackendMode mode) { return mode == BackendMode::local ? "local" : "cloud"; }

template <class T>
nlohmann::ordered_json or_null(const std::optional<T>& value) {
    return value ? nlohmann::ordered_json(*value) : nlohmann::ordered_json(nullptr);
}

base::AppError test_error(std::string_view code, std::string message, const std::string& host) {
    return base::AppError(std::string(code), std::move(message)).param("host", host);
}

platform::HttpResult get(platform::HttpClient& client, std::string url, const std::string& key) {
    platform::HttpRequest request;
    request.method = "GET";
    request.url = std::move(url);
    request.headers.push_back({"apikey", key});
    return client.send(request);
}

}  // namespace

BackendStatus backend_status_of(const ActiveBackend& active, const std::optional<std::filesystem::path>& data_dir) {
    BackendStatus status;
    if (active.local) {
        status.active = BackendMode::local;
        status.active_host = backend_host_label(active.url);
    }
    status.problem = active.problem;

    std::optional<Selection> saved;
    if (data_dir) {
        auto stored = read_backend_file(*data_dir / kBackendFileName);
        if (stored && *stored) {
            if (auto checked = check_selection(**stored)) saved = std::move(*checked);
        }
    }
    if (saved) {
        status.saved = saved->mode;
        if (saved->mode == BackendMode::local) status.saved_url = saved->url;
        status.has_key = saved->publishable_key.has_value();
    }

    if (status.active == BackendMode::cloud && status.saved == BackendMode::cloud) {
        status.restart_needed = false;
    } else if (status.active == BackendMode::local && status.saved == BackendMode::local) {
        status.restart_needed = saved->url != std::optional(active.url) ||
                                saved->publishable_key != std::optional(active.publishable_key);
    } else {
        status.restart_needed = true;
    }
    return status;
}

BackendStatus read_backend_status() {
    auto status = backend_status_of(active_backend(), core::data_dir());
    status.hosted_configured = resolve_backend_config(ActiveBackend{}, built_in_hosted_config()).has_value();
    return status;
}

nlohmann::ordered_json serialize_backend_status(const BackendStatus& status) {
    nlohmann::ordered_json out;
    out["active"] = mode_name(status.active);
    out["activeHost"] = or_null(status.active_host);
    out["saved"] = mode_name(status.saved);
    out["savedUrl"] = or_null(status.saved_url);
    out["hasKey"] = status.has_key;
    out["restartNeeded"] = status.restart_needed;
    out["problem"] = or_null(status.problem);
    out["defaultUrl"] = kDefaultLocalBackendUrl;
    out["hostedConfigured"] = status.hosted_configured;
    return out;
}

Result<std::string> test_backend_connection(std::string_view url, std::string_view publishable_key) {
    const auto address = TRY(validate_local_backend_url(url));
    const auto key = TRY(validate_publishable_key(publishable_key));
    const auto host = backend_host_label(address);

    platform::HttpClientSettings settings;
    settings.timeout = kConnectionTestTimeout;
    auto client = platform::make_http_client(settings);
    if (!client)
        return std::unexpected(
            test_error("BACKEND_TEST_CLIENT_FAILED", "No se pudo preparar la prueba de conexión", host));

    auto health = get(*client, address + "/auth/v1/health", key);
    if (!health)
        return std::unexpected(test_error(
            "BACKEND_TEST_NO_SERVER",
            fmt::format("No hay un Supabase respondiendo en {}. Arráncalo con `supabase start`.", host), host));
    if (health->status != 200)
        return std::unexpected(test_error(
            "BACKEND_TEST_NOT_SUPABASE",
            fmt::format("{} responde, pero no parece un Supabase (o la llave no es la de ese servidor).", host),
            host));

    auto probe = get(*client, address + "/rest/v1/savrun_projects?select=id&limit=1", key);
    if (!probe)
        return std::unexpected(test_error("BACKEND_TEST_DROPPED",
                                          fmt::format("{} dejó de responder durante la prueba.", host), host));
    switch (probe->status) {
        case 200:
        case 401:
        case 403:
            return fmt::format("Conectado a {}: el esquema de Savrun está aplicado.", host);
        case 404:
            return std::unexpected(test_error(
                "BACKEND_TEST_SCHEMA_MISSING",
                fmt::format("{} responde, pero falta aplicar el esquema de Savrun (db/schema.sql).", host), host));
        default:
            return std::unexpected(
                base::AppError("BACKEND_TEST_UNEXPECTED_STATUS",
                               fmt::format("{} respondió con un estado inesperado ({}).", host, probe->status))
                    .param("estado", std::to_string(probe->status))
                    .param("host", host));
    }
}

}  // namespace savrun::account
