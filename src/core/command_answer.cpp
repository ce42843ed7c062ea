#include "core/command_answer.h"

#include <utility>

#include <fmt/format.h>

namespace savrun::core::rows {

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

}  // namespace savrun::core::rows
