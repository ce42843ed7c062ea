#include "shell/invocation.h"

#include <cstdint>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "base/json_limits.h"
#include "base/text.h"

namespace savrun::shell {

namespace {

// What nlohmann's compact dump writes for a string it accepts as UTF-8:
// the bytes as they are, with the quote, the backslash and the control
// characters escaped.
void append_escaped(std::string& out, std::string_view text) {
    static constexpr char kHex[] = "0123456789abcdef";
    out += '"';
    std::size_t run = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c >= 0x20 && c != '"' && c != '\\') continue;
        out.append(text.substr(run, i - run));
        run = i + 1;
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\b': out += "\\b"; break;
            case '\t': out += "\\t"; break;
            case '\n': out += "\\n"; break;
            case '\f': out += "\\f"; break;
            case '\r': out += "\\r"; break;
            default:
                out += "\\u00";
                out += kHex[c >> 4];
                out += kHex[c & 0xF];
        }
    }
    out.append(text.substr(run));
    out += '"';
}

// nlohmann's own writer, for what the one below leaves to it.
void append_dumped(std::string& out, const Json& value) {
    nlohmann::detail::serializer<Json> writer(nlohmann::detail::output_adapter<char, std::string>(out), ' ',
                                              Json::error_handler_t::replace);
    writer.dump(value, false, false, 0);
}

// The same bytes as nlohmann's compact dump with bad UTF-8 replaced, in one
// pass: strings that are not UTF-8 and floating-point numbers are left to
// nlohmann's writer.
void append_compact(std::string& out, const Json& value) {
    switch (value.type()) {
        case Json::value_t::object: {
            out += '{';
            bool first = true;
            for (const auto& [key, member] : value.items()) {
                if (!std::exchange(first, false)) out += ',';
                if (base::is_valid_utf8(key)) append_escaped(out, key);
                else append_dumped(out, Json(key));
                out += ':';
                append_compact(out, member);
            }
            out += '}';
            return;
        }
        case Json::value_t::array: {
            out += '[';
            bool first = true;
            for (const auto& element : value) {
                if (!std::exchange(first, false)) out += ',';
                append_compact(out, element);
            }
            out += ']';
            return;
        }
        case Json::value_t::string: {
            const auto& text = value.get_ref<const std::string&>();
            if (base::is_valid_utf8(text)) return append_escaped(out, text);
            return append_dumped(out, value);
        }
        case Json::value_t::boolean: out += value.get<bool>() ? "true" : "false"; return;
        case Json::value_t::null: out += "null"; return;
        case Json::value_t::number_integer: out += std::to_string(value.get<std::int64_t>()); return;
        case Json::value_t::number_unsigned: out += std::to_string(value.get<std::uint64_t>()); return;
        default: return append_dumped(out, value);
    }
}

}  // namespace

std::string json_text(const Json& value) {
    std::string out;
    append_compact(out, value);
    return out;
}

void append_json_text(std::string& out, const Json& value) { append_compact(out, value); }

void read_arguments_text(Invocation& invocation) {
    if (!invocation.args_unread) return;
    invocation.args_unread = false;
    if (invocation.text.empty()) {
        invocation.args = Json::object();
    } else if (auto parsed = base::parse_json_bounded(invocation.text)) {
        invocation.args = std::move(*parsed);
    } else {
        // Not JSON, or nested past the bound: the command sees bytes, and
        // refuses them as it refuses any argument it cannot read.
        invocation.args = RawBytes{invocation.text};
    }
}

Answer& Answer::operator=(Answer&& other) noexcept {
    if (this != &other) {
        if (deliver_) reject(Json(fmt::format("Command {} ended without an answer", command_)));
        command_ = std::move(other.command_);
        deliver_ = std::move(other.deliver_);
        other.deliver_ = nullptr;
    }
    return *this;
}

Answer::~Answer() {
    if (deliver_) reject(Json(fmt::format("Command {} ended without an answer", command_)));
}

void Answer::resolve(Json value) {
    if (!deliver_) return;
    auto deliver = std::move(deliver_);
    deliver_ = nullptr;
    deliver(true, std::move(value));
}

void Answer::reject(Json error) {
    if (!deliver_) return;
    auto deliver = std::move(deliver_);
    deliver_ = nullptr;
    deliver(false, std::move(error));
}

// The one place where a command's failure becomes its answer text.
void Answer::finish(CommandResult result) {
    if (result) resolve(std::move(*result));
    else reject(Json(result.error().into_string()));
}

}  // namespace savrun::shell
