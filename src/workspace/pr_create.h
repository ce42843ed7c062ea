// Publishing the current branch to origin on GitHub and opening its pull
// request with gh, the only write to a git remote the application makes.
// The repository is read, and read again before every irreversible step;
// the remote base must match the local one; configuration that could
// redirect or widen the push is refused; the body travels through a private
// temporary file. Blocking.
#pragma once

#include <optional>
#include <utility>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "core/identity.h"
#include "core/pinned_dir.h"
#include "workspace/gh_invoker.h"
#include "workspace/git_invoker.h"
#include "workspace/workspace.h"

namespace savrun::workspace {

inline constexpr std::size_t kPrTitleMaxChars = 200;
inline constexpr std::size_t kPrBodyMaxChars = 60000;
inline constexpr std::string_view kBodyDirPrefix = "savrun-pr-";

// PR_TITLE_INVALID, PR_BODY_INVALID, PR_BASE_INVALID, in that order.
Result<void> validate_pr_text(std::string_view title, std::string_view body, std::string_view base);

// What the creation relies on; two states are equal when all six are.
struct RepoState {
    std::string branch;
    std::string head;
    std::string main;
    std::string base;  // the base's commit: origin's tracking branch, else the local one
    std::string origin;
    std::string repo;  // owner/name
    friend bool operator==(const RepoState&, const RepoState&) = default;
};
Result<RepoState> read_repo_state(const GitRepo& git, std::string_view base);
// PR_GIT_CHANGED when the state cannot be read again or differs.
Result<void> recheck_repo_state(const GitRepo& git, std::string_view base, const RepoState& previous);

// "push", "-u", "origin", branch; PR_BRANCH_NAME_INVALID for an empty name,
// a leading "+" or "-", a ":" or a control character.
Result<std::vector<std::string>> branch_push_args(std::string_view branch);

// GitHub's branch `base` must point at the state's base commit.
Result<void> verify_remote_base(const GhContext& gh, const RepoState& state, std::string_view base);

// Every key of a "config --list -z" listing that starts with "http." is one
// of the harmless four.
bool local_http_keys_allowed(std::string_view listing);

// The address gh printed, when it is this repository's pull request.
Result<std::string> parse_created_pr_url(std::string_view out, std::string_view repo);

// The private folder "savrun-pr-<32 hex>" (0700) in the system's temporary
// folder holding "body.md" (0600); removed by close() or, ignoring errors,
// when dropped.
class BodyDir {
public:
    static Result<BodyDir> create(const std::string& project_dir, std::string_view body);
    BodyDir(BodyDir&& other) noexcept
        : temp_(std::move(other.temp_)),
          pinned_(std::move(other.pinned_)),
          body_(std::move(other.body_)),
          name_(std::move(other.name_)),
          folder_(std::move(other.folder_)),
          removed_(std::exchange(other.removed_, true)) {}
    BodyDir& operator=(BodyDir&&) = delete;
    ~BodyDir() { ignore_failure(close(), "a folder that cannot be removed is reported by close() when it matters"); }

    // The folder's path and the body file's.
    const std::string& folder() const { return folder_; }
    std::string file() const { return folder_ + "/body.md"; }
    Result<void> close();

private:
    BodyDir(core::PinnedDir temp, std::string name, std::string folder)
        : temp_(std::move(temp)), name_(std::move(name)), folder_(std::move(folder)) {}

    std::optional<core::PinnedDir> temp_;
    std::optional<core::PinnedDir> pinned_;
    platform::UniqueFd body_;
    std::string name_;
    std::string folder_;
    bool removed_ = false;
};

// The blocking job: one creation at a time under `lock`; the address.
Result<std::string> create_pr_task(PrCreateLock& lock, const std::string& dir, const std::string& title,
                                   const std::string& body, const std::string& base, bool draft,
                                   const core::Identity& identity, const ToolPlaces& places);

}  // namespace savrun::workspace
