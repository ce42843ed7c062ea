// The parts of the Jira session (mcp/jira_session.h) that only the MCP code and
// its tests use.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

#include "mcp/jira_session.h"

namespace savrun::mcp {

// JIRA_CLIENT_FAILED with the client's text as message and "motivo".
base::AppError jira_client_failed(std::string_view text);
// JIRA_SERVER_MESSAGE with the text as message and "motivo", or without
// one JIRA_REJECTED.
base::AppError jira_rejection_error(const std::optional<std::string>& message);

// The reply to request `id` among the messages of a body: the body's one
// JSON value (an array gives its elements), else the events of an event
// stream (split at blank lines, each event's first run of "data:" lines
// joined with line feeds). The reply is the first object whose "id" is the
// integer `id` and that has "result" or "error".
std::optional<nlohmann::ordered_json> find_jira_reply(std::string_view text, std::uint64_t id);

}  // namespace savrun::mcp
