#include "shell/invocation.h"

#include <cstdint>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "base/json_limits.h"
#include "base/text.h"

namespace savrun::shell {

std::string answer_text(bool ok, const Json& value) {
    std::string body;
    body.reserve(64);
    body += ok ? R"({"ok":true,"value":)" : R"({"ok":false,"error":)";
    append_json_text(body, value);
    body += '}';
    return body;
}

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

}  // namespace savrun::shell
