// Every git process the application starts for a project folder.
//
// The project folder is not trusted: its repository may carry hooks, a
// file-system monitor, a pager, credential programs or filters that make git
// run commands. So every call points core.hooksPath at an empty folder of the
// handle's own, turns off the monitor, the pager, prompts and lazy fetching,
// and a repository whose local configuration can make git run a command is
// refused before any other call. Only the top level of a work tree opens: a
// project folder inside somebody else's repository is no repository here.
//
// Everything here blocks; callers run it on the blocking pool. A handle
// belongs to one caller; its git runs only read it, so they may run on
// several threads at once while the caller holds it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "core/command.h"
#include "core/identity.h"
#include "platform/unique_fd.h"

namespace savrun::workspace {

// The account-bound way of running git (pull-request code): every call goes
// through the deadline runner for `identity`, with this program and PATH.
struct GitRunContext {
    core::Identity identity;
    std::filesystem::path git;
    std::string path_value;
};

struct GitOutput {
    std::string out;  // standard output bytes
    std::string err;  // standard error bytes
    std::uint32_t status = 0;
};

inline constexpr std::string_view kHooklessPrefix = "savrun-sin-hooks-";
inline constexpr std::uint64_t kGitDeadlineSeconds = 10;

class GitRepo;

// What the opening asks git besides the top level. With `head_commit` the
// same git run also tells whether HEAD names a commit (`head_has_commit`).
// With `head_commit` or `listing_at_once` the configuration is listed for
// the screening at the same time as the top level, not after it.
//
// A plain `head_commit` opening (no run context) that found the folder to be
// a top level whose configuration passed the screening and whose HEAD named
// a commit is kept: a later such opening of the same folder starts no git
// while the entries those answers came from are unchanged (the canonical
// folder, the folder, `.git`, `.git/config` and `.git/config.worktree`:
// device, inode, size, permissions, owner, modification and change time;
// `.git` must be a folder). Such a handle says `from_kept_opening`; when its
// git runs fail, the caller forgets the folder and opens it afresh, which a
// HEAD that no longer names a commit needs (a ref removed leaves `.git`
// as it was).
enum class OpenAsk { top_level, listing_at_once, head_commit };

// The folder as a repository handle; none when it is not the top level of a
// work tree (or git cannot tell). Errors: GIT_PROJECT_DIR_MISSING (no such
// folder; nothing created), GIT_HOOKS_DIR_FAILED, and the screening's refusal.
Result<std::optional<GitRepo>> open_git_repo(std::string_view folder, std::optional<GitRunContext> context = {},
                                             OpenAsk ask = OpenAsk::top_level);
// Drops what the openings kept of the folder, as the caller gave it.
void forget_kept_opening(std::string_view folder);

class GitRepo {
public:
    GitRepo(GitRepo&& other) noexcept;
    GitRepo& operator=(GitRepo&& other) noexcept;
    GitRepo(const GitRepo&) = delete;
    GitRepo& operator=(const GitRepo&) = delete;
    ~GitRepo() { close(); }

    // The project folder exactly as the caller gave it.
    const std::string& folder() const { return folder_; }
    // The empty folder core.hooksPath points at.
    const std::string& hooks_dir() const { return hooks_dir_; }
    const std::optional<GitRunContext>& run_context() const { return run_context_; }
    // Whether HEAD named a commit when the handle was opened; none unless
    // the opening was asked.
    std::optional<bool> head_has_commit() const { return head_has_commit_; }
    // Whether the opening took what an earlier one found (no git ran).
    bool from_kept_opening() const { return from_kept_opening_; }

    // Removes the hook-less folder with anything in it; failures are
    // ignored. A second call does nothing.
    void close();

private:
    friend Result<std::optional<GitRepo>> open_git_repo(std::string_view, std::optional<GitRunContext>, OpenAsk);
    GitRepo(std::string folder, std::optional<GitRunContext> context, platform::UniqueFd temp, std::string hooks_name,
            std::string hooks_dir);

    std::string folder_;
    std::optional<GitRunContext> run_context_;
    platform::UniqueFd temp_;  // the temporary folder that holds the hook-less one
    std::string hooks_name_;
    std::string hooks_dir_;
    std::optional<bool> head_has_commit_;
    bool from_kept_opening_ = false;
};

// The fixed part of every git call: program, child environment, working
// folder, the three git variables, no standard input and the leading
// arguments. Without a run context the program is the "git" found along the
// refreshed PATH (never in the project folder); none found is
// GIT_SPAWN_FAILED.
Result<core::Command> git_base_command(const GitRepo& repo);

// One git call. Given an index file, the child gets GIT_INDEX_FILE. Any exit
// status is a run; failing to start git is GIT_SPAWN_FAILED (plain run) or
// the deadline runner's own error (run context).
Result<GitOutput> git_run(const GitRepo& repo, const std::optional<std::string>& index_file,
                          const std::vector<std::string>& args);
// Several git calls at once, without an index file, one answer per argument
// list in the given order, as `git_run` answers each. Plain runs are all
// started and read by the calling thread; runs with a run context go one
// after another.
std::vector<Result<GitOutput>> git_run_all(const GitRepo& repo, const std::vector<std::vector<std::string>>& arg_lists);
// A run's standard output when its status is 0; any other status fails with
// the plain text of `git_failure_text`.
Result<std::string> git_output_ok(Result<GitOutput> output);
// Standard output of a run with status 0; any other status fails with the
// plain text of `git_failure_text`.
Result<std::string> git_run_ok(const GitRepo& repo, const std::optional<std::string>& index_file,
                               const std::vector<std::string>& args);
// The same as UTF-8 text (invalid sequences replaced) without its trailing
// carriage returns and line feeds.
Result<std::string> git_run_text(const GitRepo& repo, const std::optional<std::string>& index_file,
                                 const std::vector<std::string>& args);

// Refuses (GIT_DISABLED, "opciones") a repository whose local or worktree
// configuration holds a key that can make git run a command.
Result<void> screen_git_config(const GitRepo& repo);
// The refused keys of a "config --list --show-scope -z" listing, as git
// printed them, each once, in first-met order.
std::vector<std::string> refused_config_keys(std::string_view listing);

// git's first visible line of standard error without its leading "error: "
// and then "fatal: " repetitions; "git falló" when there is none.
std::string git_failure_text(std::string_view stderr_bytes);

// NUL-separated records (git's -z output), the empty ones left out.
std::vector<std::string_view> nul_records(std::string_view bytes);

// Text without its trailing carriage returns and line feeds.
std::string_view trim_line_ends(std::string_view text);

}  // namespace savrun::workspace
