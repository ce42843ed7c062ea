// A command's answer: its outcome as a value or failure, and the channel
// through which a call is answered exactly once.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <variant>

#include <nlohmann/json.hpp>

#include "base/error.h"

namespace savrun::core::rows {

using Json = nlohmann::ordered_json;

// Arguments that arrived as raw bytes instead of JSON.
struct RawBytes {
    std::string data;
};
using Payload = std::variant<Json, RawBytes>;

// A command's outcome: its JSON value, or its failure. The failure becomes
// text once, when the call is answered (Answer::finish).
using CommandResult = Result<Json>;

// A failure as a command carries it: our error as it is, or a failure that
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

}  // namespace savrun::core::rows
