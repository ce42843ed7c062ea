#include "platform/memory_keyring.h"

#include <algorithm>

namespace savrun::platform {

KeyringAttributes keyring_item_attributes(const KeyringItem& item) {
    KeyringAttributes all = item.extra;
    all[std::string(kKeyringServiceAttribute)] = item.service;
    all[std::string(kKeyringUserNameAttribute)] = item.user_name;
    return all;
}

std::optional<KeyringError> MemoryKeyring::injected_locked(Op op, const KeyringAttributes& attributes) const {
    if (unreachable_) return KeyringError{KeyringFailure::Unreachable, "El almacén de credenciales no responde"};
    for (const auto& f : failures_) {
        if (f.op == op && f.when(attributes)) return KeyringError{f.kind, f.description};
    }
    return std::nullopt;
}

KeyringResult<std::optional<std::string>> MemoryKeyring::read(const KeyringItem& item) {
    std::lock_guard lock(lock_);
    if (auto err = injected_locked(Op::Read, keyring_item_attributes(item))) return std::unexpected(*err);
    auto it = entries_.find({item.service, item.user_name});
    if (it == entries_.end()) return std::optional<std::string>{};
    return std::optional<std::string>{it->second.secret};
}

KeyringResult<void> MemoryKeyring::store(const KeyringItem& item, std::string_view, std::string_view secret) {
    std::lock_guard lock(lock_);
    auto attributes = keyring_item_attributes(item);
    if (auto err = injected_locked(Op::Store, attributes)) return std::unexpected(*err);
    entries_[{item.service, item.user_name}] = Entry{std::move(attributes), std::string(secret)};
    return {};
}

KeyringResult<bool> MemoryKeyring::remove(const KeyringItem& item) {
    std::lock_guard lock(lock_);
    if (auto err = injected_locked(Op::Remove, keyring_item_attributes(item))) return std::unexpected(*err);
    return entries_.erase({item.service, item.user_name}) > 0;
}

KeyringResult<std::vector<KeyringAttributes>> MemoryKeyring::search(const KeyringAttributes& match) {
    std::lock_guard lock(lock_);
    if (auto err = injected_locked(Op::Search, match)) return std::unexpected(*err);
    std::vector<KeyringAttributes> found;
    for (const auto& [key, entry] : entries_) {
        bool all = true;
        for (const auto& [name, value] : match) {
            auto it = entry.attributes.find(name);
            if (it == entry.attributes.end() || it->second != value) {
                all = false;
                break;
            }
        }
        if (all) found.push_back(entry.attributes);
    }
    return found;
}

void MemoryKeyring::fail(Op op, Predicate when, KeyringFailure kind, std::string description) {
    std::lock_guard lock(lock_);
    failures_.push_back(Failure{op, std::move(when), kind, std::move(description)});
}

void MemoryKeyring::set_unreachable(bool unreachable) {
    std::lock_guard lock(lock_);
    unreachable_ = unreachable;
}

void MemoryKeyring::clear_failures() {
    std::lock_guard lock(lock_);
    failures_.clear();
    unreachable_ = false;
}

void MemoryKeyring::put(const KeyringItem& item, std::string secret) {
    std::lock_guard lock(lock_);
    entries_[{item.service, item.user_name}] = Entry{keyring_item_attributes(item), std::move(secret)};
}

std::vector<std::string> MemoryKeyring::user_names() const {
    std::lock_guard lock(lock_);
    std::vector<std::string> names;
    for (const auto& [key, entry] : entries_) names.push_back(key.second);
    std::sort(names.begin(), names.end());
    return names;
}

std::optional<std::string> MemoryKeyring::peek(std::string_view service, std::string_view user_name) const {
    std::lock_guard lock(lock_);
    auto it = entries_.find({std::string(service), std::string(user_name)});
    if (it == entries_.end()) return std::nullopt;
    return it->second.secret;
}

}  // namespace savrun::platform
