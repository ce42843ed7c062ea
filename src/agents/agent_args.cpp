#include "agents/agent_args.h"

#include <algorithm>
#include <array>

#include <fmt/format.h>

#include "agents/run_options.h"
#include "base/text.h"

namespace savrun::agents {

namespace {

using core::AgentKind;

bool is_ascii_alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

std::optional<std::string> trimmed_or_none(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    const auto trimmed = base::trim_unicode_whitespace(*text);
    if (trimmed.empty()) return std::nullopt;
    return std::string(trimmed);
}

std::string join(const std::vector<std::string>& items) {
    std::string out;
    for (const auto& item : items) {
        if (!out.empty()) out += ",";
        out += item;
    }
    return out;
}

bool ascii_equal_ignoring_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

constexpr std::array<std::string_view, 5> kEfforts = {"low", "medium", "high", "xhigh", "max"};
// Commands a Claude run may only use when the user allowed them by name.
constexpr std::array<std::string_view, 7> kGuardedCommands = {"mkdir", "touch", "rm", "rmdir", "mv", "cp", "sed"};

constexpr std::array<std::string_view, 9> kTeamDisabledFirst = {
    "apps", "plugins", "remote_plugin", "browser_use", "browser_use_external", "in_app_browser", "computer_use",
    "memories", "skill_search"};
constexpr std::array<std::string_view, 19> kTeamDisabledSecond = {
    "multi_agent", "goals", "image_generation", "browser_annotation_api", "browser_use_full_cdp_access",
    "code_mode_host", "realtime_conversation", "skill_mcp_dependency_install", "tool_suggest", "plugin_sharing",
    "worktrees", "workspace_dependencies", "daemon_auto_start", "guardian_approval", "hooks", "in_app_chat",
    "in_app_dictation", "in_app_local_automation", "in_app_voice"};

// What keeps a Codex team agent to the run's own servers, skills and rules.
std::vector<std::string> codex_team_lockdown() {
    std::vector<std::string> out = {"--ignore-user-config", "--ignore-rules",
                                    "-c", "mcp_servers={}",
                                    "-c", "skills.include_instructions=false",
                                    "-c", "skills.bundled.enabled=false"};
    for (auto feature : kTeamDisabledFirst) out.insert(out.end(), {"--disable", std::string(feature)});
    out.insert(out.end(), {"-c", "web_search=\"disabled\""});
    for (auto feature : kTeamDisabledSecond) out.insert(out.end(), {"--disable", std::string(feature)});
    out.insert(out.end(), {"-c", "approval_policy=\"never\"", "-c", "project_doc_max_bytes=0"});
    return out;
}

struct Checked {
    std::optional<std::string> model;
    std::optional<std::string> effort;
    std::optional<std::string> session;
    TerminalLevel terminal = TerminalLevel::None;
    bool team = false;
    bool claude_team = false;
    bool bash_allowed = false;
    std::vector<std::string> commands;
};

Result<Checked> check_request(const RunRequest& request) {
    Checked out;
    out.model = trimmed_or_none(request.model);
    if (out.model && !is_valid_model_name(*out.model))
        return std::unexpected(base::AppError("AGENTS_MODEL_INVALID", fmt::format("Nombre de modelo inválido: {}", *out.model))
                                   .param("modelo", *out.model));
    out.effort = trimmed_or_none(request.effort);
    if (out.effort && std::find(kEfforts.begin(), kEfforts.end(), *out.effort) == kEfforts.end())
        return std::unexpected(base::AppError("AGENTS_EFFORT_INVALID", fmt::format("Nivel de esfuerzo inválido: {}", *out.effort))
                                   .param("nivel", *out.effort));
    out.session = trimmed_or_none(request.resume);
    if (out.session && !is_valid_session_id(*out.session))
        return std::unexpected(base::AppError("AGENTS_SESSION_ID_INVALID", fmt::format("Id de sesión inválido: {}", *out.session))
                                   .param("sesion", *out.session));
    out.terminal = TRY(parse_terminal_level(request.terminal ? std::optional<std::string_view>(*request.terminal)
                                                             : std::nullopt));
    out.team = request.team.has_value();
    out.claude_team = request.agent == AgentKind::Claude && out.team;
    const bool kind_has_bash = request.agent == AgentKind::Claude || request.agent == AgentKind::Codex;
    const bool team_lacks_rights = out.claude_team && (!request.allow_edits || !request.team->read);
    out.bash_allowed = out.terminal != TerminalLevel::None && kind_has_bash && !team_lacks_rights;
    if (out.bash_allowed) out.commands = TRY(check_allowed_commands(request.allowed_commands));
    return out;
}

std::vector<std::string> claude_allowed_tools(const Checked& checked, const McpRunConfig* config) {
    std::vector<std::string> tools;
    if (checked.bash_allowed && !checked.commands.empty()) {
        std::vector<std::string> bash;
        for (const auto& command : checked.commands) bash.push_back("Bash(" + command + " *)");
        tools.push_back(join(bash));
    }
    if (config && config->graph) tools.push_back("mcp__graphify");
    if (config) {
        for (const auto& server : config->servers) {
            if (server.tools.empty()) {
                tools.push_back("mcp__" + server.name);
            } else {
                for (const auto& tool : server.tools) tools.push_back("mcp__" + server.name + "__" + tool);
            }
        }
    }
    return tools;
}

std::vector<std::string> claude_forbidden_tools(const Checked& checked) {
    std::vector<std::string> tools;
    if (!checked.team) {
        tools.push_back("PowerShell");
        if (!checked.bash_allowed) {
            tools.push_back("Bash");
            return tools;
        }
    }
    if (!checked.bash_allowed) return tools;
    for (auto guarded : kGuardedCommands) {
        const bool allowed = std::any_of(checked.commands.begin(), checked.commands.end(),
                                         [&](const std::string& c) { return ascii_equal_ignoring_case(c, guarded); });
        if (allowed) continue;
        tools.push_back("Bash(" + std::string(guarded) + ")");
        tools.push_back("Bash(" + std::string(guarded) + " *)");
    }
    return tools;
}

std::vector<std::string> claude_args(const RunRequest& request, const Checked& checked, const McpRunConfig* config,
                                     const AgentArgsPaths& paths) {
    std::vector<std::string> args = {"-p", "--output-format", "stream-json", "--verbose", "--setting-sources", "user"};
    if (request.allow_edits) args.insert(args.end(), {"--permission-mode", "acceptEdits"});
    else if (checked.team) args.insert(args.end(), {"--permission-mode", "default"});
    if (checked.claude_team) {
        std::vector<std::string> tool_set;
        if (request.team->read) tool_set.insert(tool_set.end(), {"Read", "Glob", "Grep"});
        if (request.allow_edits) tool_set.insert(tool_set.end(), {"Edit", "Write", "NotebookEdit"});
        if (checked.bash_allowed) tool_set.push_back("Bash");
        args.insert(args.end(), {"--tools", join(tool_set), "--strict-mcp-config", "--disable-slash-commands"});
        const auto settings = paths.team_settings
                                  ? *paths.team_settings
                                  : std::filesystem::temp_directory_path() / team_settings_file_name(request.run_id);
        args.insert(args.end(), {"--settings", settings.string()});
    }
    if (config && config->config_path) args.insert(args.end(), {"--mcp-config", *config->config_path});
    if (paths.workspace) args.insert(args.end(), {"--add-dir", paths.workspace->string()});
    if (auto allowed = claude_allowed_tools(checked, config); !allowed.empty())
        args.insert(args.end(), {"--allowedTools", join(allowed)});
    if (auto forbidden = claude_forbidden_tools(checked); !forbidden.empty())
        args.insert(args.end(), {"--disallowedTools", join(forbidden)});
    if (checked.model) args.insert(args.end(), {"--model", *checked.model});
    if (checked.effort) args.insert(args.end(), {"--effort", *checked.effort});
    if (checked.session) args.insert(args.end(), {"--resume", *checked.session});
    return args;
}

std::string codex_sandbox(const RunRequest& request, const Checked& checked) {
    if (checked.team && !request.allow_edits) return "read-only";
    if (checked.terminal == TerminalLevel::Network) return "danger-full-access";
    if (request.allow_edits) return "workspace-write";
    return "read-only";
}

std::vector<std::string> codex_args(const RunRequest& request, const Checked& checked, const McpRunConfig* config) {
    const auto sandbox = codex_sandbox(request, checked);
    std::vector<std::string> args;
    if (checked.session) {
        args = {"exec", "resume", "--skip-git-repo-check", "--json", "-c", "sandbox_mode=\"" + sandbox + "\""};
    } else {
        args = {"exec", "--skip-git-repo-check", "--color", "never", "--json", "-s", sandbox};
    }
    if (checked.team) {
        auto lockdown = codex_team_lockdown();
        args.insert(args.end(), lockdown.begin(), lockdown.end());
    } else {
        // `codex exec` rejects every approval request at once (it asks no
        // one); said as a setting, Codex 0.177 no longer warns on each run
        // that the thread would ask a human.
        args.insert(args.end(), {"-c", "approval_policy=\"never\""});
    }
    if (config) {
        if (config->graph) {
            const auto& [program, map] = *config->graph;
            auto unsafe = [](const std::string& text) { return text.find_first_of("'\n") != std::string::npos; };
            if (!unsafe(program) && !unsafe(map))
                args.insert(args.end(), {"-c", "mcp_servers.graphify.command='" + program + "'", "-c",
                                         "mcp_servers.graphify.args=['" + map + "']", "-c",
                                         "mcp_servers.graphify.default_tools_approval_mode=\"approve\""});
        }
        args.insert(args.end(), config->args.begin(), config->args.end());
    }
    if (sandbox != "danger-full-access") args.insert(args.end(), {"-c", "windows.sandbox=unelevated"});
    if (checked.model) args.insert(args.end(), {"-m", *checked.model});
    if (checked.effort) args.insert(args.end(), {"-c", "model_reasoning_effort=" + *checked.effort});
    if (checked.session) args.push_back(*checked.session);
    args.push_back("-");
    return args;
}

std::vector<std::string> antigravity_args(const RunRequest& request, const Checked& checked,
                                          const AgentArgsPaths& paths) {
    std::vector<std::string> args = {"--input-format", "stream-json", "--output-format", "stream-json", "--print="};
    if (checked.team) args.push_back("--disable-slash-commands");
    if (request.allow_edits) args.insert(args.end(), {"--mode", "accept-edits"});
    if (paths.workspace) args.insert(args.end(), {"--add-dir", paths.workspace->string()});
    const auto [model, effort] = antigravity_model_effort(checked.model, checked.effort);
    if (model) args.insert(args.end(), {"--model", *model});
    if (effort) args.insert(args.end(), {"--effort", *effort});
    if (checked.session) args.insert(args.end(), {"--conversation", *checked.session});
    return args;
}

}  // namespace

std::string team_settings_file_name(std::string_view run_id) {
    std::string name = "savrun-settings-";
    for (char c : run_id)
        if (is_ascii_alnum(c) || c == '-') name += c;
    return name + ".json";
}

std::pair<std::optional<std::string>, std::optional<std::string>> antigravity_model_effort(
    const std::optional<std::string>& model, const std::optional<std::string>& effort) {
    std::optional<std::string> level = effort;
    if (level && (*level == "max" || *level == "xhigh")) level = "high";
    if (!level) return {model, std::nullopt};
    if (!model) return {std::nullopt, level};
    if (model->starts_with("claude-")) return {model, std::nullopt};
    std::string cut = *model;
    for (std::string_view suffix : {"-low", "-medium", "-high"}) {
        if (cut.ends_with(suffix)) {
            cut.resize(cut.size() - suffix.size());
            break;
        }
    }
    return {cut, level};
}

Result<std::vector<std::string>> build_agent_args(const RunRequest& request, const McpRunConfig* config,
                                                  const AgentArgsPaths& paths) {
    const auto checked = TRY(check_request(request));
    switch (request.agent) {
        case AgentKind::Claude: return claude_args(request, checked, config, paths);
        case AgentKind::Codex: return codex_args(request, checked, config);
        case AgentKind::Antigravity: return antigravity_args(request, checked, paths);
        default: return std::vector<std::string>{};
    }
}

}  // namespace savrun::agents
