#include "account/backend_selection.h"

#include <algorithm>
#include <cctype>

#include <nlohmann/json.hpp>

#include "base/json.h"
#include "base/text.h"
#include "base/url.h"
#include "core/atomic_write.h"
#include "core/data_dir.h"
#include "platform/small_file.h"
#include "base/utf8.h"

namespace savrun::account {

namespace {

using base::AppError;

constexpr std::size_t kMaxBackendFileBytes = 4096;
constexpr std::size_t kMaxUrlBytes = 200;
constexpr std::size_t kMaxKeyChars = 600;
// Secret API keys of the backend vendor start with this.
constexpr std::string_view kSecretKeyPrefix = "sb_secret_";

AppError url_invalid() {
    return AppError("BACKEND_URL_INVALID",
                               "La dirección debe ser de este equipo, por ejemplo http://127.0.0.1:54321");
}

AppError file_unreadable() {
    return AppError("BACKEND_FILE_UNREADABLE", "No se pudo leer backend.json; se usa la nube de Savrun.");
}
AppError file_invalid() {
    return AppError("BACKEND_FILE_INVALID", "backend.json no es válido; se usa la nube de Savrun.");
}
AppError file_corrupt() {
    return AppError("BACKEND_FILE_CORRUPT", "backend.json está dañado; se usa la nube de Savrun.");
}

bool is_control(char32_t c) { return c <= 0x1F || (c >= 0x7F && c <= 0x9F); }

bool is_loopback(const base::WebUrl& url) {
    switch (url.host_kind) {
        case base::HostKind::domain:
            return url.host == "localhost";
        case base::HostKind::ipv4:
            return (url.ipv4 >> 24) == 127;
        case base::HostKind::ipv6:
            return url.ipv6 == std::array<std::uint16_t, 8>{0, 0, 0, 0, 0, 0, 0, 1};
    }
    return false;
}

// An optional text member: absent and null both mean none.
bool read_optional_text(const nlohmann::json& object, const char* key, std::optional<std::string>& out) {
    auto it = object.find(key);
    if (it == object.end() || it->is_null()) return true;
    if (!it->is_string()) return false;
    out = it->get<std::string>();
    return true;
}

std::optional<Selection> decode_selection(std::string_view text) {
    auto value = base::parse_json_unique_keys(text);
    if (!value || !value->is_object()) return std::nullopt;
    for (const auto& [key, _] : value->items())
        if (key != "mode" && key != "url" && key != "publishableKey") return std::nullopt;
    auto mode = value->find("mode");
    if (mode == value->end() || !mode->is_string()) return std::nullopt;
    Selection selection;
    if (*mode == "cloud")
        selection.mode = BackendMode::cloud;
    else if (*mode == "local")
        selection.mode = BackendMode::local;
    else
        return std::nullopt;
    if (!read_optional_text(*value, "url", selection.url)) return std::nullopt;
    if (!read_optional_text(*value, "publishableKey", selection.publishable_key)) return std::nullopt;
    return selection;
}

std::string encode_local_selection(const Selection& selection) {
    nlohmann::ordered_json out;
    out["mode"] = "local";
    out["url"] = *selection.url;
    out["publishableKey"] = *selection.publishable_key;
    return out.dump(2);
}

}  // namespace

Result<std::string> validate_local_backend_url(std::string_view text) {
    std::string_view trimmed = base::trim_unicode_whitespace(text);
    if (trimmed.empty() || trimmed.size() > kMaxUrlBytes) return std::unexpected(url_invalid());
    for (std::size_t pos = 0; pos < trimmed.size();) {
        auto c = base::utf8_next(trimmed, pos);
        if (!c || *c == ' ' || is_control(*c) || base::is_unicode_whitespace(*c)) return std::unexpected(url_invalid());
    }
    auto url = base::parse_web_url(trimmed);
    if (!url || !url->username.empty() || !url->password.empty() || url->query || url->fragment || url->path != "/" ||
        !is_loopback(*url))
        return std::unexpected(url_invalid());
    std::string host = url->host_kind == base::HostKind::domain ? "127.0.0.1" : url->host;
    std::string normalised = url->scheme + "://" + host;
    if (url->port) normalised += ":" + std::to_string(*url->port);
    return normalised;
}

Result<std::string> validate_publishable_key(std::string_view text) {
    std::string_view key = base::trim_unicode_whitespace(text);
    bool well_formed = !key.empty() && key.size() <= kMaxKeyChars && std::ranges::all_of(key, [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '_' || c == '-';
    });
    if (!well_formed)
        return std::unexpected(AppError(
            "BACKEND_KEY_INVALID", "La llave publicable no es válida (usa la «Publishable key» de `supabase status`)"));
    if (key.starts_with(kSecretKeyPrefix) || base::ascii_lower(key).find("service_role") != std::string::npos)
        return std::unexpected(
            AppError("BACKEND_KEY_SECRET", "Esa es una llave secreta: Savrun solo usa la llave publicable"));
    return std::string(key);
}

Result<Selection> check_selection(const Selection& selection) {
    if (selection.mode == BackendMode::cloud) return selection;
    if (!selection.url)
        return std::unexpected(AppError("BACKEND_URL_MISSING", "Falta la dirección del Supabase local"));
    auto url = TRY(validate_local_backend_url(*selection.url));
    if (!selection.publishable_key)
        return std::unexpected(AppError("BACKEND_KEY_MISSING", "Falta la llave publicable"));
    auto key = TRY(validate_publishable_key(*selection.publishable_key));
    return Selection{BackendMode::local, std::move(url), std::move(key)};
}

Result<std::optional<Selection>> read_backend_file(const std::filesystem::path& path) {
    // Anything but a small regular file (a link, a folder, a pipe that would
    // block the start) is refused without being read.
    auto bytes = platform::read_small_file(path, kMaxBackendFileBytes);
    if (!bytes) {
        const auto error = bytes.error();
        if (error == std::errc::no_such_file_or_directory) return std::optional<Selection>{};
        if (error == std::errc::too_many_symbolic_link_levels || error == std::errc::is_a_directory ||
            error == platform::SmallFileError::not_regular || error == platform::SmallFileError::too_large)
            return std::unexpected(file_invalid());
        return std::unexpected(file_unreadable());
    }
    auto selection = decode_selection(*bytes);
    if (!selection) return std::unexpected(file_corrupt());
    return selection;
}

Result<void> save_backend_selection(bool local, const std::optional<std::string>& url,
                                        const std::optional<std::string>& publishable_key) {
    auto dir = core::data_dir();
    if (!dir)
        return std::unexpected(
            AppError("BACKEND_DATA_DIR_UNAVAILABLE", "No hay carpeta de datos disponible"));
    auto path = *dir / kBackendFileName;
    std::optional<std::string> key = publishable_key;
    if (!key) {
        if (auto stored = read_backend_file(path); stored && *stored) key = (*stored)->publishable_key;
    }
    auto checked = TRY(check_selection({local ? BackendMode::local : BackendMode::cloud, url, key}));
    if (checked.mode == BackendMode::local) {
        std::string text;
        try {
            text = encode_local_selection(checked);
        } catch (const nlohmann::json::exception&) {
            return std::unexpected(
                AppError("BACKEND_CONFIG_PREPARE_FAILED", "No se pudo preparar la configuración"));
        }
        if (!core::write_atomic(path, text))
            return std::unexpected(AppError("BACKEND_FILE_WRITE_FAILED", "No se pudo guardar backend.json"));
        return {};
    }
    std::error_code ec;
    std::filesystem::remove(path, ec);
    if (ec && ec != std::errc::no_such_file_or_directory)
        return std::unexpected(AppError("BACKEND_FILE_REMOVE_FAILED", "No se pudo quitar backend.json"));
    return {};
}

std::optional<Selection> saved_local_selection() {
    auto dir = core::data_dir();
    if (!dir) return std::nullopt;
    auto stored = read_backend_file(*dir / kBackendFileName);
    if (!stored || !*stored || (*stored)->mode != BackendMode::local) return std::nullopt;
    auto checked = check_selection(**stored);
    if (!checked) return std::nullopt;
    return *checked;
}

std::string backend_host_label(std::string_view url) {
    auto scheme_end = url.find("://");
    if (scheme_end == std::string_view::npos) return {};
    std::string_view rest = url.substr(scheme_end + 3);
    return std::string(rest.substr(0, rest.find('/')));
}

}  // namespace savrun::account
