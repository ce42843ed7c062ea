// Reading a command's arguments by key and kind, and the texts with which
// a call is refused.
#pragma once

#include <any>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <typeinfo>
#include <variant>
#include <vector>

#include "core/agent_kind.h"
#include "core/identity.h"
#include "core/command_answer.h"

namespace savrun::core::rows {

enum class ArgKind { Text, Boolean, Whole, Texts, Any, Record, Agent, Identity };

// Reads a record argument into its owner's type; a failure is the reader's
// own message, which becomes the reason of the refusal.
using RecordReader = std::function<Result<std::any>(const Json&)>;

// A record's reader and the type it makes, so that the table can check the
// handler's parameter against it.
struct RecordRead {
    RecordReader read;
    const std::type_info* type = nullptr;
};

struct ArgSpec {
    std::string_view key;
    ArgKind kind;
    bool optional = false;
    // Records only. Without a reader the value is kept as JSON (null included).
    RecordReader reader;
    const std::type_info* record_type = nullptr;
};

// The kinds, as the command table writes them.
inline ArgSpec text(std::string_view key) { return {key, ArgKind::Text, false, {}}; }
inline ArgSpec text_opt(std::string_view key) { return {key, ArgKind::Text, true, {}}; }
inline ArgSpec boolean(std::string_view key) { return {key, ArgKind::Boolean, false, {}}; }
inline ArgSpec boolean_opt(std::string_view key) { return {key, ArgKind::Boolean, true, {}}; }
// A JSON integer from 0 to 2^64-1.
inline ArgSpec whole(std::string_view key) { return {key, ArgKind::Whole, false, {}}; }
inline ArgSpec whole_opt(std::string_view key) { return {key, ArgKind::Whole, true, {}}; }
inline ArgSpec texts(std::string_view key) { return {key, ArgKind::Texts, false, {}}; }
inline ArgSpec texts_opt(std::string_view key) { return {key, ArgKind::Texts, true, {}}; }
// Any JSON value, null included; only an absent key is refused.
inline ArgSpec any_json(std::string_view key) { return {key, ArgKind::Any, false, {}}; }
inline ArgSpec record(std::string_view key, RecordRead reader = {}) {
    return {key, ArgKind::Record, false, std::move(reader.read), reader.type};
}
inline ArgSpec agent() { return {"agent", ArgKind::Agent, false, {}}; }
inline ArgSpec identity_opt() { return {"identity", ArgKind::Identity, true, {}}; }
inline ArgSpec identity_req() { return {"identity", ArgKind::Identity, false, {}}; }

// Adapts a record's own reader (`Result<T> read(const Json&)`, or one whose
// failure is still a text).
template <class T, class E>
RecordRead read_as(std::expected<T, E> (*read)(const Json&)) {
    RecordReader reader = [read](const Json& value) -> Result<std::any> {
        auto parsed = TRY(read(value), [](auto&& e) { return as_error(std::move(e)); });
        return std::any(std::move(parsed));
    };
    return {std::move(reader), &typeid(T)};
}
template <class T>
RecordRead read_as(Result<T> (*read)(const Json&)) {
    RecordReader reader = [read](const Json& value) -> Result<std::any> {
        auto parsed = TRY(read(value));
        return std::any(std::move(parsed));
    };
    return {std::move(reader), &typeid(T)};
}

// "invalid args `{key}` for command `{command}`: {reason}"
base::AppError invalid_args(std::string_view key, std::string_view command, std::string_view reason);
// "command {command} missing required key {key}"
std::string missing_key_reason(std::string_view command, std::string_view key);
// "command {command} expected a value for key {key} but the IPC call used a bytes payload"
std::string bytes_payload_reason(std::string_view command, std::string_view key);
// "Command {name} not found"
base::AppError command_not_found(std::string_view name);

// How much of an offending value a refusal shows: a value that is sent to
// us can be of any size, and its echo must not be.
inline constexpr std::size_t kEchoLimit = 256;
// The longest reason a refusal carries, whoever wrote it.
inline constexpr std::size_t kReasonLimit = 512;
// The text unchanged up to `limit` bytes; past it, its first `limit` bytes
// (not splitting a character) and "…".
std::string cut_text(std::string_view text, std::size_t limit);
// The compact JSON of `value` as dump() writes it, cut like cut_text. It
// never descends further than the cut allows, so any nesting is safe.
std::string cut_json(const Json& value, std::size_t limit = kEchoLimit);

// The arguments of one call, read and checked against its row. Asking for
// a key the row does not declare, or with another kind, is a programming
// error and ends the process.
class Args {
public:
    using Value = std::variant<std::monostate, std::string, bool, std::uint64_t,
                               std::vector<std::string>, Json, core::AgentKind, core::Identity, std::any>;

    std::string_view command() const { return command_; }

    const std::string& text(std::string_view key) const;
    std::optional<std::string> opt_text(std::string_view key) const;
    bool boolean(std::string_view key) const;
    std::optional<bool> opt_boolean(std::string_view key) const;
    std::uint64_t whole(std::string_view key) const;
    const std::vector<std::string>& texts(std::string_view key) const;
    std::optional<std::vector<std::string>> opt_texts(std::string_view key) const;
    // An any-JSON argument, or a record read without a reader.
    const Json& json(std::string_view key) const;
    // A record read by its reader.
    template <class T>
    const T& record(std::string_view key) const {
        const auto* any = std::get_if<std::any>(&find(key, 8));
        const T* value = any ? std::any_cast<T>(any) : nullptr;
        if (!value) wrong_kind(key);
        return *value;
    }
    core::AgentKind agent() const;
    // None when the optional identity was absent or null.
    std::optional<core::Identity> identity() const;

    // The value of the argument at `index` of the row's specs; none
    // (monostate) for an absent optional one.
    const Value& at(std::size_t index) const { return values_.at(index).second; }
    std::size_t size() const { return values_.size(); }

    // The text that carried the call (Invocation::text); empty when none.
    const std::string& text() const { return text_; }
    void set_text(std::string text) { text_ = std::move(text); }

private:
    friend Result<Args> read_arguments(std::string_view, std::span<const ArgSpec>, const Payload&);
    friend std::optional<Args> read_plain_arguments(std::string_view, std::span<const ArgSpec>, std::string_view);
    const Value& find(std::string_view key, std::size_t index) const;
    [[noreturn]] void wrong_kind(std::string_view key) const;

    std::string command_;
    std::vector<std::pair<std::string, Value>> values_;
    std::string text_;
};

// Reads every argument in order; the first refusal ends the reading with the
// invalid-arguments error (a plain one: it carries no code).
Result<Args> read_arguments(std::string_view command, std::span<const ArgSpec> specs, const Payload& payload);

// The same arguments read straight from a short call's text, without a JSON
// tree, for rows of texts and lists of texts only: an object of at most a
// few KiB whose members are plain ASCII strings or lists of them, no key
// given twice, every required key of the right shape. For anything else
// (escapes, other bytes or values, a missing or odd key) none, and the call
// goes to `read_arguments`, which accepts or refuses it as it always did.
std::optional<Args> read_plain_arguments(std::string_view command, std::span<const ArgSpec> specs,
                                         std::string_view text);

}  // namespace savrun::core::rows
