// `jira_call`, the one way the application reaches Jira: a checked request
// mapped to exactly one tool of the Atlassian MCP endpoint with fixed
// arguments, the tool catalogue loaded in full first, and the tool's value
// as the answer. A failure that certainly sent nothing to Jira carries the
// param "no_enviado" = "1", so a creation may be retried safely.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "core/identity.h"
#include "mcp/jira_session.h"
#include "mcp/oauth_state.h"

namespace savrun::mcp {

// The argument `request`; every field but the operation may be empty.
struct JiraRequest {
    std::string operation;
    std::string cloud_id;
    std::string project_key;
    std::string issue_type;
    std::string issue_key;
    std::string title;
    std::string description;
    std::string marker;
};

// An object of the eight fields ("operation" required; no other field, no
// null), or an array of one to eight texts in that order. The failure is
// the reader's message, which names "struct JiraRequest".
Result<JiraRequest> read_jira_request(const nlohmann::ordered_json& value);
// "duplicate field `x`" when the call's own text repeats a field of its
// `request` (the parsed value keeps only the last). A text that does not
// parse passes: the argument reader refuses it.
Result<void> check_jira_request_repeats(std::string_view call_text);

// The command. Blocks; the shell runs it as a blocking job.
Result<nlohmann::ordered_json> jira_call(const JiraConnector& connector, OAuthSlots& slots, const JiraRequest& request,
                                         const std::optional<core::Identity>& identity);

}  // namespace savrun::mcp
