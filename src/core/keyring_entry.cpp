#include "core/keyring_entry.h"

#include <memory>
#include <mutex>
#include <set>
#include <vector>

#include "base/text.h"
#include "core/secret_index.h"
#include "core/stderr_line.h"
#include "platform/keyring_parts.h"

namespace savrun::core {

namespace {

using platform::Keyring;
using platform::KeyringFailure;
using Store = std::shared_ptr<Keyring>;

base::AppError keyring_error(std::string_view code_for_failure, const platform::KeyringError& err) {
    const std::string_view code =
        err.kind == KeyringFailure::Unreachable ? std::string_view("MCP_KEYRING_OPEN_FAILED") : code_for_failure;
    return base::AppError(std::string(code), err.description);
}

// One connection for all the calls of one operation.
Result<Store> connect(std::string_view code_for_failure) {
    auto store = TRY(platform::keyring()->connect(), [&](auto&& e) { return keyring_error(code_for_failure, e); });
    return std::move(store);
}

// The NAMEs the account's index lists in the namespace: secrets of their own,
// never parts of another, whatever they look like.
std::set<std::string> listed_names(const KeyringEntry& main) {
    std::set<std::string> names;
    auto index = read_secret_index(main.account);
    if (!index) return names;
    for (const auto& pair : *index) {
        if (pair.ns == main.ns) names.insert(base::ascii_upper(pair.name));
    }
    return names;
}

// Every part of `main` in the store, found by search of its account and
// namespace: a damaged or lowered count never hides a part, and a huge one
// never makes anyone walk numbers that hold nothing.
platform::KeyringResult<std::vector<KeyringEntry>> existing_parts(Keyring& store, const KeyringEntry& main) {
    auto found = TRY(store.search({{std::string(platform::kKeyringServiceAttribute), std::string(kSecretsService)},
                               {"account", main.account},
                               {"namespace", main.ns}}));
    std::optional<std::set<std::string>> own_secrets;
    std::vector<KeyringEntry> parts;
    for (const auto& attributes : found) {
        auto name = attributes.find("name");
        if (name == attributes.end()) continue;
        auto number = platform::part_index(main.name, name->second);
        if (!number) continue;
        auto part = main.part(*number);
        auto user = attributes.find(std::string(platform::kKeyringUserNameAttribute));
        if (user == attributes.end() || user->second != part.user_name()) continue;
        if (!own_secrets) own_secrets = listed_names(main);
        if (own_secrets->contains(part.name)) continue;
        parts.push_back(std::move(part));
    }
    return parts;
}

Result<void> store_text(Keyring& store, const KeyringEntry& entry, std::string_view text) {
    TRY(store.write(entry.item(), "Savrun " + entry.user_name(), text), [&](auto&& e) { return keyring_error("MCP_KEYRING_WRITE_FAILED", e); });
    return {};
}

// Best-effort removal of the value and its parts; true when all went.
bool remove_secret_best_effort(Keyring& store, const KeyringEntry& main) {
    bool all_removed = true;
    if (auto parts = existing_parts(store, main); !parts) {
        all_removed = false;
    } else {
        for (const auto& part : *parts)
            if (!store.remove(part.item())) all_removed = false;
    }
    if (!store.remove(main.item())) all_removed = false;
    return all_removed;
}

}  // namespace

KeyringEntry KeyringEntry::open(std::string_view account, std::string_view ns, std::string_view name) {
    return KeyringEntry{std::string(account), std::string(ns), base::ascii_upper(name)};
}

std::string KeyringEntry::user_name() const { return "v2/" + account + "/" + ns + "/" + name; }

platform::KeyringItem KeyringEntry::item() const {
    return platform::KeyringItem{std::string(kSecretsService), user_name(),
                                 {{"account", account}, {"namespace", ns}, {"name", name}}};
}

KeyringEntry KeyringEntry::part(std::uint64_t index) const {
    return KeyringEntry{account, ns, platform::part_name(name, index)};
}

std::optional<std::string> read_keyring_entry(std::string_view account, std::string_view ns, std::string_view name) {
    auto stored = platform::keyring()->read(KeyringEntry::open(account, ns, name).item());
    if (!stored) return std::nullopt;
    return *stored;
}

Result<void> delete_keyring_entry(std::string_view account, std::string_view ns, std::string_view name) {
    TRY(platform::keyring()->remove(KeyringEntry::open(account, ns, name).item()), [&](auto&& e) { return keyring_error("MCP_KEYRING_DELETE_FAILED", e); });
    return {};
}

Result<std::optional<std::string>> read_secret_checked(std::string_view account, std::string_view ns,
                                                       std::string_view name) {
    const auto main = KeyringEntry::open(account, ns, name);
    const auto store = TRY(connect("MCP_KEYRING_READ_FAILED"));
    auto read = [&store](const KeyringEntry& entry) -> Result<std::optional<std::string>> {
        auto stored = TRY(store->read(entry.item()), [&](auto&& e) { return keyring_error("MCP_KEYRING_READ_FAILED", e); });
        return std::move(stored);
    };
    auto stored = TRY(read(main));
    if (!stored) return stored;
    const auto marker = platform::read_parts_marker(*stored);
    if (marker.kind == platform::PartsMarker::Kind::value) return stored;
    // Whatever starts like a marker is one: a damaged marker is no value.
    if (marker.kind == platform::PartsMarker::Kind::unreadable) return std::nullopt;
    std::string value;
    // Ends at the first missing part, so a damaged count costs one lookup.
    for (std::uint64_t i = 0; i < marker.count; ++i) {
        auto piece = TRY(read(main.part(i)));
        if (!piece) return std::nullopt;
        value += *piece;
    }
    return value;
}

std::optional<std::string> read_secret(std::string_view account, std::string_view ns, std::string_view name) {
    auto value = read_secret_checked(account, ns, name);
    if (!value) return std::nullopt;
    return std::move(*value);
}

Result<void> write_secret(std::string_view account, std::string_view ns, std::string_view name,
                          std::string_view value) {
    const auto main = KeyringEntry::open(account, ns, name);
    std::lock_guard index_hold(secret_index_lock());

    auto store = connect("MCP_KEYRING_WRITE_FAILED");
    if (store && remove_secret_best_effort(**store, main)) forget_secret_index_entry(main.account, main.ns, main.name);
    // Listed before anything is stored, so that what a failed write leaves
    // can still be found and removed.
    if (auto listed = add_secret_index_entry(main.account, main.ns, main.name); !listed)
        write_stderr_line(listed.error().into_string());
    if (!store) return std::unexpected(std::move(store).error());

    const auto chars = base::utf8_char_count(value);
    if (!chars)
        return std::unexpected(base::AppError("MCP_KEYRING_WRITE_FAILED", "El valor no es texto UTF-8 válido"));
    // A short value that starts like a marker goes through parts as well, so
    // that it never comes back as a marker.
    if (*chars <= kSecretPartChars && platform::read_parts_marker(value).kind == platform::PartsMarker::Kind::value)
        return store_text(**store, main, value);

    const auto pieces = base::split_utf8_by_chars(value, kSecretPartChars);
    for (std::size_t i = 0; i < pieces.size(); ++i) TRY(store_text(**store, main.part(i), pieces[i]));
    return store_text(**store, main, platform::parts_marker(pieces.size()));
}

void delete_secret(std::string_view account, std::string_view ns, std::string_view name) {
    const auto main = KeyringEntry::open(account, ns, name);
    std::lock_guard index_hold(secret_index_lock());
    auto store = connect("MCP_KEYRING_DELETE_FAILED");
    if (store && remove_secret_best_effort(**store, main)) forget_secret_index_entry(main.account, main.ns, main.name);
}

Result<void> delete_secret_checked(std::string_view account, std::string_view ns, std::string_view name) {
    const auto main = KeyringEntry::open(account, ns, name);
    std::lock_guard index_hold(secret_index_lock());

    const auto store = TRY(connect("MCP_KEYRING_READ_FAILED"));
    auto parts = existing_parts(*store, main);
    if (!parts) return std::unexpected(keyring_error("MCP_KEYRING_READ_FAILED", parts.error()));
    std::optional<base::AppError> first_failure;
    for (const auto& part : *parts) {
        auto removed = store->remove(part.item());
        if (!removed && !first_failure) first_failure = keyring_error("MCP_KEYRING_DELETE_FAILED", removed.error());
    }
    // The main entry stays, so that the failure shows and a later removal
    // finds the parts again.
    if (first_failure) return std::unexpected(std::move(*first_failure));
    TRY(store->remove(main.item()), [&](auto&& e) { return keyring_error("MCP_KEYRING_DELETE_FAILED", e); });
    forget_secret_index_entry(main.account, main.ns, main.name);
    return {};
}

}  // namespace savrun::core
