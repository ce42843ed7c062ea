#include "agents/run_request.h"

#include <algorithm>
#include <array>
#include <functional>

#include <fmt/format.h>

#include "core/agent_kind_json.h"
#include "core/json_reason.h"
#include "core/json_record.h"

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
using Reader = std::function<TextResult<T>(const Json&)>;

// Null means none.
template <class T>
TextResult<std::optional<T>> read_optional(const Json& value, const Reader<T>& read) {
    if (value.is_null()) return std::optional<T>();
    return std::optional<T>(SAVRUN_TRY(read(value)));
}

TextResult<core::Identity> read_identity(const Json& value) {
    if (!value.is_object() && !value.is_array())
        return std::unexpected(core::invalid_type_reason(value, "struct Identity"));
    auto identity = core::Identity::deserialize(value);
    if (!identity)
        return std::unexpected(
            fmt::format("invalid value: {}, expected struct Identity {{userId, generation}}", value.dump()));
    return *identity;
}

TextResult<std::vector<mcp::McpServer>> read_mcp_servers(const Json& value) {
    if (!value.is_array()) return std::unexpected(core::invalid_type_reason(value, "a sequence"));
    std::vector<mcp::McpServer> servers;
    for (const auto& item : value) servers.push_back(SAVRUN_TRY(mcp::McpServer::from_json(item)));
    return servers;
}

// Reads one member of the request into its field.
TextResult<void> read_member(RunRequest& req, std::string_view key, const Json& value) {
    const Reader<std::string> text = core::read_json_text;
    const Reader<std::uint64_t> whole = core::read_json_u64;
    if (key == "identity") req.identity = SAVRUN_TRY(read_optional<core::Identity>(value, read_identity));
    else if (key == "runId") req.run_id = SAVRUN_TRY(text(value));
    else if (key == "agent") req.agent = SAVRUN_TRY(core::read_agent_kind(value));
    else if (key == "cwd") req.cwd = SAVRUN_TRY(text(value));
    else if (key == "prompt") req.prompt = SAVRUN_TRY(text(value));
    else if (key == "model") req.model = SAVRUN_TRY(read_optional(value, text));
    else if (key == "allowEdits") req.allow_edits = SAVRUN_TRY(core::read_json_bool(value));
    else if (key == "effort") req.effort = SAVRUN_TRY(read_optional(value, text));
    else if (key == "timeoutSecs") req.timeout_secs = SAVRUN_TRY(read_optional(value, whole));
    else if (key == "idleSecs") req.idle_secs = SAVRUN_TRY(read_optional(value, whole));
    else if (key == "resume") req.resume = SAVRUN_TRY(read_optional(value, text));
    else if (key == "terminal") req.terminal = SAVRUN_TRY(read_optional(value, text));
    else if (key == "allowedCommands") req.allowed_commands = SAVRUN_TRY(core::read_json_texts(value));
    else if (key == "graph") req.graph = SAVRUN_TRY(read_optional(value, text));
    else if (key == "mcpServers") req.mcp_servers = SAVRUN_TRY(read_mcp_servers(value));
    else if (key == "projectId") req.project_id = SAVRUN_TRY(read_optional(value, text));
    else if (key == "privateSkills") req.private_skills = SAVRUN_TRY(core::read_json_texts(value));
    else if (key == "team") req.team = SAVRUN_TRY(read_optional<TeamGrant>(value, read_team_grant));
    return {};
}

// Which record a JSON container of the argument text is.
enum class Role { Args, Request, Team, Skills, Skill, Other };

// Finds the first repeated field while the text is parsed; nothing is built.
class RepeatedFieldFinder : public nlohmann::json_sax<Json> {
public:
    std::optional<std::string> reason;

    bool null() override { return value(); }
    bool boolean(bool) override { return value(); }
    bool number_integer(number_integer_t) override { return value(); }
    bool number_unsigned(number_unsigned_t) override { return value(); }
    bool number_float(number_float_t, const string_t&) override { return value(); }
    bool string(string_t&) override { return value(); }
    bool binary(binary_t&) override { return value(); }
    bool start_object(std::size_t) override { return open(true); }
    bool start_array(std::size_t) override { return open(false); }
    bool end_object() override { return close(); }
    bool end_array() override { return close(); }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

    bool key(string_t& name) override {
        auto& frame = stack_.back();
        frame.key = name;
        const auto fields = known_fields(frame.role);
        if (std::find(fields.begin(), fields.end(), name) == fields.end()) return true;
        if (std::find(frame.seen.begin(), frame.seen.end(), name) != frame.seen.end()) {
            reason = core::duplicate_field_reason(name);
            return false;
        }
        frame.seen.push_back(name);
        return true;
    }

private:
    struct Frame {
        Role role;
        bool object;
        std::string key;
        std::size_t next_index = 0;
        std::vector<std::string> seen;
    };

    static std::span<const std::string_view> known_fields(Role role) {
        switch (role) {
            case Role::Request: return kRequestFields;
            case Role::Team: return kTeamFields;
            case Role::Skill: return kSkillFields;
            default: return {};
        }
    }

    // The role of the value about to be read in the innermost container.
    Role child_role() {
        if (stack_.empty()) return Role::Args;
        auto& parent = stack_.back();
        const std::size_t index = parent.object ? 0 : parent.next_index++;
        switch (parent.role) {
            case Role::Args:
                if (!parent.object) return Role::Other;
                // The page's message carries the argument object under "args".
                return parent.key == "req" ? Role::Request : parent.key == "args" ? Role::Args : Role::Other;
            case Role::Request: return parent.key == "team" ? Role::Team : Role::Other;
            case Role::Team:
                return (parent.object ? parent.key == "skills" : index == 0) ? Role::Skills : Role::Other;
            case Role::Skills: return Role::Skill;
            default: return Role::Other;
        }
    }

    bool value() {
        child_role();
        return true;
    }
    bool open(bool object) {
        const auto role = child_role();
        // A skill given as a pair has no field names to repeat.
        stack_.push_back(Frame{object || role != Role::Skill ? role : Role::Other, object, {}, 0, {}});
        return true;
    }
    bool close() {
        stack_.pop_back();
        return true;
    }

    std::vector<Frame> stack_;
};

}  // namespace

TextResult<RunRequest> read_run_request(const Json& value) {
    if (!value.is_object()) return std::unexpected(core::invalid_type_reason(value, "struct RunRequest"));
    RunRequest req;
    for (const auto& [key, member] : value.items()) SAVRUN_TRY_VOID(read_member(req, key, member));
    for (const auto field : kRequired)
        if (!value.contains(field)) return std::unexpected(core::missing_field_reason(field));
    return req;
}

TextResult<void> check_run_request_fields(std::string_view text) {
    RepeatedFieldFinder finder;
    (void)Json::sax_parse(text, &finder);
    if (finder.reason) return std::unexpected(*finder.reason);
    return {};
}

}  // namespace savrun::agents
