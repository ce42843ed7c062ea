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

// The request's checks in order; the failure is not yet marked.
Result<void> check_jira_request(const JiraRequest& request);

// The text "project = KEY AND text ~ "\"marker\""".
std::string jira_find_query(std::string_view project_key, std::string_view marker);

// The error with "no_enviado" = "1"; a failure without a code becomes
// JIRA_CLIENT_FAILED with its text as message and "motivo".
base::AppError mark_not_sent(base::AppError error);

// Every "tools" entry of every "tools/list" page, at most 20 pages.
Result<std::vector<nlohmann::ordered_json>> load_jira_catalogue(JiraSession& session);

// The JSON values in a tool result's text parts: a text that is one JSON
// value, or one inside a fence opened by "```json" or "```".
std::vector<nlohmann::ordered_json> json_values_in_text(const std::vector<std::string>& texts);

// Picks the tool, keeps the arguments its schema declares, checks the
// required ones, calls it and reads its result.
Result<nlohmann::ordered_json> call_jira_tool(JiraSession& session, const std::vector<nlohmann::ordered_json>& catalogue,
                                              std::string_view tool_name, const nlohmann::json& arguments);

// The command. Blocks; the shell runs it as a blocking job.
Result<nlohmann::ordered_json> jira_call(const JiraConnector& connector, OAuthSlots& slots, const JiraRequest& request,
                                         const std::optional<core::Identity>& identity);

}  // namespace savrun::mcp
