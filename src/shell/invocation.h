// One call of the page: the command name, its arguments and the channel
// through which it is answered exactly once.
#pragma once

#include <functional>
#include <string>
#include <variant>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "base/json_text.h"

namespace savrun::shell {

using Json = nlohmann::ordered_json;

// Arguments that arrived as raw bytes instead of JSON.
struct RawBytes {
    std::string data;
};
using Payload = std::variant<Json, RawBytes>;

// Compact JSON text of an answer or a payload (bad UTF-8 replaced).
using base::append_json_text;
using base::json_text;

// A command's outcome: its JSON value, or its failure. The failure becomes
// text once, when the call is answered (Answer::finish).
using CommandResult = Result<Json>;

// A failure as the shell carries it: our error as it is, or a failure that
// is still a text (a body not yet converted) taken whole as a plain error,
// whose wire text is that same text.
inline base::AppError as_error(base::AppError error) { return error; }
inline base::AppError as_error(std::string text) { return base::AppError::plain(std::move(text)); }

// "Command {command} ended without an answer": the refusal of a call whose
// answer channel was dropped unanswered.
std::string unanswered_text(std::string_view command);

// The answer channel. The first answer is delivered; any later one is
// dropped. A channel destroyed without an answer rejects the call, so the
// page never waits forever on a handler that lost it.
class Answer {
public:
    // Called once, from whatever thread answers: ok, then the value (ok) or
    // the rejection value.
    using Deliver = std::move_only_function<void(bool ok, Json value)>;

    Answer() = default;
    Answer(std::string command, Deliver deliver)
        : command_(std::move(command)), deliver_(std::move(deliver)) {}
    Answer(Answer&& other) noexcept
        : command_(std::move(other.command_)), deliver_(std::move(other.deliver_)) {
        other.deliver_ = nullptr;
    }
    Answer& operator=(Answer&& other) noexcept;
    Answer(const Answer&) = delete;
    Answer& operator=(const Answer&) = delete;
    ~Answer();

    void resolve(Json value);
    // A failure travels as a JSON value, normally the error text as a string.
    void reject(Json error);
    void finish(CommandResult result);

    bool answered() const { return !deliver_; }

private:
    std::string command_;
    Deliver deliver_;
};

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

// Reads an invocation's arguments from its text when they are still unread:
// JSON within the nesting bound, else the bytes as they came.
void read_arguments_text(Invocation& invocation);

}  // namespace savrun::shell
