// The Jira connector's session with the Atlassian MCP endpoint: one per
// `jira_call`, over MCP's HTTP transport (each JSON-RPC message POSTed to
// one address, the reply a JSON body or an event stream). It asks for a
// protocol version and sends back the confirmed one, numbers its requests
// and matches replies by id, reads at most 4 MiB of a body and stops as soon
// as the reply is there, follows no redirect, and always authorizes with the
// "Authorization" secret of the connector "atlassian". Nothing of it outlives
// the call. The calls block; run them as blocking jobs.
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
#include "mcp/oauth_state.h"
#include "platform/http.h"

namespace savrun::mcp {

inline constexpr std::string_view kJiraServerName = "atlassian";
inline constexpr std::size_t kJiraBodyLimit = 4'194'304;
inline constexpr std::string_view kJiraProtocolVersion = "2025-06-18";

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

// find_jira_reply over a body that grows piece by piece, without reading
// again what cannot change: `look` after each piece answers what
// find_jira_reply would answer on the whole body so far.
class JiraReplySearch {
public:
    explicit JiraReplySearch(std::uint64_t id) : id_(id) {}
    std::optional<nlohmann::ordered_json> look(std::string_view body);
    // The same, reading the body as an event stream only.
    std::optional<nlohmann::ordered_json> look_events(std::string_view body);

private:
    std::optional<nlohmann::ordered_json> line(std::string_view text);
    std::optional<nlohmann::ordered_json> candidate(const std::string& data) const;

    enum class Phase { before_data, data, ended };
    std::uint64_t id_;
    // Bytes of the body whose lines were all taken (it ends after a line feed).
    std::size_t taken_ = 0;
    // Bytes already searched for a line feed, and for the first byte that is
    // not JSON white space (where the whole body would begin).
    std::size_t searched_ = 0;
    std::size_t blank_ = 0;
    std::optional<char> first_;
    Phase phase_ = Phase::before_data;
    std::string data_;
};

class JiraSession {
public:
    // The value of a reply and the response's "Mcp-Session-Id".
    using Exchanged = std::pair<nlohmann::ordered_json, std::optional<std::string>>;

    // Builds the client, sends initialize and the initialized notification.
    static Result<JiraSession> open(const JiraConnector& connector, OAuthSlots& slots, const core::Identity& identity);

    // One JSON-RPC message; a notification's body is not read.
    Result<Exchanged> exchange(const nlohmann::json& message, bool expects_reply);
    // A numbered request; its reply's "result" (null when it has none).
    Result<nlohmann::ordered_json> request(std::string_view method, nlohmann::json params);

    const std::optional<std::string>& session_id() const { return session_id_; }
    const std::optional<std::string>& protocol_version() const { return protocol_version_; }

private:
    JiraSession(const JiraConnector& connector, OAuthSlots& slots, core::Identity identity,
                std::shared_ptr<platform::HttpClient> client)
        : connector_(&connector), slots_(&slots), identity_(std::move(identity)), client_(std::move(client)) {}

    Result<std::string> authorization() const;

    const JiraConnector* connector_;
    OAuthSlots* slots_;
    core::Identity identity_;
    std::optional<std::string> session_id_;
    std::optional<std::string> protocol_version_;
    std::shared_ptr<platform::HttpClient> client_;
    std::uint64_t last_id_ = 1;
};

}  // namespace savrun::mcp
