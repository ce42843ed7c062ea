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
#include "mcp/oauth_state.h"

namespace savrun::mcp {

inline constexpr std::string_view kJiraServerName = "atlassian";
inline constexpr std::size_t kJiraBodyLimit = 4'194'304;
inline constexpr std::string_view kJiraProtocolVersion = "2025-06-18";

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
