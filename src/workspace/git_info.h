// What the window asks of a project's repository (is it one, with commits,
// on which branch, which is its main branch, how many changed entries) and
// the switch to a branch named from free text.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "workspace/git_invoker.h"

namespace savrun::workspace {

// The branch origin's HEAD names, else "main", else "master" when such a
// local branch exists; none otherwise. Query errors end the rule.
Result<std::optional<std::string>> main_branch(const GitRepo& repo);

// Free text turned into a safe branch name: lower case, the accented
// letters of Spanish mapped to their plain letter, runs of anything else
// collapsed into one "-" (or "/"), hyphens and slashes trimmed, at most 60
// characters. Nothing left is GIT_BRANCH_EMPTY.
Result<std::string> branch_name_from_text(std::string_view typed);

// {"repo","branch","main","changed"} of a folder; a folder that is no
// repository, or one without a commit, answers repo false. Only the opening
// can fail; later queries fall back to null or 0. Blocking.
Result<nlohmann::ordered_json> read_repo_info(std::string_view dir);

// Switches the repository at `dir` to the branch named from `typed`,
// creating it from HEAD when missing; answers the branch name. Blocking.
Result<std::string> switch_branch(std::string_view dir, std::string_view typed);

// The plain answer for a folder that is not the top level of a work tree.
inline constexpr std::string_view kNotARepoText = "La carpeta no es un repo de git";

}  // namespace savrun::workspace
