#include "core/command_args.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>

#include <fmt/format.h>

#include "core/agent_kind_json.h"
#include "base/json_reason.h"
#include "base/json_text.h"

namespace savrun::core::rows {

using base::AppError;
using base::unexpected_json;

AppError invalid_args(std::string_view key, std::string_view command, std::string_view reason) {
    return AppError::plain(fmt::format("invalid args `{}` for command `{}`: {}", key, command, reason));
}

std::string missing_key_reason(std::string_view command, std::string_view key) {
    return fmt::format("command {} missing required key {}", command, key);
}

std::string bytes_payload_reason(std::string_view command, std::string_view key) {
    return fmt::format("command {} expected a value for key {} but the IPC call used a bytes payload", command, key);
}

AppError command_not_found(std::string_view name) { return AppError::plain(fmt::format("Command {} not found", name)); }

std::string cut_text(std::string_view text, std::size_t limit) {
    if (text.size() <= limit) return std::string(text);
    std::size_t end = limit;
    // Back to the first byte of a character.
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    std::string out(text.substr(0, end));
    out += "…";
    return out;
}

namespace {

// Writes the compact form of `value` until `out` holds more than `limit`
// bytes. Each level writes at least one byte, so the depth stays below the
// limit whatever the nesting of the value.
void put_json(std::string& out, const Json& value, std::size_t limit) {
    if (out.size() > limit) return;
    switch (value.type()) {
        case Json::value_t::object: {
            out += '{';
            bool first = true;
            for (const auto& [key, item] : value.items()) {
                if (out.size() > limit) return;
                if (!first) out += ',';
                first = false;
                put_json(out, Json(key), limit);
                out += ':';
                put_json(out, item, limit);
            }
            if (out.size() <= limit) out += '}';
            return;
        }
        case Json::value_t::array: {
            out += '[';
            bool first = true;
            for (const auto& item : value) {
                if (out.size() > limit) return;
                if (!first) out += ',';
                first = false;
                put_json(out, item, limit);
            }
            if (out.size() <= limit) out += ']';
            return;
        }
        case Json::value_t::string: {
            // Only the part that can show is written out.
            const auto& text = value.get_ref<const std::string&>();
            if (text.size() > limit) {
                out += base::json_text(Json(text.substr(0, limit + 1)));
                return;
            }
            out += base::json_text(value);
            return;
        }
        default:
            out += base::json_text(value);
    }
}

// A string value past the echo limit, cut, for the readers that show it.
Json cut_string(const Json& value) { return Json(cut_text(value.get_ref<const std::string&>(), kEchoLimit)); }

bool long_string(const Json& value) { return value.is_string() && value.get_ref<const std::string&>().size() > kEchoLimit; }

}  // namespace

std::string cut_json(const Json& value, std::size_t limit) {
    std::string out;
    put_json(out, value, limit);
    return cut_text(out, limit);
}

namespace {

using Value = Args::Value;

// "invalid type: …, expected …", with a long string shown cut.
AppError wrong_type(const Json& v, std::string_view expected) {
    if (long_string(v)) return AppError::plain(base::invalid_type_reason(cut_string(v), expected));
    return AppError::plain(base::invalid_type_reason(v, expected));
}

Result<Value> read_text(const Json& v) {
    if (!v.is_string()) return std::unexpected(wrong_type(v, "a string"));
    return Value(v.get<std::string>());
}

Result<Value> read_boolean(const Json& v) {
    if (!v.is_boolean()) return std::unexpected(wrong_type(v, "a boolean"));
    return Value(v.get<bool>());
}

Result<Value> read_whole(const Json& v) {
    if (v.is_number_unsigned()) return Value(v.get<std::uint64_t>());
    if (v.is_number_integer()) {
        auto n = v.get<std::int64_t>();
        if (n < 0)
            return std::unexpected(AppError::plain(fmt::format("invalid value: {}, expected u64", unexpected_json(v))));
        return Value(static_cast<std::uint64_t>(n));
    }
    return std::unexpected(wrong_type(v, "u64"));
}

Result<Value> read_texts(const Json& v) {
    if (!v.is_array()) return std::unexpected(wrong_type(v, "a sequence"));
    std::vector<std::string> out;
    out.reserve(v.size());
    for (const auto& item : v) {
        if (!item.is_string()) return std::unexpected(wrong_type(item, "a string"));
        out.push_back(item.get<std::string>());
    }
    return Value(std::move(out));
}

// Only the two members an identity has, as long as they are plain values:
// the reader never sees (nor copies) anything nested.
std::optional<core::Identity> identity_of(const Json& v) {
    auto plain = [](const Json& member) { return !member.is_structured(); };
    if (v.is_array()) {
        if (v.size() != 2 || !plain(v[0]) || !plain(v[1])) return std::nullopt;
        return core::Identity::deserialize(nlohmann::json::array({nlohmann::json(v[0]), nlohmann::json(v[1])}));
    }
    auto user = v.find("userId");
    auto generation = v.find("generation");
    if (user == v.end() || generation == v.end() || !plain(*user) || !plain(*generation)) return std::nullopt;
    return core::Identity::deserialize(
        nlohmann::json{{"userId", nlohmann::json(*user)}, {"generation", nlohmann::json(*generation)}});
}

Result<Value> read_identity(const Json& v) {
    if (!v.is_object() && !v.is_array()) return std::unexpected(wrong_type(v, "struct Identity"));
    auto identity = identity_of(v);
    if (!identity)
        return std::unexpected(AppError::plain(fmt::format("invalid value: {}, expected struct Identity with a text "
                                                           "userId and a whole-number generation",
                                                           cut_json(v))));
    return Value(std::move(*identity));
}

Result<Value> read_agent(const Json& v) {
    // No agent's name is long: a long one is refused by its cut form.
    auto kind = TRY(long_string(v) ? core::read_agent_kind(cut_string(v)) : core::read_agent_kind(v), [](auto&& e) { return as_error(std::move(e)); });
    return Value(kind);
}

Result<Value> read_value(const ArgSpec& spec, const Json& v) {
    switch (spec.kind) {
        case ArgKind::Text: return read_text(v);
        case ArgKind::Boolean: return read_boolean(v);
        case ArgKind::Whole: return read_whole(v);
        case ArgKind::Texts: return read_texts(v);
        case ArgKind::Any: return Value(v);
        case ArgKind::Agent: return read_agent(v);
        case ArgKind::Identity: return read_identity(v);
        case ArgKind::Record: {
            if (!spec.reader) return Value(v);
            auto read = TRY(spec.reader(v));
            return Value(std::move(read));
        }
    }
    return std::unexpected(AppError::plain("unknown argument kind"));
}

// Null reads as none for the optional kinds; for a required one it is
// refused like any other value of the wrong type, except where the kind
// itself takes null (any JSON value, a record whose form allows it).
bool null_is_none(const ArgSpec& spec) { return spec.optional; }

}  // namespace

Result<Args> read_arguments(std::string_view command, std::span<const ArgSpec> specs, const Payload& payload) {
    Args args;
    args.command_ = std::string(command);
    args.values_.reserve(specs.size());
    const auto* raw = std::get_if<RawBytes>(&payload);
    const auto* object = std::get_if<Json>(&payload);
    if (object && !object->is_object()) object = nullptr;

    for (const auto& spec : specs) {
        auto refuse = [&](std::string_view reason) {
            return std::unexpected(invalid_args(spec.key, command, reason));
        };
        if (raw) return refuse(bytes_payload_reason(command, spec.key));
        const Json* value = nullptr;
        if (object) {
            auto it = object->find(spec.key);
            if (it != object->end()) value = &*it;
        }
        if (!value || (value->is_null() && null_is_none(spec))) {
            if (!spec.optional) return refuse(missing_key_reason(command, spec.key));
            args.values_.emplace_back(std::string(spec.key), std::monostate{});
            continue;
        }
        auto read = read_value(spec, *value);
        // Readers of other folders (agents, records) may echo the value too.
        if (!read) return refuse(cut_text(read.error().into_string(), kReasonLimit));
        args.values_.emplace_back(std::string(spec.key), std::move(*read));
    }
    return args;
}

namespace {

// A cursor over a short call's text for `read_plain_arguments`: each reader
// gives up (false) on the first byte outside the plain shape.
struct PlainText {
    std::string_view text;
    std::size_t at = 0;

    void skip_spaces() {
        while (at < text.size() && (text[at] == ' ' || text[at] == '\t' || text[at] == '\n' || text[at] == '\r')) ++at;
    }
    bool take(char c) {
        skip_spaces();
        if (at == text.size() || text[at] != c) return false;
        ++at;
        return true;
    }
    bool next_is(char c) {
        skip_spaces();
        return at < text.size() && text[at] == c;
    }
    // A string of printable ASCII without escapes, its bytes as they stand.
    std::optional<std::string_view> string() {
        if (!take('"')) return std::nullopt;
        const std::size_t from = at;
        for (; at < text.size(); ++at) {
            const char c = text[at];
            if (c == '"') return text.substr(from, at++ - from);
            if (c == '\\' || c < 0x20 || c > 0x7E) return std::nullopt;
        }
        return std::nullopt;
    }
    // A list of such strings.
    bool strings(std::vector<std::string>* out) {
        if (!take('[')) return false;
        if (take(']')) return true;
        do {
            auto item = string();
            if (!item) return false;
            if (out) out->emplace_back(*item);
        } while (take(','));
        return take(']');
    }
};

}  // namespace

std::optional<Args> read_plain_arguments(std::string_view command, std::span<const ArgSpec> specs,
                                         std::string_view text) {
    constexpr std::size_t kMostBytes = 4096;
    constexpr std::size_t kMostSpecs = 8;
    if (text.size() > kMostBytes || specs.size() > kMostSpecs) return std::nullopt;
    for (const auto& spec : specs)
        if (spec.kind != ArgKind::Text && spec.kind != ArgKind::Texts) return std::nullopt;
    Args args;
    args.command_ = std::string(command);
    args.values_.reserve(specs.size());
    for (const auto& spec : specs) args.values_.emplace_back(std::string(spec.key), std::monostate{});
    std::array<bool, kMostSpecs> seen{};
    std::vector<std::string_view> other_keys;
    PlainText in{text};
    if (!in.take('{')) return std::nullopt;
    if (!in.take('}')) {
        do {
            auto key = in.string();
            if (!key || !in.take(':')) return std::nullopt;
            std::size_t index = 0;
            while (index < specs.size() && specs[index].key != *key) ++index;
            if (index == specs.size()) {
                // Not read, but it must not be given twice either.
                if (std::find(other_keys.begin(), other_keys.end(), *key) != other_keys.end()) return std::nullopt;
                other_keys.push_back(*key);
                if (in.next_is('[') ? !in.strings(nullptr) : !in.string()) return std::nullopt;
                continue;
            }
            if (std::exchange(seen[index], true)) return std::nullopt;
            auto& value = args.values_[index].second;
            if (specs[index].kind == ArgKind::Text) {
                auto item = in.string();
                if (!item) return std::nullopt;
                value = std::string(*item);
            } else {
                std::vector<std::string> items;
                if (!in.strings(&items)) return std::nullopt;
                value = std::move(items);
            }
        } while (in.take(','));
        if (!in.take('}')) return std::nullopt;
    }
    in.skip_spaces();
    if (in.at != text.size()) return std::nullopt;
    for (std::size_t i = 0; i < specs.size(); ++i)
        if (!seen[i] && !specs[i].optional) return std::nullopt;
    return args;
}

const Args::Value& Args::find(std::string_view key, std::size_t index) const {
    for (const auto& [k, v] : values_) {
        if (k != key) continue;
        if (!std::holds_alternative<std::monostate>(v) && v.index() != index) wrong_kind(key);
        return v;
    }
    wrong_kind(key);
}

void Args::wrong_kind(std::string_view key) const {
    std::fprintf(stderr, "savrun: command %s asked for argument %.*s that its row does not give so\n",
                 command_.c_str(), static_cast<int>(key.size()), key.data());
    std::abort();
}

namespace {

template <class T>
std::optional<T> optional_of(const Args::Value& v) {
    if (std::holds_alternative<std::monostate>(v)) return std::nullopt;
    return std::get<T>(v);
}

}  // namespace

const std::string& Args::text(std::string_view key) const {
    const auto& v = find(key, 1);
    if (!std::holds_alternative<std::string>(v)) wrong_kind(key);
    return std::get<std::string>(v);
}
std::optional<std::string> Args::opt_text(std::string_view key) const { return optional_of<std::string>(find(key, 1)); }

bool Args::boolean(std::string_view key) const {
    const auto& v = find(key, 2);
    if (!std::holds_alternative<bool>(v)) wrong_kind(key);
    return std::get<bool>(v);
}
std::optional<bool> Args::opt_boolean(std::string_view key) const { return optional_of<bool>(find(key, 2)); }

std::uint64_t Args::whole(std::string_view key) const {
    const auto& v = find(key, 3);
    if (!std::holds_alternative<std::uint64_t>(v)) wrong_kind(key);
    return std::get<std::uint64_t>(v);
}

const std::vector<std::string>& Args::texts(std::string_view key) const {
    const auto& v = find(key, 4);
    if (!std::holds_alternative<std::vector<std::string>>(v)) wrong_kind(key);
    return std::get<std::vector<std::string>>(v);
}
std::optional<std::vector<std::string>> Args::opt_texts(std::string_view key) const {
    return optional_of<std::vector<std::string>>(find(key, 4));
}

const Json& Args::json(std::string_view key) const {
    const auto& v = find(key, 5);
    if (!std::holds_alternative<Json>(v)) wrong_kind(key);
    return std::get<Json>(v);
}

core::AgentKind Args::agent() const {
    const auto& v = find("agent", 6);
    if (!std::holds_alternative<core::AgentKind>(v)) wrong_kind("agent");
    return std::get<core::AgentKind>(v);
}

std::optional<core::Identity> Args::identity() const { return optional_of<core::Identity>(find("identity", 7)); }

}  // namespace savrun::core::rows
