// The steps of `jira_call` (mcp/jira_call.h): its own and its tests', no other
// subsystem's.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "mcp/jira_call.h"
#include "mcp/jira_session_internal.h"

namespace savrun::mcp {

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

}  // namespace savrun::mcp
