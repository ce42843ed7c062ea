#include "base/json_text.h"

#include <cstdint>
#include <utility>

#include "base/error.h"
#include "base/text.h"

namespace savrun::base {

using Json = nlohmann::ordered_json;

namespace {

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
                if (is_valid_utf8(key)) append_json_string(out, key);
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
            if (is_valid_utf8(text)) return append_json_string(out, text);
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

void append_json_string_lossy(std::string& out, std::string_view text) {
    if (is_valid_utf8(text)) return append_json_string(out, text);
    append_dumped(out, Json(std::string(text)));
}

}  // namespace savrun::base
