// The reader of the Antigravity command-line program's JSON events, once
// the run has ended, and the text deltas that the live output takes too.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "agents/parsed_output.h"

namespace savrun::agents {

// The last final report's response (the streamed text when it had none) as
// answer, the streamed text as transcript, the report's status, error and
// usage, and the first conversation id. Never fails; no code-map calls.
ParsedOutput parse_antigravity_output(std::string_view output);
// The same, fed line by line.
std::unique_ptr<OutputReader> antigravity_output_reader();

// The text of a "step_update" event of step type "agent_response" (the
// empty text included); none for any other value.
std::optional<std::string> antigravity_text_delta(const nlohmann::json& event);

// A non-empty string "conversation_id" of the object, else of its member
// objects down to `depth` levels below it, members in key order.
std::optional<std::string> find_conversation_id(const nlohmann::json& value, unsigned depth);

// The Spanish labels of the refused actions ("action", else
// "display_name"), one per usable element, in order; repeats kept.
std::vector<std::string> denied_action_labels(const nlohmann::json& actions);

}  // namespace savrun::agents
