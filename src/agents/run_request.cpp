#include "agents/run_request.h"

#include <algorithm>
#include <array>
#include <functional>

#include <fmt/format.h>

#include "core/agent_kind_json.h"
#include "base/json_reason.h"
#include "base/json_record.h"
#include "base/json_repeats.h"

namespace savrun::agents {

namespace {

using Json = nlohmann::ordered_json;

// Declared order; the first five are required, in this order.
constexpr std::array<std::string_view, 18> kRequestFields = {
    "identity", "runId",    "agent",           "cwd",   "prompt",     "model",
    "allowEdits", "effort", "timeoutSecs",     "idleSecs", "resume",  "terminal",
    "allowedCommands", "graph", "mcpServers",  "projectId", "privateSkills", "team"};
constexpr std::array<std::string_view, 5> kRequired = {"runId", "agent", "cwd", "prompt", "allowEdits"};
constexpr std::array<std::string_view, 2> kTeamFields = {"skills", "read"};
constexpr std::array<std::string_view, 2> kSkillFields = {"id", "content"};

template <class T>
using Reader = std::function<Result<T>(const Json&)>;

// Null means none.
template <class T>
Result<std::optional<T>> read_optional(const Json& value, const Reader<T>& read) {
    if (value.is_null()) return std::optional<T>();
    return std::optional<T>(TRY(read(value)));
}

Result<core::Identity> read_identity(const Json& value) {
    if (!value.is_object() && !value.is_array())
        return std::unexpected(base::AppError::plain(base::invalid_type_reason(value, "struct Identity")));
    auto identity = core::Identity::deserialize(value);
    if (!identity)
        return std::unexpected(base::AppError::plain(
            fmt::format("invalid value: {}, expected struct Identity {{userId, generation}}", value.dump())));
    return *identity;
}

Result<std::vector<mcp::McpServer>> read_mcp_servers(const Json& value) {
    if (!value.is_array())
        return std::unexpected(base::AppError::plain(base::invalid_type_reason(value, "a sequence")));
    std::vector<mcp::McpServer> servers;
    for (const auto& item : value) servers.push_back(TRY(mcp::McpServer::from_json(item)));
    return servers;
}

// Reads one member of the request into its field.
Result<void> read_member(RunRequest& req, std::string_view key, const Json& value) {
    const Reader<std::string> text = base::read_json_text;
    const Reader<std::uint64_t> whole = base::read_json_u64;
    if (key == "identity") req.identity = TRY(read_optional<core::Identity>(value, read_identity));
    else if (key == "runId") req.run_id = TRY(text(value));
    else if (key == "agent") req.agent = TRY(core::read_agent_kind(value));
    else if (key == "cwd") req.cwd = TRY(text(value));
    else if (key == "prompt") req.prompt = TRY(text(value));
    else if (key == "model") req.model = TRY(read_optional(value, text));
    else if (key == "allowEdits") req.allow_edits = TRY(base::read_json_bool(value));
    else if (key == "effort") req.effort = TRY(read_optional(value, text));
    else if (key == "timeoutSecs") req.timeout_secs = TRY(read_optional(value, whole));
    else if (key == "idleSecs") req.idle_secs = TRY(read_optional(value, whole));
    else if (key == "resume") req.resume = TRY(read_optional(value, text));
    else if (key == "terminal") req.terminal = TRY(read_optional(value, text));
    else if (key == "allowedCommands") req.allowed_commands = TRY(base::read_json_texts(value));
    else if (key == "graph") req.graph = TRY(read_optional(value, text));
    else if (key == "mcpServers") req.mcp_servers = TRY(read_mcp_servers(value));
    else if (key == "projectId") req.project_id = TRY(read_optional(value, text));
    else if (key == "privateSkills") req.private_skills = TRY(base::read_json_texts(value));
    else if (key == "team") req.team = TRY(read_optional<TeamGrant>(value, read_team_grant));
    return {};
}

bool names_field(std::span<const std::string_view> fields, std::string_view key) {
    return std::find(fields.begin(), fields.end(), key) != fields.end();
}

// The known fields of the record at `object`, when it is the request, its
// team grant or one of the grant's skills; none for any other place.
std::span<const std::string_view> fields_at(const nlohmann::json& root, const nlohmann::json::json_pointer& request,
                                            const nlohmann::json::json_pointer& object) {
    if (object == request) return kRequestFields;
    const auto team = request / "team";
    if (object == team) return kTeamFields;
    if (object.empty() || !root.contains(team)) return {};
    // Skills of the grant, written as {"skills": [...]} or as [skills, read].
    const auto skills = root.at(team).is_array() ? team / 0 : team / "skills";
    if (object.parent_pointer() == skills) return kSkillFields;
    return {};
}

}  // namespace

Result<RunRequest> read_run_request(const Json& value) {
    if (!value.is_object())
        return std::unexpected(base::AppError::plain(base::invalid_type_reason(value, "struct RunRequest")));
    RunRequest req;
    for (const auto& [key, member] : value.items()) TRY(read_member(req, key, member));
    for (const auto field : kRequired)
        if (!value.contains(field))
            return std::unexpected(base::AppError::plain(base::missing_field_reason(field)));
    return req;
}

Result<void> check_run_request_fields(std::string_view text) {
    const auto noted = base::parse_json_noting_repeats(text);
    if (!noted) return {};
    using Pointer = nlohmann::json::json_pointer;
    // The argument object, or the page's message that carries it under "args".
    Pointer request("/req");
    if (!noted->value.contains(request)) request = Pointer("/args/req");
    if (!noted->value.contains(request)) return {};
    for (const auto& repeated : noted->repeated) {
        if (repeated.empty()) continue;
        const auto& key = repeated.back();
        if (names_field(fields_at(noted->value, request, repeated.parent_pointer()), key))
            return std::unexpected(base::AppError::plain(base::duplicate_field_reason(key)));
    }
    return {};
}

}  // namespace savrun::agents
