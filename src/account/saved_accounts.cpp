#include "account/saved_accounts.h"

#include <algorithm>
#include <set>

#include <nlohmann/json.hpp>

#include "base/json_repeats.h"
#include "core/atomic_write.h"
#include "core/data_dir.h"
#include "core/identity.h"
#include "platform/small_file.h"

namespace savrun::account {

namespace {

using base::AppError;

// Far more than the accounts anybody signs in with on one machine.
constexpr std::size_t kMaxAccountsFileBytes = 1024 * 1024;

AppError unreadable() { return AppError::plain("No se pudo leer accounts.json"); }
AppError damaged() { return AppError::plain("accounts.json está dañado o contiene campos no permitidos"); }
AppError invalid_ids() { return AppError::plain("accounts.json contiene identificadores inválidos o duplicados"); }

// An object with exactly the text members "id", "email" and "name".
std::optional<SavedAccount> read_entry(const nlohmann::json& value) {
    if (!value.is_object() || value.size() != 3) return std::nullopt;
    SavedAccount entry;
    for (auto [key, field] : {std::pair{"id", &entry.id}, {"email", &entry.email}, {"name", &entry.name}}) {
        auto it = value.find(key);
        if (it == value.end() || !it->is_string()) return std::nullopt;
        *field = it->get<std::string>();
    }
    return entry;
}

}  // namespace

bool is_canonical_account_id(std::string_view id) {
    return core::is_lower_uuid_text(id);
}

Result<SavedAccounts> read_saved_accounts(const std::filesystem::path& path) {
    auto bytes = platform::read_small_file(path, kMaxAccountsFileBytes);
    if (!bytes) {
        if (bytes.error() == std::errc::no_such_file_or_directory) return SavedAccounts{};
        return std::unexpected(unreadable());
    }
    auto doc = base::parse_json_noting_repeats(*bytes);
    if (!doc || !doc->repeated.empty() || !doc->value.is_array()) return std::unexpected(damaged());
    SavedAccounts accounts;
    for (const auto& value : doc->value) {
        auto entry = read_entry(value);
        if (!entry) return std::unexpected(damaged());
        accounts.push_back(std::move(*entry));
    }
    TRY(check_saved_account_ids(accounts));
    return accounts;
}

Result<void> check_saved_account_ids(const SavedAccounts& accounts) {
    std::set<std::string_view> seen;
    for (const auto& entry : accounts)
        if (!is_canonical_account_id(entry.id) || !seen.insert(entry.id).second)
            return std::unexpected(invalid_ids());
    return {};
}

Result<std::filesystem::path> accounts_file_path() {
    auto scope = core::scoped_data_dir();
    if (!scope) return std::unexpected(AppError::plain("No hay almacenamiento de cuentas disponible"));
    return *scope / kAccountsFileName;
}

Result<SavedAccounts> read_saved_account_list() { return read_saved_accounts(TRY(accounts_file_path())); }

Result<void> write_saved_accounts(const SavedAccounts& accounts) {
    auto path = TRY(accounts_file_path());
    TRY(check_saved_account_ids(accounts));
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const auto& entry : accounts) {
        nlohmann::ordered_json object;
        object["id"] = entry.id;
        object["email"] = entry.email;
        object["name"] = entry.name;
        list.push_back(std::move(object));
    }
    std::string text;
    try {
        text = list.dump();
    } catch (const nlohmann::json::exception&) {
        return std::unexpected(AppError::plain("No se pudo serializar el índice de cuentas"));
    }
    if (!core::write_atomic(path, text)) return std::unexpected(AppError::plain("No se pudo guardar accounts.json"));
    return {};
}

void upsert_saved_account(SavedAccounts& accounts, const Session& session) {
    remove_saved_account(accounts, session.user_id);
    accounts.push_back({session.user_id, session.email, session.name});
}

void remove_saved_account(SavedAccounts& accounts, std::string_view id) {
    std::erase_if(accounts, [&](const SavedAccount& entry) { return entry.id == id; });
}

}  // namespace savrun::account
