// Project-side commands of the front end.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "core/command_row.h"
#include "core/identity.h"
#include "workspace/execution_gate.h"
#include "workspace/gh_invoker.h"
#include "workspace/git_commit.h"
#include "workspace/project_files.h"
#include "workspace/workspace.h"

namespace savrun::workspace {

// The account's chat folder (data folder, "chats", user id), created when
// missing; its path as text. The same for both backends.
Result<nlohmann::ordered_json> chat_dir(const std::optional<core::Identity>& identity);
// A user id that may name a chat folder: not empty, ASCII letters, digits
// and "-" only; otherwise WORKSPACE_ACCOUNT_INVALID.
Result<void> check_chat_user_id(std::string_view user_id);

// The git commands. Each checks the account before its work and again after
// it (a change meanwhile answers IDENTITY_CHANGED, whatever the work did)
// and does the work as one job on the blocking pool.

// {"repo","branch","main","changed","head"} of the project folder; "head" is
// HEAD's commit id (null without a repository).
Result<nlohmann::ordered_json> git_info(const std::string& dir, const std::optional<core::Identity>& identity);
// Switches to the branch named from the typed text; answers its name.
Result<nlohmann::ordered_json> git_switch(const std::string& dir, const std::string& name,
                                          const std::optional<core::Identity>& identity);
// The project photo's text.
Result<nlohmann::ordered_json> git_snapshot(const std::string& dir, const std::optional<core::Identity>& identity);
// The "A/M/D path" changes since the photo `tree`. With `digests` on, the
// answer is {"changes": those lines, "digests": {path: fingerprint}} with
// the new photo's fingerprint of every added or changed path, so that a
// caller can tell later whether a file still is as the run left it.
Result<nlohmann::ordered_json> git_changes(const std::string& dir, const std::string& tree,
                                           const std::optional<core::Identity>& identity,
                                           const std::optional<bool>& digests = std::nullopt);
// Commits the files (all of the work tree when none) through a private
// index; the short hash, or null when there was nothing to commit.
Result<nlohmann::ordered_json> git_commit(const std::string& dir, const std::string& message,
                                          const std::optional<std::vector<std::string>>& files,
                                          const std::optional<core::Identity>& identity,
                                          const CommitSeam& seam = {});

// State and line counts of up to 100 paths against HEAD, or against the
// commit `base` (a full commit id) when given: an array of
// {"path","state","added","removed","binary","tooBig"}.
Result<nlohmann::ordered_json> git_diff_stats(const std::string& dir, const std::vector<std::string>& paths,
                                              const std::optional<core::Identity>& identity,
                                              const std::optional<std::string>& base_commit = std::nullopt);
// The same for one path, with "truncated" and its unified diff "text" (at
// most 256 KiB, cut before a line feed).
Result<nlohmann::ordered_json> git_diff_file(const std::string& dir, const std::string& path,
                                             const std::optional<core::Identity>& identity,
                                             const std::optional<std::string>& base_commit = std::nullopt);

// The pull-request state of the project folder (gh's readiness, branch,
// base, commits ahead, push state, open pull request, suggestions).
Result<nlohmann::ordered_json> pr_status(const std::string& dir, const std::optional<core::Identity>& identity,
                                         const ToolPlaces& places = default_tool_places());
// Pushes the branch and opens its pull request; answers its address (or
// the address of the one already open). One creation at a time.
Result<nlohmann::ordered_json> pr_create(PrCreateLock& lock, const std::string& dir, const std::string& title,
                                         const std::string& body, const std::string& base, bool draft,
                                         const std::optional<core::Identity>& identity,
                                         const ToolPlaces& places = default_tool_places());

inline constexpr std::size_t kDiffTextLimit = 262'144;
// The diff text as the window gets it: at most kDiffTextLimit bytes, cut
// before the last line feed within them (or at the limit without one), then
// decoded with invalid sequences replaced. `cut` tells whether it was cut.
std::string diff_text_for_window(std::string_view bytes, bool& cut);

// The rows of this subsystem's commands, for the shell's table.
core::rows::CommandRows command_rows(const core::rows::StateRegistry& states);

}  // namespace savrun::workspace
