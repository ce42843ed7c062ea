#include "workspace/gh_invoker.h"

#include "base/text.h"
#include "core/child_env.h"
#include "core/cli_runner.h"
#include "core/command.h"
#include "platform/folder_tree.h"
#include "platform/paths.h"

namespace savrun::workspace {

namespace fs = std::filesystem;

namespace {

// Nobody but the owner may change it.
bool owned_and_closed(const std::string& path, std::uint32_t owner, platform::NodeKind kind) {
    const auto info = platform::owner_info_by_path(path);
    return info && info->kind == kind && info->owner == owner && (info->permissions & 022) == 0;
}

bool plain_relative(const fs::path& relative) {
    if (relative.empty() || relative.has_root_path()) return false;
    for (const auto& part : relative)
        if (part == "." || part == ".." || part.empty()) return false;
    return true;
}

bool plain_name(std::string_view part) {
    if (part.empty() || part == "." || part == "..") return false;
    for (char c : part) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                        c == '.' || c == '_';
        if (!ok) return false;
    }
    return true;
}

}  // namespace

base::AppError pr_query_failed() { return base::AppError("PR_QUERY_FAILED", "No se pudo comprobar el estado del PR"); }

ToolPlaces default_tool_places() {
    ToolPlaces places;
    for (const char* folder : {"/usr/local/bin", "/usr/bin"}) {
        places.git.push_back({folder, 0});
        places.gh.push_back({folder, 0});
    }
    if (const auto home = platform::home_dir())
        places.gh.push_back({(*home / ".local" / "bin").string(), platform::own_user_id()});
    return places;
}

std::optional<fs::path> find_known_program(std::string_view program, const std::vector<InstallFolder>& folders,
                                           const fs::path& project) {
    const fs::path relative{std::string(program)};
    for (const auto& folder : folders) {
        if (!fs::path(folder.path).is_absolute() || !plain_relative(relative)) continue;
        const auto base = platform::canonical_path(folder.path);
        if (!base) continue;
        if (!owned_and_closed(*base, folder.owner, platform::NodeKind::folder)) continue;
        const auto file = platform::canonical_path((fs::path(*base) / relative).string());
        if (!file) continue;
        if (!owned_and_closed(*file, folder.owner, platform::NodeKind::regular_file)) continue;
        const fs::path found(*file);
        if (!found.is_absolute() || !path_within(found, *base) || path_within(found, project)) continue;
        return found;
    }
    return std::nullopt;
}

bool path_within(const fs::path& path, const fs::path& folder) {
    auto at = path.begin();
    for (const auto& part : folder) {
        if (part.empty()) continue;  // a trailing separator
        while (at != path.end() && at->empty()) ++at;
        if (at == path.end()) return false;
        if (!base::ascii_iequals(at->string(), part.string())) return false;
        ++at;
    }
    return true;
}

Result<std::string> tool_path_value(const fs::path& git) {
    const auto folder = git.parent_path();
    if (folder.empty() || !git.has_filename()) return std::unexpected(pr_query_failed());
    std::string value;
    for (const auto& entry : {folder.string(), std::string("/usr/bin"), std::string("/bin")}) {
        if (entry.find(':') != std::string::npos) return std::unexpected(pr_query_failed());
        value += (value.empty() ? "" : ":") + entry;
    }
    return value;
}

Result<GhOutput> run_gh(const GhContext& context, const std::vector<std::string>& args,
                        const std::optional<std::string>& repo) {
    if (!context.gh) return std::unexpected(pr_query_failed());
    core::Command command(*context.gh);
    core::apply_child_env(command);
    command.current_dir(context.gh->parent_path());
    if (const auto xdg = platform::xdg_config_home_value()) command.env("XDG_CONFIG_HOME", *xdg);
    command.env("PATH", context.path_value);
    command.env("GH_HOST", kGithubHost);
    command.env("GH_PROMPT_DISABLED", "1");
    command.env("GH_NO_UPDATE_NOTIFIER", "1");
    command.env("GH_NO_EXTENSION_UPDATE_NOTIFIER", "1");
    command.env("GH_PAGER", "");
    command.env("GIT_TERMINAL_PROMPT", "0");
    command.env("NO_COLOR", "1");
    command.stdin_mode(platform::StdioMode::Null);
    if (repo) command.env("GH_REPO", *repo);
    for (const auto& arg : args) command.arg(arg);
    auto output = core::run_cli_with_deadline(context.identity, std::move(command), kGhDeadlineSeconds, false);
    if (!output) return std::unexpected(pr_query_failed());
    return GhOutput{std::move(output->out), output->status};
}

std::optional<std::string> github_repo_of(std::string_view origin) {
    const std::string host(kGithubHost);
    std::string_view rest;
    bool matched = false;
    for (const auto& prefix : {"https://" + host + "/", "ssh://git@" + host + "/", "git@" + host + ":"}) {
        if (origin.starts_with(prefix)) {
            rest = origin.substr(prefix.size());
            matched = true;
            break;
        }
    }
    if (!matched) return std::nullopt;
    if (rest.size() >= 4 && rest.ends_with(".git")) rest.remove_suffix(4);
    const auto slash = rest.find('/');
    if (slash == std::string_view::npos) return std::nullopt;
    const auto owner = rest.substr(0, slash);
    const auto name = rest.substr(slash + 1);
    if (!plain_name(owner) || !plain_name(name)) return std::nullopt;
    return std::string(owner) + "/" + std::string(name);
}

}  // namespace savrun::workspace
