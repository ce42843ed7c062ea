// What happened to chosen paths of a project between the HEAD commit and the
// files on disk now: state, added and removed lines, binary or too big, and
// on request a unified diff. The index plays no part (staged or not counts
// the same) and moves are not followed (old path deleted, new path new).
//
// Read-only: every git run carries --no-optional-locks so git neither
// refreshes nor locks the index; files git does not know are read through
// the pinned-folder access, never following a link. Blocking.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "workspace/git_invoker.h"

namespace savrun::workspace {

// `created` is the path not in HEAD but on disk ("new").
enum class DiffState { changed, created, deleted, clean, missing };

// "changed", "new", "deleted", "clean", "missing".
std::string_view diff_state_text(DiffState state);

struct DiffEntry {
    std::string path;  // normalised: forward slashes
    DiffState state = DiffState::missing;
    std::uint32_t added = 0;
    std::uint32_t removed = 0;
    bool binary = false;
    bool too_big = false;
    std::string text;  // unified diff bytes when asked for and compared as text
};

inline constexpr std::size_t kDiffMaxPaths = 100;
inline constexpr std::size_t kDiffMaxPathBytes = 512;
inline constexpr std::uint64_t kDiffMaxFileBytes = 2'097'152;
inline constexpr std::size_t kDiffNulScanBytes = 8000;

// One entry per given path, in the given order, compared with HEAD, or
// with the commit `base` (a full commit id of 40 or 64 hex digits) when
// given. Any failure ends the whole call: GIT_DIFF_TOO_MANY,
// GIT_DIFF_PATH_INVALID, GIT_DIFF_BASE_INVALID, GIT_DIFF_BASE_MISSING,
// GIT_DIFF_FAILED, GIT_DIFF_READ_FAILED.
Result<std::vector<DiffEntry>> diff_paths(const GitRepo& repo, const std::vector<std::string>& paths,
                                          bool with_text, const std::optional<std::string>& base_commit = std::nullopt);

// What lies at root/path, the entry itself examined (a link is "other").
// Anything that is not a regular file, folder or link also counts as other,
// so a FIFO or a device is never opened.
struct WorktreeEntry {
    enum class Kind { absent, file, other } kind = Kind::absent;
    std::uint64_t size = 0;
};
WorktreeEntry worktree_entry(std::string_view root, std::string_view path);

// LF bytes, plus one for a last line without LF; at most 2^32 - 1.
std::uint32_t count_lines(std::string_view content);
// The diff git would print for a file that is new: header, one hunk, each
// line "+" (a CR before the LF dropped) and the no-newline note.
std::string new_file_diff(std::string_view path, std::string_view content);

}  // namespace savrun::workspace
