#include "shell/invocation.h"

#include <cstdint>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "base/json_limits.h"
#include "base/text.h"

namespace savrun::shell {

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

std::string unanswered_text(std::string_view command) {
    return fmt::format("Command {} ended without an answer", command);
}

Answer& Answer::operator=(Answer&& other) noexcept {
    if (this != &other) {
        if (deliver_) reject(Json(unanswered_text(command_)));
        command_ = std::move(other.command_);
        deliver_ = std::move(other.deliver_);
        other.deliver_ = nullptr;
    }
    return *this;
}

Answer::~Answer() {
    if (deliver_) reject(Json(unanswered_text(command_)));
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
