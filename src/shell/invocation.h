// One call of the page: the command name, its arguments and the channel
// through which it is answered exactly once.
#pragma once

#include <functional>
#include <string>
#include <variant>

#include <nlohmann/json.hpp>

#include "base/json_text.h"
#include "core/command_answer.h"

namespace savrun::shell {

// The answer's vocabulary, spoken by the shell as its own.
using namespace core::rows;

// Compact JSON text of an answer or a payload (bad UTF-8 replaced).
using base::append_json_text;
using base::json_text;

struct Invocation {
    std::string command;
    Payload args = Json::object();
    // The text that carried the arguments, as it arrived (the window's
    // message, the bridge's body), for the command that must see what
    // parsing loses (a key given twice); empty when the call had none.
    std::string text;
    // True while the arguments are still the JSON text in `text`: they are
    // read where the command runs (`read_arguments_text`), so that a large
    // body is parsed off the thread that received it.
    bool args_unread = false;
    Answer answer;
};

// {"ok":…,"value"|"error":…}: an answer as the text that carries it to the
// page, over the bridge or the window's own scheme.
std::string answer_text(bool ok, const Json& value);

// Reads an invocation's arguments from its text when they are still unread:
// JSON within the nesting bound, else the bytes as they came.
void read_arguments_text(Invocation& invocation);

}  // namespace savrun::shell
