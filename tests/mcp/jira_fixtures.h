// What the Jira connector's tests share: a request that passes every check
// of its operation, and the answer as the page receives it.
#pragma once

#include <string>

#include "mcp/jira_call.h"

namespace savrun::mcp::testing {

inline const std::string kMarker = "savrun-0f8e2d1c-3b4a-4c5d-8e9f-a0b1c2d3e4f5";
inline const std::string kNotSent = "\n\x1fparams={\"no_enviado\":\"1\"}";

inline JiraRequest jira_request(std::string operation) {
    JiraRequest r;
    r.operation = std::move(operation);
    r.cloud_id = "cloud-1";
    r.project_key = "PROJ";
    r.issue_type = "Tarea";
    r.issue_key = "PROJ-7";
    r.title = "Título";
    r.description = "Texto\n" + kMarker;
    r.marker = kMarker;
    return r;
}

// "answered " and the value's JSON, or the error text.
inline std::string answer_text(const Result<nlohmann::ordered_json>& answer) {
    return answer ? "answered " + answer->dump() : answer.error().into_string();
}

}  // namespace savrun::mcp::testing
