#include "support/memory_keyring.h"

#include <algorithm>

namespace savrun::testing {

namespace {

using platform::KeyringAttributes;
using platform::KeyringError;
using platform::KeyringFailure;
using platform::KeyringItem;
using platform::KeyringResult;

KeyringAttributes attributes_of(const KeyringItem& item) {
    KeyringAttributes all = item.extra;
    all[std::string(platform::kKeyringServiceAttribute)] = item.service;
    all[std::string(platform::kKeyringUserNameAttribute)] = item.user_name;
    return all;
}

}  // namespace

std::optional<KeyringError> MemoryKeyring::enter(std::unique_lock<std::mutex>& lock, Op op,
                                                 const KeyringAttributes& attributes) {
    ++calls_;
    if (stalled_) {
        ++waiting_;
        changed_.notify_all();
        changed_.wait(lock, [&] { return !stalled_; });
        --waiting_;
    }
    if (unreachable_) return KeyringError{KeyringFailure::Unreachable, "El almacén de credenciales no responde"};
    for (const auto& f : failures_)
        if (f.op == op && f.when(attributes)) return KeyringError{f.kind, f.description};
    return std::nullopt;
}

KeyringResult<std::optional<std::string>> MemoryKeyring::read(const KeyringItem& item) {
    std::unique_lock lock(lock_);
    if (auto err = enter(lock, Op::Read, attributes_of(item))) return std::unexpected(*err);
    auto it = entries_.find({item.service, item.user_name});
    if (it == entries_.end()) return std::optional<std::string>{};
    return std::optional<std::string>{it->second.secret};
}

KeyringResult<void> MemoryKeyring::store(const KeyringItem& item, std::string_view, std::string_view secret) {
    std::unique_lock lock(lock_);
    auto attributes = attributes_of(item);
    if (auto err = enter(lock, Op::Store, attributes)) return std::unexpected(*err);
    entries_[{item.service, item.user_name}] = Entry{std::move(attributes), std::string(secret)};
    return {};
}

KeyringResult<bool> MemoryKeyring::remove(const KeyringItem& item) {
    std::unique_lock lock(lock_);
    if (auto err = enter(lock, Op::Remove, attributes_of(item))) return std::unexpected(*err);
    if (std::ranges::find(kept_on_remove_, item.user_name) != kept_on_remove_.end()) return true;
    return entries_.erase({item.service, item.user_name}) > 0;
}

namespace {

bool matches(const KeyringAttributes& attributes, const KeyringAttributes& match) {
    return std::ranges::all_of(match, [&](const auto& wanted) {
        auto it = attributes.find(wanted.first);
        return it != attributes.end() && it->second == wanted.second;
    });
}

}  // namespace

KeyringResult<bool> MemoryKeyring::remove_matching(const KeyringAttributes& match) {
    std::unique_lock lock(lock_);
    if (auto err = enter(lock, Op::Remove, match)) return std::unexpected(*err);
    if (match.empty()) return std::unexpected(KeyringError{KeyringFailure::Failed, "Sin atributos"});
    return std::erase_if(entries_, [&](const auto& e) { return matches(e.second.attributes, match); }) > 0;
}

KeyringResult<std::vector<KeyringAttributes>> MemoryKeyring::search(const KeyringAttributes& match) {
    std::unique_lock lock(lock_);
    if (auto err = enter(lock, Op::Search, match)) return std::unexpected(*err);
    std::vector<KeyringAttributes> found;
    for (const auto& [key, entry] : entries_)
        if (matches(entry.attributes, match)) found.push_back(entry.attributes);
    return found;
}

void MemoryKeyring::fail(Op op, Predicate when, KeyringFailure kind, std::string description) {
    std::lock_guard lock(lock_);
    failures_.push_back(Failure{op, std::move(when), kind, std::move(description)});
}

MemoryKeyring::Predicate MemoryKeyring::user_named(std::string user_name) {
    return [user_name = std::move(user_name)](const KeyringAttributes& attributes) {
        auto it = attributes.find(std::string(platform::kKeyringUserNameAttribute));
        return it != attributes.end() && it->second == user_name;
    };
}

void MemoryKeyring::set_unreachable(bool unreachable) {
    std::lock_guard lock(lock_);
    unreachable_ = unreachable;
}

void MemoryKeyring::keep_on_remove(std::string user_name) {
    std::lock_guard lock(lock_);
    kept_on_remove_.push_back(std::move(user_name));
}

void MemoryKeyring::clear_failures() {
    std::lock_guard lock(lock_);
    failures_.clear();
    kept_on_remove_.clear();
    unreachable_ = false;
}

void MemoryKeyring::stall() {
    std::lock_guard lock(lock_);
    stalled_ = true;
}

void MemoryKeyring::release() {
    std::lock_guard lock(lock_);
    stalled_ = false;
    changed_.notify_all();
}

bool MemoryKeyring::wait_for_stalled_call(std::chrono::milliseconds timeout) {
    std::unique_lock lock(lock_);
    return changed_.wait_for(lock, timeout, [&] { return waiting_ > 0; });
}

void MemoryKeyring::put(const KeyringItem& item, std::string secret) {
    std::lock_guard lock(lock_);
    entries_[{item.service, item.user_name}] = Entry{attributes_of(item), std::move(secret)};
}

void MemoryKeyring::put(std::string_view service, std::string_view user_name, std::string secret) {
    put(KeyringItem{std::string(service), std::string(user_name), {}}, std::move(secret));
}

std::optional<std::string> MemoryKeyring::peek(std::string_view service, std::string_view user_name) const {
    std::lock_guard lock(lock_);
    auto it = entries_.find({std::string(service), std::string(user_name)});
    if (it == entries_.end()) return std::nullopt;
    return it->second.secret;
}

std::vector<std::string> MemoryKeyring::user_names() const {
    std::lock_guard lock(lock_);
    std::vector<std::string> names;
    for (const auto& [key, entry] : entries_) names.push_back(key.second);
    std::sort(names.begin(), names.end());
    return names;
}

std::vector<std::string> MemoryKeyring::user_names(std::string_view service) const {
    std::lock_guard lock(lock_);
    std::vector<std::string> names;
    for (const auto& [key, entry] : entries_)
        if (key.first == service) names.push_back(key.second);
    std::sort(names.begin(), names.end());
    return names;
}

std::size_t MemoryKeyring::call_count() const {
    std::lock_guard lock(lock_);
    return calls_;
}

void MemoryKeyring::wipe() {
    std::lock_guard lock(lock_);
    entries_.clear();
}

}  // namespace savrun::testing
