#include "core/keyring_entry.h"

#include <cstdio>
#include <mutex>
#include <vector>

#include "core/secret_index.h"
#include "base/text.h"
#include "platform/keyring_parts.h"

namespace savrun::core {

namespace {

using platform::KeyringFailure;

std::string keyring_error(std::string_view code_for_failure, const platform::KeyringError& err) {
    const std::string_view code =
        err.kind == KeyringFailure::Unreachable ? std::string_view("MCP_KEYRING_OPEN_FAILED") : code_for_failure;
    return base::AppError::from_text(code, err.description);
}

// The count of a part marker, or none when the text is not one.
std::optional<std::uint64_t> parse_part_marker(std::string_view text) {
    const auto marker = platform::read_parts_marker(text);
    if (marker.kind != platform::PartsMarker::Kind::parts) return std::nullopt;
    return marker.count;
}

// The parts of `main` that exist with a number below `count`, found by
// search: a damaged count never makes anyone walk numbers that hold nothing.
platform::KeyringResult<std::vector<KeyringEntry>> existing_parts(const KeyringEntry& main, std::uint64_t count) {
    auto found = platform::keyring()->search({{std::string(platform::kKeyringServiceAttribute), std::string(kSecretsService)},
                                               {"account", main.account},
                                               {"namespace", main.ns}});
    if (!found) return std::unexpected(found.error());
    std::vector<KeyringEntry> parts;
    for (const auto& attributes : *found) {
        auto name = attributes.find("name");
        if (name == attributes.end()) continue;
        auto number = platform::part_index(main.name, name->second);
        if (!number || *number >= count) continue;
        auto part = main.part(*number);
        auto user = attributes.find(std::string(platform::kKeyringUserNameAttribute));
        if (user == attributes.end() || user->second != part.user_name()) continue;
        parts.push_back(std::move(part));
    }
    return parts;
}

platform::KeyringResult<bool> remove_entry(const KeyringEntry& entry) {
    return platform::keyring()->remove(entry.item());
}

TextResult<void> store_text(const KeyringEntry& entry, std::string_view text) {
    auto stored = platform::keyring()->write(entry.item(), "Savrun " + entry.user_name(), text);
    if (!stored) return std::unexpected(keyring_error("MCP_KEYRING_WRITE_FAILED", stored.error()));
    return {};
}

// Best-effort removal of the value and its parts; true when all went.
bool remove_secret_best_effort(const KeyringEntry& main) {
    bool all_removed = true;
    auto stored = platform::keyring()->read(main.item());
    // Unread, the main entry may hide parts: keep the index pair then.
    if (!stored) all_removed = false;
    if (stored && *stored) {
        if (auto count = parse_part_marker(**stored); count && *count > 0) {
            auto parts = existing_parts(main, *count);
            if (!parts) {
                all_removed = false;
            } else {
                for (const auto& part : *parts)
                    if (!remove_entry(part)) all_removed = false;
            }
        }
    }
    if (!remove_entry(main)) all_removed = false;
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

TextResult<void> delete_keyring_entry(std::string_view account, std::string_view ns, std::string_view name) {
    auto removed = remove_entry(KeyringEntry::open(account, ns, name));
    if (!removed) return std::unexpected(keyring_error("MCP_KEYRING_DELETE_FAILED", removed.error()));
    return {};
}

std::optional<std::string> read_secret(std::string_view account, std::string_view ns, std::string_view name) {
    const auto main = KeyringEntry::open(account, ns, name);
    auto stored = read_keyring_entry(main.account, main.ns, main.name);
    if (!stored) return std::nullopt;
    auto count = parse_part_marker(*stored);
    if (!count) return stored;
    std::string value;
    // Ends at the first missing part, so a damaged count costs one lookup.
    for (std::uint64_t i = 0; i < *count; ++i) {
        const auto part = main.part(i);
        auto piece = read_keyring_entry(part.account, part.ns, part.name);
        if (!piece) return std::nullopt;
        value += *piece;
    }
    return value;
}

TextResult<void> write_secret(std::string_view account, std::string_view ns, std::string_view name,
                              std::string_view value) {
    const auto main = KeyringEntry::open(account, ns, name);
    std::lock_guard index_hold(secret_index_lock());

    if (remove_secret_best_effort(main)) forget_secret_index_entry(main.account, main.ns, main.name);
    if (auto listed = add_secret_index_entry(main.account, main.ns, main.name); !listed)
        std::fprintf(stderr, "%s\n", listed.error().c_str());

    const auto chars = base::utf8_char_count(value);
    if (!chars)
        return std::unexpected(base::AppError::from_text("MCP_KEYRING_WRITE_FAILED", "El valor no es texto UTF-8 válido"));
    // A short value that reads like a marker goes through parts as well, so
    // that it never comes back as the marker's parts.
    if (*chars <= kSecretPartChars && !parse_part_marker(value)) return store_text(main, value);

    const auto pieces = base::split_utf8_by_chars(value, kSecretPartChars);
    for (std::size_t i = 0; i < pieces.size(); ++i) SAVRUN_TRY_VOID(store_text(main.part(i), pieces[i]));
    return store_text(main, platform::parts_marker(pieces.size()));
}

void delete_secret(std::string_view account, std::string_view ns, std::string_view name) {
    const auto main = KeyringEntry::open(account, ns, name);
    std::lock_guard index_hold(secret_index_lock());
    if (remove_secret_best_effort(main)) forget_secret_index_entry(main.account, main.ns, main.name);
}

TextResult<void> delete_secret_checked(std::string_view account, std::string_view ns, std::string_view name) {
    const auto main = KeyringEntry::open(account, ns, name);
    std::lock_guard index_hold(secret_index_lock());

    auto stored = platform::keyring()->read(main.item());
    if (!stored) return std::unexpected(keyring_error("MCP_KEYRING_READ_FAILED", stored.error()));
    if (*stored) {
        if (auto count = parse_part_marker(**stored); count && *count > 0) {
            auto parts = existing_parts(main, *count);
            if (!parts) return std::unexpected(keyring_error("MCP_KEYRING_READ_FAILED", parts.error()));
            std::optional<std::string> first_failure;
            for (const auto& part : *parts) {
                auto removed = remove_entry(part);
                if (!removed && !first_failure)
                    first_failure = keyring_error("MCP_KEYRING_DELETE_FAILED", removed.error());
            }
            // The marker stays, so that a later removal finds the parts again.
            if (first_failure) return std::unexpected(*first_failure);
        }
    }
    if (auto removed = remove_entry(main); !removed)
        return std::unexpected(keyring_error("MCP_KEYRING_DELETE_FAILED", removed.error()));
    forget_secret_index_entry(main.account, main.ns, main.name);
    return {};
}

}  // namespace savrun::core
