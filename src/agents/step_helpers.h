// Small readers of an agent's JSON lines and the step builders that the
// live step texts and the ACP chunk reader share. None of them fails: an
// unexpected shape gives none, 0 or an empty list.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "agents/run_steps.h"

namespace savrun::agents {

// The string "text" of the object's member "content".
std::optional<std::string> update_content_text(const nlohmann::json& value);

// A tool input's "file_path", else "path", else "notebook_path": the first
// that is a string, as the agent gave it.
std::optional<std::string> tool_input_path(const nlohmann::json& input);

// How many elements of message.content are objects whose "type" is `name`.
std::size_t count_content_blocks(const nlohmann::json& value, std::string_view name);

// {kind, "info", text, the detail cut to 180 characters}.
RunStep info_step(StepKind kind, std::string text, std::string_view detail);

// One warn step for each of the first three warning lines of a command's
// output (after escapes and white space are removed, lower-cased: begins
// with "warn", or holds " warn " or "warning:"), each cut to 220
// characters in its own case.
std::vector<RunStep> warning_steps(std::string_view text);

// The string "path" of each object of a Codex item's "changes", in order.
std::vector<std::string> change_paths(const nlohmann::json& item);

// The first `n` texts, each cut to 80 characters.
std::vector<std::string> cut_texts(const std::vector<std::string>& texts, std::size_t n);

// The last line that is not empty once escapes and white space are
// removed, in that cleaned form; `fallback` when there is none.
std::string last_clean_line(std::string_view text, std::string_view fallback);
// The first such line; `fallback` when there is none.
std::string first_clean_line(std::string_view text, std::string_view fallback);

}  // namespace savrun::agents
