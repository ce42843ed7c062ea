#include "agents/tool_uses.h"

#include "agents/parsed_output.h"
#include "base/text.h"
#include "base/utf8.h"

namespace savrun::agents {

namespace {

using nlohmann::json;

constexpr std::string_view kMcpPrefix = "mcp__";

void claude_uses(const json& value, std::vector<ToolUseFound>& out) {
    const auto* type = string_member(value, "type");
    if (!type || *type != "assistant") return;
    auto message = value.find("message");
    if (message == value.end() || !message->is_object()) return;
    auto content = message->find("content");
    if (content == message->end() || !content->is_array()) return;
    for (const auto& element : *content) {
        const auto* element_type = string_member(element, "type");
        if (!element_type || *element_type != "tool_use") continue;
        const auto* name = string_member(element, "name");
        auto input_it = element.find("input");
        const json input = input_it == element.end() ? json() : *input_it;
        if (name && name->starts_with(kMcpPrefix)) {
            auto rest = std::string_view(*name).substr(kMcpPrefix.size());
            auto server = rest.substr(0, rest.find("__"));
            if (!server.empty()) out.push_back({ToolKind::Mcp, std::string(server)});
        } else if (name && *name == "Skill") {
            const auto* skill = string_member(input, "skill");
            if (!skill) skill = string_member(input, "name");
            if (skill) out.push_back({ToolKind::Skill, *skill});
        } else {
            const std::string* target = nullptr;
            for (auto key : {"file_path", "path", "command"})
                if ((target = string_member(input, key))) break;
            if (!target) continue;
            if (auto skill = skill_name_from_path(*target)) out.push_back({ToolKind::Skill, std::move(*skill)});
        }
    }
}

void codex_uses(const json& value, std::vector<ToolUseFound>& out) {
    const auto* type = string_member(value, "type");
    if (!type || *type != "item.started") return;
    auto item = value.find("item");
    if (item == value.end()) return;
    const auto* item_type = string_member(*item, "type");
    if (!item_type) return;
    if (*item_type == "command_execution") {
        if (const auto* command = string_member(*item, "command"))
            if (auto skill = skill_name_from_path(*command)) out.push_back({ToolKind::Skill, std::move(*skill)});
    } else if (*item_type == "mcp_tool_call") {
        const auto* server = string_member(*item, "server");
        if (server && !server->empty()) out.push_back({ToolKind::Mcp, *server});
    }
}

// Trims Unicode white space and both kinds of quotes from the ends, in any
// mix, until neither end has one.
std::string_view trim_blanks_and_quotes(std::string_view text) {
    for (;;) {
        const auto before = text.size();
        text = base::trim_unicode_whitespace(text);
        while (!text.empty() && (text.front() == '"' || text.front() == '\'')) text.remove_prefix(1);
        while (!text.empty() && (text.back() == '"' || text.back() == '\'')) text.remove_suffix(1);
        if (text.size() == before) return text;
    }
}

bool is_skill_name(std::string_view name) {
    if (name.empty()) return false;
    for (std::size_t pos = 0; pos < name.size();) {
        auto c = base::utf8_next(name, pos);
        if (!c) return false;
        if (*c == '-' || *c == '.' || *c == '_') continue;
        if (!base::is_unicode_letter_or_digit(*c)) return false;
    }
    return true;
}

}  // namespace

std::vector<ToolUseFound> skill_and_mcp_uses(core::AgentKind agent, std::string_view line) {
    std::vector<ToolUseFound> out;
    if (agent != core::AgentKind::Claude && agent != core::AgentKind::Codex) return out;
    auto value = read_json_line(line);
    if (!value) return out;
    return skill_and_mcp_uses_in_value(agent, *value);
}

std::vector<ToolUseFound> skill_and_mcp_uses_in_value(core::AgentKind agent, const nlohmann::json& value) {
    std::vector<ToolUseFound> out;
    if (agent == core::AgentKind::Claude) {
        claude_uses(value, out);
    } else if (agent == core::AgentKind::Codex) {
        codex_uses(value, out);
    }
    return out;
}

std::optional<std::string> skill_name_from_path(std::string_view text) {
    const auto marker = text.find("SKILL.md");
    if (marker == std::string_view::npos) return std::nullopt;
    auto folder = text.substr(0, marker);
    while (!folder.empty() && (folder.back() == '/' || folder.back() == '\\')) folder.remove_suffix(1);
    if (auto sep = folder.find_last_of("/\\"); sep != std::string_view::npos) folder = folder.substr(sep + 1);
    const auto name = trim_blanks_and_quotes(folder);
    if (!is_skill_name(name)) return std::nullopt;
    return std::string(name);
}

}  // namespace savrun::agents
