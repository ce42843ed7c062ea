// The reader of Codex's exec --json events, once the run has ended.
#pragma once

#include <memory>
#include <string_view>

#include "agents/parsed_output.h"

namespace savrun::agents {

// The last agent message as answer, every agent message (each followed by
// a line feed) as transcript, the usage of the last completed turn, the
// last thread id, the last error, ok when a turn completed with no error
// before it, and the calls to the code-map server. Never fails.
ParsedOutput parse_codex_events(std::string_view output);
// The same, fed line by line.
std::unique_ptr<OutputReader> codex_output_reader();

}  // namespace savrun::agents
