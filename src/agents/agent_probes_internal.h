// The steps of the agents' probes (agents/agent_probes.h): their own and their
// tests', no other subsystem's.
#pragma once

#include "agents/agent_probes.h"

namespace savrun::agents {

// The line Claude Code reads as its "initialize" control request.
inline constexpr std::string_view kClaudeInitializeLine =
    R"({"request":{"subtype":"initialize"},"request_id":"savrun-initialize","type":"control_request"})";

}  // namespace savrun::agents
