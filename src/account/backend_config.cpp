#include "account/backend_config.h"

#include <mutex>
#include <optional>

#include "account/strict_json.h"
#include "account/unicode_text.h"
#include "account/web_url.h"
#include "base/utf8.h"

namespace savrun::account {

namespace {

std::string without_trailing_slashes(std::string_view url) {
    url = trim_white_space(url);
    while (url.ends_with('/')) url.remove_suffix(1);
    return std::string(url);
}

// Guards the settings until the shared client is built from them.
std::mutex& client_settings_lock() {
    static std::mutex lock;
    return lock;
}

platform::HttpClientSettings& client_settings() {
    static platform::HttpClientSettings settings;
    return settings;
}

}  // namespace

TextResult<BackendConfig> resolve_backend_config(const ActiveBackend& active, const BuiltInHostedConfig& hosted) {
    if (active.local) return BackendConfig{without_trailing_slashes(active.url), active.publishable_key};
    auto document = parse_json_unique_keys(hosted.document);
    const std::string invalid = "Configuración incrustada de Supabase inválida";
    if (!document || !document->is_object()) return std::unexpected(invalid);
    auto url = document->find("url");
    auto key = document->find("publishableKey");
    if (url == document->end() || key == document->end() || !url->is_string() || !key->is_string())
        return std::unexpected(invalid);
    std::string url_text(trim_white_space(url->get<std::string>()));
    auto parsed = parse_web_url(url_text);
    bool has_blank = false;
    for (std::size_t pos = 0; pos < url_text.size();) {
        auto c = base::utf8_next(url_text, pos);
        if (!c || *c <= 0x20 || *c == 0x7F || is_unicode_white_space(*c)) has_blank = true;
    }
    if (has_blank || !parsed || parsed->scheme != "https" || parsed->host.empty())
        return std::unexpected("URL de Supabase inválida: " + hosted.source +
                               " debe contener una URL HTTPS válida con host");
    std::string key_text(trim_white_space(key->get<std::string>()));
    if (key_text.empty()) return std::unexpected("Falta la llave publicable en " + hosted.source);
    return BackendConfig{without_trailing_slashes(url_text), std::move(key_text)};
}

const TextResult<BackendConfig>& backend_config() {
    static const TextResult<BackendConfig> config = resolve_backend_config(active_backend(), built_in_hosted_config());
    return config;
}

std::shared_ptr<platform::HttpClient> shared_http_client() {
    static const std::shared_ptr<platform::HttpClient> client = [] {
        std::lock_guard lock(client_settings_lock());
        return platform::make_http_client(client_settings());
    }();
    return client;
}

void set_shared_http_client_settings_for_testing(platform::HttpClientSettings settings) {
    std::lock_guard lock(client_settings_lock());
    client_settings() = std::move(settings);
}

}  // namespace savrun::account
