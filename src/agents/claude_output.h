// The reader of Claude Code's stream-json output, once the run has ended.
#pragma once

#include <memory>
#include <string_view>

#include "agents/parsed_output.h"

namespace savrun::agents {

// The answer of the last "result" line (the assistant texts when it is
// empty or missing), the assistant texts as transcript, the usage and the
// error of the "result" lines, the first session id, and the code-map calls
// whose results arrived. Never fails.
ParsedOutput parse_claude_stream(std::string_view output);
// The same, fed line by line.
std::unique_ptr<OutputReader> claude_output_reader();

}  // namespace savrun::agents
