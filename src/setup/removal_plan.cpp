#include "setup/removal_plan.h"

#include <cstdlib>

#include "acp/acp.h"
#include "base/text.h"
#include "base/utf8.h"
#include "core/agent_secrets.h"
#include "core/keyring_entry.h"
#include "core/profiles.h"
#include "core/provider_spec.h"
#include "platform/paths.h"
#include "setup/agent_builds.h"
#include "setup/agent_builds_internal.h"
#include "setup/agent_cli.h"
#include "setup/install_cli.h"
#include "setup/install_cli_internal.h"

namespace savrun::setup {

namespace {

using core::AgentKind;
using Json = nlohmann::ordered_json;

std::optional<fs::path> env_path(const char* name) {
    const char* value = std::getenv(name);
    if (!value || !*value || base::utf8_error(value)) return std::nullopt;
    fs::path path(value);
    if (!path.is_absolute()) return std::nullopt;
    return path;
}

// Whole components, each compared exactly.
bool starts_with(const fs::path& path, const fs::path& folder) {
    auto p = path.begin();
    for (const auto& part : folder) {
        if (part.empty()) continue;  // a trailing separator
        if (p == path.end() || *p != part) return false;
        ++p;
    }
    return true;
}

std::vector<std::string> lower_components(const fs::path& path) {
    std::vector<std::string> out;
    for (const auto& part : path) out.push_back(base::ascii_lower(part.string()));
    return out;
}

bool has_component(const std::vector<std::string>& parts, std::string_view name) {
    for (const auto& part : parts)
        if (part == name) return true;
    return false;
}

bool is_folder(const fs::path& path) {
    std::error_code ec;
    return fs::is_directory(path, ec);
}

// The prefix npm installed into: the folder above "lib/node_modules" in the
// program's resolved path. None without that layout, which is then not
// ours to guess.
std::optional<fs::path> npm_prefix(const fs::path& resolved) {
    fs::path prefix;
    std::string previous;
    for (const auto& part : resolved) {
        const auto lower = base::ascii_lower(part.string());
        if (lower == "node_modules" && previous == "lib") return prefix.parent_path();
        prefix /= part;
        previous = lower;
    }
    return std::nullopt;
}

// A program inside an npm tree: its uninstall, or a manual removal when the
// tree is not laid out as npm's global prefix.
void npm_or_manual(RemovalPlan& plan, std::string_view package, const fs::path& found, const fs::path& resolved) {
    if (auto prefix = npm_prefix(resolved))
        plan.actions.push_back({RemovalAction::Kind::Npm, std::string(package), *prefix});
    else
        plan.manual = found;
}

void program_steps(RemovalPlan& plan, AgentKind agent, const fs::path& found, const RemovalEnv& env) {
    std::error_code ec;
    auto resolved = fs::canonical(found, ec);
    if (ec) resolved = found;
    const auto parts = lower_components(resolved);
    const bool in_npm_tree = has_component(parts, "node_modules") || has_component(parts, "npm");
    const bool on_local_bin = env.user_profile && starts_with(found, *env.user_profile / ".local" / "bin");
    const auto under_local = [&](const fs::path& relative) {
        return env.local_app_data && starts_with(found, *env.local_app_data / relative);
    };
    using Kind = RemovalAction::Kind;
    switch (agent) {
        case AgentKind::Claude:
            if (in_npm_tree) {
                npm_or_manual(plan, *cli_npm_package(agent), found, resolved);
            } else if (on_local_bin) {
                plan.actions.push_back({Kind::File, {}, found});
                plan.actions.push_back({Kind::Dir, {}, *env.user_profile / ".local" / "share" / "claude"});
            } else {
                plan.manual = found;
            }
            return;
        case AgentKind::Codex:
            if (has_component(parts, "winget"))
                plan.actions.push_back({Kind::Winget, "OpenAI.Codex", {}});
            else if (in_npm_tree)
                npm_or_manual(plan, *cli_npm_package(agent), found, resolved);
            else if (on_local_bin)
                plan.actions.push_back({Kind::File, {}, found});
            else
                plan.manual = found;
            return;
        case AgentKind::Antigravity:
            if (under_local("agy"))
                plan.actions.push_back({Kind::Dir, {}, *env.local_app_data / "agy"});
            else if (on_local_bin)
                plan.actions.push_back({Kind::File, {}, found});
            else
                plan.manual = found;
            return;
        case AgentKind::Ollama:
            if (env.local_app_data && starts_with(found, ollama_install_dir(*env.local_app_data))) {
                for (auto program : kOllamaPrograms) plan.actions.push_back({Kind::Kill, std::string(program), {}});
                plan.actions.push_back({Kind::Winget, "Ollama.Ollama", {}});
            } else {
                plan.manual = found;
            }
            return;
        case AgentKind::Kimi:
        case AgentKind::Grok: plan.manual = found; return;
        default: return;
    }
}

// The folder under "acp-agentes" that holds every version of a downloaded
// build, when it is there.
void build_folder_step(RemovalPlan& plan, const Result<fs::path>& version_dir) {
    if (!version_dir) return;
    const auto folder = version_dir->parent_path();
    if (is_folder(folder)) plan.actions.push_back({RemovalAction::Kind::Dir, {}, folder});
}

void savrun_items(RemovalPlan& plan, AgentKind agent, const core::Identity& identity) {
    if (agent == AgentKind::Antigravity) {
        if (acp::agy_acp_token_present(identity.user_id)) plan.savrun_items.push_back({"session", std::nullopt});
        return;
    }
    for (const auto& name : core::api_key_env_names(agent)) {
        if (core::read_secret(identity.user_id, core::kAgentSecretsNamespace, name)) {
            plan.savrun_items.push_back({"key", std::nullopt});
            break;
        }
    }
    if (auto name = removal_profile_name(agent)) {
        if (auto dir = core::profile_dir(identity, *name); dir && is_folder(*dir))
            plan.savrun_items.push_back({"profile", display_path(*dir)});
    }
}

bool is_installed(AgentKind agent, const std::optional<fs::path>& found) {
    if (!found) return false;
    // The npm adapters' program is npx, which says nothing about the agent.
    const auto* spec = core::provider_spec(agent);
    return !spec || !spec->npm_package();
}

}  // namespace

std::optional<Json> RemovalAction::to_plan_item() const {
    const auto item = [](std::string_view kind, std::string path) {
        Json out = Json::object();
        out["kind"] = std::string(kind);
        out["path"] = std::move(path);
        return out;
    };
    switch (kind) {
        case Kind::Winget: return item("winget", name);
        case Kind::Npm: return item("npm", name);
        case Kind::File: return item("file", display_path(path));
        case Kind::Dir: return item("dir", display_path(path));
        case Kind::Kill: return std::nullopt;
    }
    return std::nullopt;
}

Json RemovalPlanItem::to_json() const {
    Json out = Json::object();
    out["kind"] = kind;
    out["path"] = path ? Json(*path) : Json(nullptr);
    return out;
}

RemovalEnv RemovalEnv::from_process() {
    RemovalEnv env;
    env.user_profile = env_path("USERPROFILE");
    if (!env.user_profile) env.user_profile = platform::home_dir();
    env.local_app_data = env_path("LOCALAPPDATA");
    if (!env.local_app_data) env.local_app_data = env_path("XDG_DATA_HOME");
    if (!env.local_app_data && env.user_profile) env.local_app_data = *env.user_profile / ".local" / "share";
    return env;
}

fs::path ollama_install_dir(const fs::path& local_app_data) { return local_app_data / "Programs" / "Ollama"; }

std::optional<std::string_view> removal_profile_name(AgentKind agent) {
    switch (agent) {
        case AgentKind::Antigravity:
        case AgentKind::Ollama: return std::nullopt;
        case AgentKind::Qwen:
        case AgentKind::Deepagents:
        case AgentKind::Vibe:
        case AgentKind::Opencode: return core::provider_spec(agent)->id;
        default: return core::agent_name(agent);
    }
}

std::string display_path(const fs::path& path) { return base::utf8_lossy(path.string()); }

RemovalPlan build_removal_plan(AgentKind agent, const core::Identity& identity, const RemovalEnv& env) {
    RemovalPlan plan;
    switch (agent) {
        case AgentKind::Muse: build_folder_step(plan, acp::muse_install_dir()); break;
        case AgentKind::Qwen:
        case AgentKind::Deepagents:
        case AgentKind::Vibe:
        case AgentKind::Opencode:
            // npx runs the npm adapters: nothing of theirs is installed here.
            if (const auto* spec = core::provider_spec(agent); spec && !spec->npm_package())
                build_folder_step(plan, acp_agent_dir(*spec));
            break;
        default:
            if (auto found = find_agent_cli(agent)) program_steps(plan, agent, *found, env);
            break;
    }
    if (agent == AgentKind::Antigravity) {
        // A link in its place is not the server's folder.
        if (auto data = acp::agy_acp_dir()) {
            const auto server = *data / "servidor";
            std::error_code ec;
            if (fs::is_directory(fs::symlink_status(server, ec)))
                plan.actions.push_back({RemovalAction::Kind::Dir, {}, server});
        }
    }
    savrun_items(plan, agent, identity);
    return plan;
}

Result<Json> agent_remove_plan(AgentKind agent, const std::optional<core::Identity>& identity) {
    const auto account = TRY(core::require_identity(identity));
    const bool installed = is_installed(agent, find_agent_cli(agent));
    const auto plan = build_removal_plan(agent, account, RemovalEnv::from_process());
    TRY(core::require_identity(account));

    Json answer = Json::object();
    answer["savrun"] = Json::array();
    for (const auto& item : plan.savrun_items) answer["savrun"].push_back(item.to_json());
    answer["uninstall"] = Json::array();
    for (const auto& action : plan.actions)
        if (auto item = action.to_plan_item()) answer["uninstall"].push_back(std::move(*item));
    answer["manual"] = plan.manual ? Json(display_path(*plan.manual)) : Json(nullptr);
    answer["installed"] = installed;
    return answer;
}

}  // namespace savrun::setup
