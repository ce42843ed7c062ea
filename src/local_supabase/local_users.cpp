#include "base/encoding.h"
#include "base/text.h"
#include "local_supabase/commands.h"
#include "local_supabase/decimal.h"
#include "platform/password_hash.h"
#include "platform/random.h"

namespace savrun::local_supabase {

namespace {

// gen_salt('bf')'s own cost.
constexpr unsigned kBcryptCost = 6;

constexpr std::string_view kUsersQuery =
    "select u.email, to_char(u.created_at at time zone 'utc', 'YYYY-MM-DD\"T\"HH24:MI:SS\"Z\"'), "
    "coalesce(to_char(u.last_sign_in_at at time zone 'utc', 'YYYY-MM-DD\"T\"HH24:MI:SS\"Z\"'), ''), "
    "(select count(*) from public.savrun_projects p where p.user_id = u.id), "
    "(select count(*) from public.savrun_threads t where t.user_id = u.id) "
    "from auth.users u order by u.created_at;";

bool tag_ok(std::string_view tag, std::string_view email, std::string_view hash) {
    for (char c : tag) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        if (!ok) return false;
    }
    return !tag.empty() && email.find(tag) == std::string_view::npos && hash.find(tag) == std::string_view::npos;
}

std::string quoted(std::string_view tag, std::string_view value) {
    const std::string fence = "$" + std::string(tag) + "$";
    return fence + std::string(value) + fence;
}

}  // namespace

std::string quoting_tag() {
    const auto bytes = platform::random_bytes(8);
    return "sv" + base::to_hex(std::span<const std::uint8_t>(bytes));
}

bool valid_local_email(std::string_view email) {
    if (email.size() > 254) return false;
    const auto at = email.find('@');
    if (at == std::string_view::npos || at == 0) return false;
    if (email.find('.', at + 1) == std::string_view::npos) return false;
    if (at + 1 >= email.size() || email[at + 1] == '.' || email.back() == '.') return false;
    for (char c : email) {
        if (c < '!' || c > '~') return false;
        if (c == '"' || c == '$' || c == '\'' || c == ';' || c == '\\' || c == '`') return false;
    }
    return true;
}

bool valid_local_password(std::string_view password) {
    return password.size() >= 8 && password.size() <= 72 && password.find_first_of(std::string_view("\0\n\r", 3)) ==
                                                                 std::string_view::npos;
}

std::optional<nlohmann::ordered_json> local_user_row(std::string_view line) {
    if (line.ends_with('\r')) line.remove_suffix(1);
    std::vector<std::string_view> fields;
    for (std::size_t start = 0;;) {
        const auto bar = line.find('|', start);
        fields.push_back(line.substr(start, bar == std::string_view::npos ? std::string_view::npos : bar - start));
        if (bar == std::string_view::npos) break;
        start = bar + 1;
    }
    if (fields.size() != 5) return std::nullopt;
    const auto projects = read_unsigned_decimal(base::trim_unicode_whitespace(fields[3]));
    const auto threads = read_unsigned_decimal(base::trim_unicode_whitespace(fields[4]));
    if (!projects || !threads) return std::nullopt;
    nlohmann::ordered_json row;
    row["email"] = fields[0];
    row["createdAt"] = fields[1];
    row["lastSignIn"] = fields[2].empty() ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(fields[2]);
    row["projects"] = *projects;
    row["threads"] = *threads;
    return row;
}

Result<nlohmann::ordered_json> local_sb_users(LocalBackend& backend) {
    auto out = TRY(local_db_query(*backend.pids, backend.docker(), std::string(kUsersQuery)));
    auto rows = nlohmann::ordered_json::array();
    std::string_view text = out.stdout_text;
    for (std::size_t start = 0; start < text.size();) {
        const auto end = text.find('\n', start);
        const auto line = text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        if (auto row = local_user_row(line)) rows.push_back(std::move(*row));
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    return rows;
}

Result<nlohmann::ordered_json> local_sb_set_password(LocalBackend& backend, const std::string& email_arg,
                                                     const std::string& password) {
    const auto email = base::trim_unicode_whitespace(email_arg);
    const auto tag = quoting_tag();
    if (!valid_local_email(email))
        return std::unexpected(base::AppError("LOCAL_SB_EMAIL_INVALID", "Escribe un correo válido"));
    if (!valid_local_password(password))
        return std::unexpected(
            base::AppError("LOCAL_SB_PASSWORD_INVALID", "La contraseña debe tener entre 8 y 72 caracteres"));
    const auto prepare_failed = [] {
        return base::AppError("LOCAL_SB_PASSWORD_PREPARE_FAILED", "No se pudo preparar el cambio; vuelve a intentarlo");
    };
    // The hash is made here, so that the password itself never reaches the
    // database, where a failing statement is logged whole.
    const auto hash = platform::bcrypt_hash(password, kBcryptCost);
    if (!hash || !tag_ok(tag, email, *hash)) return std::unexpected(prepare_failed());
    const std::string sql =
        "with changed as (update auth.users set encrypted_password = " + quoted(tag, *hash) +
        ", updated_at = now() where email = " + quoted(tag, email) +
        " returning id), dropped as (delete from auth.sessions s using changed c where s.user_id = c.id) "
        "select count(*) from changed;";
    auto out = TRY(local_db_query(*backend.pids, backend.docker(), sql));
    if (base::trim_unicode_whitespace(out.stdout_text) != "1")
        return std::unexpected(base::AppError("LOCAL_SB_ACCOUNT_NOT_FOUND",
                                              "No hay una cuenta con ese correo en el Supabase local"));
    return nlohmann::ordered_json(nullptr);
}

}  // namespace savrun::local_supabase
