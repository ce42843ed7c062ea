// The run request of `run_agent`, read strictly: a missing required field,
// a value of the wrong type and (when the text is at hand) a field given
// twice are refused with the JSON reader's message, which the shell turns
// into its invalid-argument answer for "req".
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "agents/team_grant.h"
#include "core/agent_kind.h"
#include "base/error.h"
#include "core/identity.h"
#include "mcp/mcp.h"

namespace savrun::agents {

struct RunRequest {
    std::optional<core::Identity> identity;
    std::string run_id;
    core::AgentKind agent = core::AgentKind::Claude;
    std::string cwd;
    std::string prompt;
    std::optional<std::string> model;
    bool allow_edits = false;
    std::optional<std::string> effort;
    std::optional<std::uint64_t> timeout_secs;
    std::optional<std::uint64_t> idle_secs;
    std::optional<std::string> resume;
    std::optional<std::string> terminal;
    std::vector<std::string> allowed_commands;
    std::optional<std::string> graph;
    std::vector<mcp::McpServer> mcp_servers;
    std::optional<std::string> project_id;
    std::vector<std::string> private_skills;
    std::optional<TeamGrant> team;

    friend bool operator==(const RunRequest&, const RunRequest&) = default;
};

// From a parsed value. Unknown keys are ignored; runId, agent, cwd, prompt
// and allowEdits are required (reported in that order); null means none for
// the optional texts, numbers, identity and team, and is refused for the
// three lists, which are empty when absent.
Result<RunRequest> read_run_request(const nlohmann::ordered_json& value);

// A field given twice in the request, in its team grant or in one of the
// grant's skills, as "duplicate field `…`"; a parsed value has already lost
// such repeats, so this looks at the text the page sent: the argument object
// ({"req": {…}}) or the message that carries it under "args". Malformed
// text is left to the parser.
Result<void> check_run_request_fields(std::string_view text);

}  // namespace savrun::agents
