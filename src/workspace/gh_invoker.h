// The plumbing of the pull-request commands: git and the GitHub CLI found
// only in their install folders (never along PATH, never inside the
// project), the PATH they get, gh run non-interactively for the account
// with a 10-second limit, and the GitHub repository named by origin's URL.
// Blocking; nothing here keeps state.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "core/identity.h"

namespace savrun::workspace {

inline constexpr std::string_view kGithubHost = "github.com";
inline constexpr std::uint64_t kGhDeadlineSeconds = 10;

// A folder a program may be installed in, accepted only when the folder and
// the program are owned by `owner` and writable by nobody else.
struct InstallFolder {
    std::string path;
    std::uint32_t owner = 0;
};

// The folders searched for each program, in order.
struct ToolPlaces {
    std::vector<InstallFolder> git;
    std::vector<InstallFolder> gh;
};

// /usr/local/bin then /usr/bin (root's) for both; for gh then
// HOME/.local/bin, owned by the user.
ToolPlaces default_tool_places();

// The canonical path of `program` in the first folder that passes the
// checks; never a program within `project` (canonical).
std::optional<std::filesystem::path> find_known_program(std::string_view program,
                                                        const std::vector<InstallFolder>& folders,
                                                        const std::filesystem::path& project);

// `path` is `folder` or lies below it, compared component by component,
// ASCII letters without regard to case.
bool path_within(const std::filesystem::path& path, const std::filesystem::path& folder);

// git's folder, /usr/bin and /bin joined with ":"; a folder holding ":"
// cannot be joined (PR_QUERY_FAILED).
Result<std::string> tool_path_value(const std::filesystem::path& git);

struct GhContext {
    std::string path_value;
    std::optional<std::filesystem::path> gh;
    core::Identity identity;
};

struct GhOutput {
    std::string out;
    std::uint32_t exit_code = 0;
};

// gh with a cleared environment (the allowed variables, XDG_CONFIG_HOME when
// the application has one, PATH, GH_HOST, no prompts, pager, colours or
// update notices; GH_REPO when given), no standard input, 10 seconds, for
// the context's account. Any failure to run it is PR_QUERY_FAILED; any exit
// code is an answer.
Result<GhOutput> run_gh(const GhContext& context, const std::vector<std::string>& args,
                        const std::optional<std::string>& repo = std::nullopt);

// "owner/name" of a GitHub origin URL (https, ssh:// or scp form), none for
// anything else.
std::optional<std::string> github_repo_of(std::string_view origin);

// PR_QUERY_FAILED "No se pudo comprobar el estado del PR".
base::AppError pr_query_failed();

}  // namespace savrun::workspace
