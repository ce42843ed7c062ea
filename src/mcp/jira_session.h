// The Jira connector's session with the Atlassian MCP endpoint: one per
// `jira_call`, over MCP's HTTP transport (each JSON-RPC message POSTed to
// one address, the reply a JSON body or an event stream). It asks for a
// protocol version and sends back the confirmed one, numbers its requests
// and matches replies by id, reads at most 4 MiB of a body and stops as soon
// as the reply is there, follows no redirect, and always authorizes with the
// "Authorization" secret of the connector "atlassian". Nothing of it outlives
// the call. The calls block; run them as blocking jobs. Other subsystems
// see only the connector the shell keeps; the session itself is the MCP
// code's own (mcp/jira_session_internal.h).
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

#include "base/error.h"
#include "core/identity.h"
#include "platform/http.h"

namespace savrun::mcp {

// The Atlassian MCP endpoint as this build knows it (https, path
// "/v1/mcp/authv2").
std::string_view jira_mcp_url();

// How the connector reaches Jira; the shell keeps one for the process.
// Tests point `client` at a loopback endpoint (connect_to,
// trust_only_ca_file) and shorten the request limit.
struct JiraConnector {
    std::string url = std::string(jira_mcp_url());
    platform::HttpClientSettings client;
    std::chrono::milliseconds connect_limit{10'000};
    // From sending until the body has been read, per request.
    std::chrono::milliseconds request_limit{60'000};
};

}  // namespace savrun::mcp
