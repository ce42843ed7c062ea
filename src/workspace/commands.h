// Project-side commands of the front end.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "core/identity.h"
#include "workspace/git_commit.h"

namespace savrun::workspace {

// The account's chat folder (data folder, "chats", user id), created when
// missing; its path as text. The same for both backends.
TextResult<nlohmann::ordered_json> chat_dir(const std::optional<core::Identity>& identity);

// The git commands. Each checks the account before its work and again after
// it (a change meanwhile answers IDENTITY_CHANGED, whatever the work did)
// and does the work as one job on the blocking pool.

// {"repo","branch","main","changed"} of the project folder.
Result<nlohmann::ordered_json> git_info(const std::string& dir, const std::optional<core::Identity>& identity);
// Switches to the branch named from the typed text; answers its name.
Result<nlohmann::ordered_json> git_switch(const std::string& dir, const std::string& name,
                                          const std::optional<core::Identity>& identity);
// The project photo's text.
Result<nlohmann::ordered_json> git_snapshot(const std::string& dir, const std::optional<core::Identity>& identity);
// The "A/M/D path" changes since the photo `tree`.
Result<nlohmann::ordered_json> git_changes(const std::string& dir, const std::string& tree,
                                           const std::optional<core::Identity>& identity);
// Commits the files (all of the work tree when none) through a private
// index; the short hash, or null when there was nothing to commit.
Result<nlohmann::ordered_json> git_commit(const std::string& dir, const std::string& message,
                                          const std::optional<std::vector<std::string>>& files,
                                          const std::optional<core::Identity>& identity,
                                          const CommitSeam& seam = {});

}  // namespace savrun::workspace
