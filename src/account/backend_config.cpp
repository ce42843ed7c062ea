#include "account/backend_config.h"

#include <optional>

#include <fmt/format.h>

#include "base/json.h"
#include "base/text.h"
#include "base/url.h"
#include "base/utf8.h"

namespace savrun::account {

namespace {

std::string without_trailing_slashes(std::string_view url) {
    url = base::trim_unicode_whitespace(url);
    while (url.ends_with('/')) url.remove_suffix(1);
    return std::string(url);
}

}  // namespace

Result<BackendConfig> resolve_backend_config(const ActiveBackend& active, const BuiltInHostedConfig& hosted) {
    if (active.local) return BackendConfig{without_trailing_slashes(active.url), active.publishable_key};
    auto document = base::parse_json_unique_keys(hosted.document);
    const auto invalid = base::AppError::plain("Configuración incrustada de Supabase inválida");
    if (!document || !document->is_object()) return std::unexpected(invalid);
    auto url = document->find("url");
    auto key = document->find("publishableKey");
    if (url == document->end() || key == document->end() || !url->is_string() || !key->is_string())
        return std::unexpected(invalid);
    std::string url_text(base::trim_unicode_whitespace(url->get<std::string>()));
    auto parsed = base::parse_web_url(url_text);
    bool has_blank = false;
    for (std::size_t pos = 0; pos < url_text.size();) {
        auto c = base::utf8_next(url_text, pos);
        if (!c || *c <= 0x20 || *c == 0x7F || base::is_unicode_whitespace(*c)) has_blank = true;
    }
    if (has_blank || !parsed || parsed->scheme != "https" || parsed->host.empty())
        return std::unexpected(base::AppError::plain(
            fmt::format("URL de Supabase inválida: {} debe contener una URL HTTPS válida con host", hosted.source)));
    std::string key_text(base::trim_unicode_whitespace(key->get<std::string>()));
    if (key_text.empty())
        return std::unexpected(base::AppError::plain(fmt::format("Falta la llave publicable en {}", hosted.source)));
    return BackendConfig{without_trailing_slashes(url_text), std::move(key_text)};
}

const Result<BackendConfig>& backend_config() {
    static const Result<BackendConfig> config = resolve_backend_config(active_backend(), built_in_hosted_config());
    return config;
}

}  // namespace savrun::account
