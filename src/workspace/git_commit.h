// A commit of chosen files (or of the whole work tree) that leaves the
// user's staging alone: the commit is prepared in a private copy of the
// index, git's own lock on the user's index is held while it is made, and
// afterwards only the committed paths the user did not touch meanwhile are
// brought up to date in the user's index. When another git moves HEAD while
// the commit is prepared, nothing is committed and the preparation starts
// again, three attempts in all.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "workspace/git_invoker.h"

namespace savrun::workspace {

// Test seam: called in every attempt after the private index is staged and
// before the user's index is locked (attempts count from 1).
struct CommitSeam {
    std::function<void(int attempt)> before_lock;
};

inline constexpr int kCommitAttempts = 3;
inline constexpr std::string_view kPrivateIndexPrefix = "index.savrun-";

// The short hash of the new commit, or none when the selected paths hold
// nothing to commit. `files` none commits the whole work tree (".savrun"
// and submodules left out); an empty list answers none without running git.
Result<std::optional<std::string>> commit_with_private_index(const GitRepo& repo, const std::string& message,
                                                             const std::optional<std::vector<std::string>>& files,
                                                             const CommitSeam& seam = {});

// Opens the folder, commits and closes it; a folder that is no repository
// answers "La carpeta no es un repo de git". Blocking.
Result<std::optional<std::string>> commit_files(const std::string& dir, const std::string& message,
                                                const std::optional<std::vector<std::string>>& files,
                                                const CommitSeam& seam = {});

// ":(literal)" + path; a path git printed that is not UTF-8 is
// GIT_PATH_NOT_UTF8.
Result<std::string> literal_pathspec(std::string_view path);

// Path -> mode, object id and stage of each of its records, in the
// "ls-files -s -z" output of that index.
Result<std::map<std::string, std::string>> read_index_entries(const GitRepo& repo, const std::string& index_path);

// Groups of pathspecs whose lengths (plus one each) add up to at most 8192
// bytes; a longer one goes alone.
std::vector<std::vector<std::string>> pathspec_batches(const std::vector<std::string>& specs);

// The text with " — " and a hint appended when it (or the rest of git's
// standard error) names a cause the user can fix; otherwise unchanged.
std::string add_git_hint(std::string_view text, std::string_view details = {});

}  // namespace savrun::workspace
