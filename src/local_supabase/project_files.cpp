#include "local_supabase/project_files.h"


#include "base/encoding.h"
#include "base/json_limits.h"
#include "core/atomic_write.h"
#include "core/data_dir.h"
#include "local_supabase/decimal.h"
#include "platform/random.h"
#include "platform/small_file.h"

namespace savrun::local_supabase {

namespace {

namespace fs = std::filesystem;

// A valid "keys.json" is about 170 bytes; anything far larger is not one.
constexpr std::size_t kKeysFileLimit = 64 * 1024;
constexpr std::size_t kKeysJsonDepth = 4;

base::AppError project_dir_failed() {
    return base::AppError("LOCAL_SB_PROJECT_DIR_FAILED", "No se pudo preparar la carpeta del Supabase local");
}

bool all_hex(std::string_view text) {
    return text.find_first_not_of("0123456789abcdefABCDEF") == std::string_view::npos;
}

bool valid_key(std::string_view key, std::string_view prefix, std::size_t min_length) {
    if (key.size() < min_length || !key.starts_with(prefix)) return false;
    for (char c : key.substr(prefix.size())) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
                        c == '-';
        if (!ok) return false;
    }
    return true;
}

LocalKeys new_keys() {
    return LocalKeys{
        .jwt = base::to_hex(std::span<const std::uint8_t>(platform::random_bytes(32))),
        .publishable = random_key_token(kPublishableKeyPrefix),
        .secret = random_key_token(kSecretKeyPrefix),
    };
}

std::string keys_json(const LocalKeys& keys) {
    nlohmann::ordered_json record = {{"jwt", keys.jwt}, {"publishable", keys.publishable}, {"secret", keys.secret}};
    return record.dump();
}

std::string_view trim_ascii(std::string_view text) {
    constexpr std::string_view kBlank = " \t\r\n\v\f";
    const auto begin = text.find_first_not_of(kBlank);
    if (begin == std::string_view::npos) return {};
    return text.substr(begin, text.find_last_not_of(kBlank) - begin + 1);
}

// A port setting of the template's block, moved to the application's own.
std::optional<std::string> moved_port_line(std::string_view line) {
    const auto eq = line.find('=');
    if (eq == std::string_view::npos) return std::nullopt;
    auto key = trim_ascii(line.substr(0, eq));
    while (key.starts_with('#')) key.remove_prefix(1);
    key = trim_ascii(key);
    if (key != "port" && !key.ends_with("_port")) return std::nullopt;
    auto value = line.substr(eq + 1);
    value = trim_ascii(value.substr(0, value.find('#')));
    const auto port = read_unsigned_decimal(value);
    if (!port || *port < 56320 || *port > 56329) return std::nullopt;
    return std::string(line.substr(0, eq)) + "= " + std::to_string(*port - 1000);
}

}  // namespace

const std::string_view kSignInCodeTemplate =
    "<h2>Tu código de Savrun</h2>\r\n"
    "<p>Escríbelo en la app para entrar:</p>\r\n"
    "<p style=\"font-size:28px;font-weight:bold;letter-spacing:4px\">{{ .Token }}</p>\r\n"
    "<p>Vence en una hora. Si no lo pediste, ignora este correo.</p>\r\n";

std::optional<fs::path> local_project_dir() {
    auto data = core::data_dir();
    if (!data) return std::nullopt;
    return *data / "supabase-local";
}

base::AppError data_dir_missing_error() {
    return base::AppError("LOCAL_SB_DATA_DIR_MISSING", "No hay carpeta de datos");
}

std::string random_key_token(std::string_view prefix) {
    const auto bytes = platform::random_bytes(24);
    return std::string(prefix) + base::base64url(bytes).substr(0, 31);
}

std::optional<LocalKeys> read_local_keys(std::string_view text) {
    auto parsed = base::parse_json_bounded(text, kKeysJsonDepth);
    if (!parsed || !parsed->is_object()) return std::nullopt;
    const auto& record = *parsed;
    auto text_of = [&](const char* key) -> const std::string* {
        auto it = record.find(key);
        return it != record.end() && it->is_string() ? it->get_ptr<const std::string*>() : nullptr;
    };
    const auto* jwt = text_of("jwt");
    const auto* publishable = text_of("publishable");
    const auto* secret = text_of("secret");
    if (!jwt || !publishable || !secret) return std::nullopt;
    if (jwt->size() < 32 || !all_hex(*jwt)) return std::nullopt;
    if (!valid_key(*publishable, kPublishableKeyPrefix, 39) || !valid_key(*secret, kSecretKeyPrefix, 34))
        return std::nullopt;
    return LocalKeys{.jwt = *jwt, .publishable = *publishable, .secret = *secret};
}

std::string render_local_config(const LocalKeys& keys, std::string_view config_template) {
    std::string out;
    out.reserve(config_template.size() + 256);
    std::string_view section;
    std::string_view rest = config_template;
    while (!rest.empty()) {
        const auto end = rest.find('\n');
        auto line = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        if (line.ends_with('\r')) line.remove_suffix(1);

        const auto lead = line.find_first_not_of(" \t");
        const auto l = lead == std::string_view::npos ? std::string_view() : line.substr(lead);
        const auto l_end = l.find_last_not_of(" \t");
        const auto l_trimmed = l_end == std::string_view::npos ? std::string_view() : l.substr(0, l_end + 1);
        if (l.starts_with('[')) section = l_trimmed;

        const bool has_eq = line.find('=') != std::string_view::npos;
        if (l.starts_with("project_id") && has_eq) {
            out += "project_id = \"";
            out += kLocalProjectId;
            out += '"';
        } else if ((section == "[studio]" || section == "[inbucket]") && l.starts_with("enabled") && has_eq) {
            out += "enabled = false";
        } else if (auto moved = moved_port_line(line)) {
            out += *moved;
        } else {
            out += line;
        }
        out += '\n';
        if (l_trimmed == "[auth]") {
            out += "jwt_secret = \"" + keys.jwt + "\"\n";
            out += "publishable_key = \"" + keys.publishable + "\"\n";
            out += "secret_key = \"" + keys.secret + "\"\n";
        }
    }
    return out;
}

Result<void> save_local_config(const fs::path& file, std::string_view text) {
    if (!core::write_atomic(file, text))
        return std::unexpected(
            base::AppError("LOCAL_SB_CONFIG_SAVE_FAILED", "No se pudo guardar la configuración del Supabase local"));
    return {};
}

Result<bool> prepare_local_project(const fs::path& project_dir) {
    if (core::create_private_dir(project_dir)) return std::unexpected(project_dir_failed());

    const auto keys_file = project_dir / "keys.json";
    std::optional<LocalKeys> keys;
    // A missing, oversized, linked or special file, or one that does not
    // hold valid keys, is replaced whole.
    if (auto text = platform::read_small_file(keys_file, kKeysFileLimit)) keys = read_local_keys(*text);
    const bool regenerated = !keys;
    if (regenerated) {
        keys = new_keys();
        if (!core::write_atomic(keys_file, keys_json(*keys)))
            return std::unexpected(
                base::AppError("LOCAL_SB_KEYS_SAVE_FAILED", "No se pudieron guardar las llaves del Supabase local"));
    }

    const auto vendor_dir = project_dir / "supabase";
    const auto templates_dir = vendor_dir / "templates";
    if (core::create_private_dir(templates_dir)) return std::unexpected(project_dir_failed());
    if (!core::write_atomic(templates_dir / "codigo.html", kSignInCodeTemplate))
        return std::unexpected(
            base::AppError("LOCAL_SB_TEMPLATE_SAVE_FAILED", "No se pudo guardar la plantilla del Supabase local"));
    TRY(save_local_config(vendor_dir / "config.toml", render_local_config(*keys)));
    return regenerated;
}

}  // namespace savrun::local_supabase
