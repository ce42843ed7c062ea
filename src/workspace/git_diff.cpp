/*
 * Compares chosen paths of a work tree with HEAD or a given commit and answers, for each path, a
 * state, line counts and optionally a unified diff. The paths are checked first, then a few
 * batched git runs fill two maps, one of paths the commit holds and one of line counts, and a last
 * loop joins those maps with what is on disk. Paths the commit lacks are read directly and given a
 * hand-built diff in git's format. Paths over the size limit are kept out of the counting and come
 * back flagged as too big. The record readers must run before that last loop, since it decides by
 * a path's presence or absence in the maps.
 */
#include "workspace/git_diff.h"

#include <algorithm>
#include <limits>
#include <optional>
#include <unordered_map>
#include <unordered_set>

#include <fmt/format.h>

#include "base/text.h"
#include "base/utf8.h"
#include "core/pinned_dir.h"
#include "platform/folder_tree.h"
#include "workspace/git_queries.h"

namespace savrun::workspace {

namespace {

// Pathspec magic that makes git take the rest as a plain path, so a file named "a*.txt" matches
// itself and not every name the star would cover.
constexpr std::string_view kLiteral = ":(literal)";

base::AppError path_invalid(std::string_view path) {
    return base::AppError("GIT_DIFF_PATH_INVALID", fmt::format("Ruta inválida para ver el diff: {}", path))
        .param("archivo", path);
}

// Runs that cover many paths pass "*" as the file, because git's failure cannot be pinned on one
// of them.
base::AppError diff_failed(std::string_view file, std::string_view reason) {
    return base::AppError("GIT_DIFF_FAILED", fmt::format("No se pudo comparar {}: {}", file, reason))
        .param("archivo", file)
        .param("motivo", reason);
}

base::AppError read_failed(std::string_view path, std::string_view reason) {
    return base::AppError("GIT_DIFF_READ_FAILED", fmt::format("No se pudo leer {}: {}", path, reason))
        .param("archivo", path)
        .param("motivo", reason);
}

// Both slashes count as separators, so "a\..\b" is refused like "a/../b". Absolute paths, drive
// prefixes such as "C:" and a leading colon, which git would read as pathspec magic, are refused
// too. An empty part fails, which rules out "a//b" and a trailing slash.
bool path_is_valid(std::string_view path) {
    if (path.empty() || path.size() > kDiffMaxPathBytes) return false;
    if (path.find('\0') != std::string_view::npos || path.find('\n') != std::string_view::npos) return false;
    if (path[0] == '/' || path[0] == '\\' || path[0] == ':') return false;
    if (path.size() >= 2 && path[1] == ':') return false;
    for (std::size_t start = 0;;) {
        const auto end = path.find_first_of("/\\", start);
        const auto part = path.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        if (part.empty() || part == "." || part == "..") return false;
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    // The reserved folders are compared with their slash appended, so ".git" and ".git/config" are
    // refused while ".gitignore" passes.
    std::string slashed(path);
    std::replace(slashed.begin(), slashed.end(), '\\', '/');
    for (std::string_view reserved : {".git", ".savrun"})
        if (slashed == reserved || std::string_view(slashed).starts_with(std::string(reserved) + "/")) return false;
    return true;
}

// The engine's git run: raw standard output of a zero exit, else the failure
// text (git's chosen line, or the whole text of a failed start).
Result<std::string> git_bytes_of(Result<GitOutput> output) {
    // The error is flattened to plain text here so that callers can wrap it as the reason of their
    // own error, with the file it belongs to.
    auto out = git_output_ok(std::move(output));
    if (!out) return std::unexpected(base::AppError::plain(out.error().into_string()));
    return out;
}

Result<std::string> run_git_bytes(const GitRepo& repo, const std::vector<std::string>& args) {
    return git_bytes_of(git_run(repo, std::nullopt, args));
}

// Callers end `args` with "--", so what is appended can be read as nothing but paths. An empty
// `paths` would leave git without a limit and make it answer for the whole tree, so callers check
// for that first.
std::vector<std::string> with_pathspecs(std::vector<std::string> args, std::span<const std::string> paths) {
    for (const auto& path : paths) args.push_back(std::string(kLiteral) + path);
    return args;
}

// Records of -z output decoded leniently.
std::vector<std::string> nul_pieces(std::string_view bytes) {
    std::vector<std::string> out;
    for (const auto record : nul_records(bytes)) out.push_back(base::utf8_lossy(record));
    return out;
}

// A number above the 32-bit maximum gives none rather than a wrapped value; `read_numstat` then
// files the path as binary.
std::optional<std::uint32_t> parse_u32(std::string_view text) {
    const auto value = parse_count(text);
    if (!value || *value > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
    return static_cast<std::uint32_t>(*value);
}

// When `binary` is set both counts are 0 and mean nothing; a text file has `binary` false and real
// counts.
struct Counts {
    bool binary = false;
    std::uint32_t added = 0;
    std::uint32_t removed = 0;
};

// Each record is "<added>\t<removed>\t<path>": "3\t1\tsrc/a.cpp" is stored as 3 added and 1
// removed under "src/a.cpp". Records with fewer than two tabs are skipped. Results are added to
// `map`, so several runs can fill the same one.
void read_numstat(std::string_view bytes, std::unordered_map<std::string, Counts>& map) {
    for (const auto& piece : nul_pieces(bytes)) {
        const auto first = piece.find('\t');
        if (first == std::string::npos) continue;
        const auto second = piece.find('\t', first + 1);
        if (second == std::string::npos) continue;
        const auto added = parse_u32(std::string_view(piece).substr(0, first));
        const auto removed = parse_u32(std::string_view(piece).substr(first + 1, second - first - 1));
        // Everything after the second tab is the path, so a tab inside a file name survives.
        const auto path = piece.substr(second + 1);
        // Git prints "-" in place of both numbers for a binary file, so a pair that does not parse
        // is recorded as binary.
        if (added && removed)
            map[path] = Counts{false, *added, *removed};
        else
            map[path] = Counts{true, 0, 0};
    }
}

// A "diff --raw --numstat -z" run: each raw record (":<modes> <objects>
// <status>" and its path) names a path and what HEAD had of it; the numstat
// records count as `read_numstat` reads them.
void read_raw_numstat(std::string_view bytes, std::unordered_map<std::string, char>& statuses,
                      std::unordered_map<std::string, Counts>& map) {
    const auto records = nul_records(bytes);
    std::string counted;
    for (std::size_t i = 0; i < records.size(); ++i) {
        const auto record = records[i];
        // A numstat record starts with a digit or "-", so a leading colon is enough to tell the
        // two kinds apart. With -z a raw record's path is the next record, hence the extra step of
        // `i`; renames are switched off by the caller, so one path follows and not two.
        if (record.starts_with(':')) {
            // The status letter is the last character of the raw record, as in ":100644 100644
            // <id> <id> M".
            if (i + 1 < records.size()) statuses[base::utf8_lossy(records[i + 1])] = record.back();
            ++i;
            continue;
        }
        // The terminator is put back so that `read_numstat` can split the collected records again.
        counted.append(record).push_back('\0');
    }
    read_numstat(counted, map);
}

// The paths HEAD holds among the asked ones, each with the size git lists
// for it ("-" for a submodule), from "ls-tree -l -z" records:
// "<mode> <type> <object> <padded size>\t<path>".
void read_tracked(std::string_view bytes, std::unordered_map<std::string, std::string>& tracked) {
    for (const auto& piece : nul_pieces(bytes)) {
        const auto tab = piece.find('\t');
        if (tab == std::string::npos) continue;
        const auto meta = std::string_view(piece).substr(0, tab);
        // The size is padded on the left with spaces, so the last space before the tab is where it
        // starts: "100644 blob <id>      12" gives "12".
        const auto space = meta.rfind(' ');
        tracked[piece.substr(tab + 1)] = std::string(space == std::string_view::npos ? meta : meta.substr(space + 1));
    }
}

// A tracked path gone from disk is compared unless its HEAD blob is known
// to be too big.
bool head_blob_fits(std::string_view listed_size) {
    // A size that does not parse, such as "-", counts as fitting, since it gives no proof that the
    // blob is too big.
    const auto size = parse_count(base::trim_unicode_whitespace(listed_size));
    return !size || *size <= kDiffMaxFileBytes;
}

// Walks down from the repository folder one part at a time: for "src/a/b.txt" it enters "src",
// then "a", and reads "b.txt" there. It splits at "/" alone, so the path must already have its
// backslashes turned. Every failure on the way is reported against the whole path.
Result<std::string> read_new_file(const GitRepo& repo, const std::string& path) {
    const auto fail = [&](const base::AppError& error) { return read_failed(path, error.into_string()); };
    auto root = TRY(core::PinnedDir::open_root(repo.folder()), fail);
    std::vector<std::string_view> parts;
    for (std::size_t start = 0;;) {
        const auto end = path.find('/', start);
        parts.push_back(std::string_view(path).substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos) break;
        start = end + 1;
    }
    for (std::size_t i = 0; i + 1 < parts.size(); ++i)
        TRY(root.enter(parts[i], false), fail);
    // The limit is passed again because the file may have grown since its size was looked up.
    auto content = TRY(root.read_file(parts.back(), kDiffMaxFileBytes), fail);
    return std::move(content);
}

}  // namespace

std::string_view diff_state_text(DiffState state) {
    switch (state) {
        case DiffState::changed: return "changed";
        case DiffState::created: return "new";
        case DiffState::deleted: return "deleted";
        case DiffState::clean: return "clean";
        case DiffState::missing: return "missing";
    }
    // Reached by a value outside the enumeration; the switch itself has no default.
    return "missing";
}

// Links are not followed, so a link is judged as itself and not by the file it points to. Whatever
// exists but is no regular file, such as a folder, is `other` with size 0 and so passes the size
// limits.
WorktreeEntry worktree_entry(std::string_view root, std::string_view path) {
    const auto info = platform::node_info_no_follow(std::string(root) + "/" + std::string(path));
    if (!info) return {};
    if (info->kind == platform::NodeKind::regular_file) return {WorktreeEntry::Kind::file, info->size};
    return {WorktreeEntry::Kind::other, 0};
}

std::uint32_t count_lines(std::string_view content) {
    std::uint64_t count = static_cast<std::uint64_t>(std::count(content.begin(), content.end(), '\n'));
    // A last line without a newline still counts: "a\nb" and "a\nb\n" are both 2 lines, and empty
    // content is 0.
    if (!content.empty() && content.back() != '\n') ++count;
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(count, std::numeric_limits<std::uint32_t>::max()));
}

// Builds what git would show for an added file. Content "a\nb" gives the header, "@@ -0,0 +1,2
// @@", "+a", "+b" and the marker for the missing final newline.
std::string new_file_diff(std::string_view path, std::string_view content) {
    const auto lines = count_lines(content);
    const bool open_end = !content.empty() && content.back() != '\n';
    const std::uint64_t count = lines;

    std::string text = fmt::format("diff --git a/{0} b/{0}\nnew file mode 100644\n--- /dev/null\n+++ b/{0}\n", path);
    // An empty file has no lines to show, so it gets the header without a hunk.
    if (count == 0) return text;
    text += fmt::format("@@ -0,0 +1,{} @@\n", lines);
    // Each line adds at most two bytes, the "+" and a newline; the fixed 32 leave room for the
    // closing marker, which takes 28.
    text.reserve(text.size() + content.size() + count * 2 + 32);
    for (std::size_t start = 0; start < content.size();) {
        auto end = content.find('\n', start);
        if (end == std::string_view::npos) end = content.size();
        auto line = content.substr(start, end - start);
        if (line.ends_with('\r')) line.remove_suffix(1);
        text += '+';
        text += line;
        text += '\n';
        // After a final newline `start` equals the size and the loop ends, so no extra empty "+"
        // line appears.
        start = end + 1;
    }
    if (open_end) text += "\\ No newline at end of file\n";
    return text;
}

// Answers one entry per given path, in the given order and with duplicates kept, the paths written
// with forward slashes. A single invalid path or failed comparison fails the whole call; an empty
// list answers empty before git is run.
Result<std::vector<DiffEntry>> diff_paths(const GitRepo& repo, const std::vector<std::string>& given, bool with_text,
                                          const std::optional<std::string>& base_commit) {
    if (given.size() > kDiffMaxPaths)
        return std::unexpected(base::AppError("GIT_DIFF_TOO_MANY",
                                              fmt::format("Demasiados archivos para comparar a la vez (máximo {})",
                                                          kDiffMaxPaths))
                                   .param_display("maximo", kDiffMaxPaths));
    for (const auto& path : given)
        if (!path_is_valid(path)) return std::unexpected(path_invalid(path));
    std::vector<std::string> paths = given;
    for (auto& path : paths) std::replace(path.begin(), path.end(), '\\', '/');
    if (paths.empty()) return std::vector<DiffEntry>();

    // A base is only ever a full commit id, never a name or an option, so
    // it can go to git as it is.
    const bool hex_id = base_commit && (base_commit->size() == 40 || base_commit->size() == 64) &&
                        std::all_of(base_commit->begin(), base_commit->end(), [](char c) {
                            // Lowercase hexadecimal of 40 or 64 digits, the lengths of SHA-1 and
                            // SHA-256 ids; uppercase digits are refused.
                            return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
                        });
    if (base_commit && !hex_id)
        return std::unexpected(base::AppError("GIT_DIFF_BASE_INVALID", "Commit base no válido"));
    const std::string against = base_commit ? *base_commit : std::string("HEAD");

    // The opening usually answered already; a handle opened without the
    // question asks it here.
    bool has_commit = false;
    // The "^{commit}" suffix makes git check that the object exists and leads to a commit, so the
    // id of a file or tree fails too. A failed run and an empty answer give the same error.
    if (base_commit) {
        const auto probe = git_query(repo, {"rev-parse", "--verify", "--quiet", *base_commit + "^{commit}"});
        if (!probe || !probe->has_value())
            return std::unexpected(base::AppError("GIT_DIFF_BASE_MISSING",
                                                  "El commit de inicio del hilo ya no está en el repositorio"));
        has_commit = true;
    } else if (const auto known = repo.head_has_commit()) {
        has_commit = *known;
    } else {
        // In a repository without commits this finds nothing, `tracked` stays empty, and each path
        // ends up as created or missing.
        const auto probe = git_query(repo, {"rev-parse", "--verify", "--quiet", "HEAD^{commit}"});
        has_commit = probe && probe->has_value();
    }

    // One git run per question for all the paths: every run reads the whole
    // index or tree again, whatever the number of paths it is given.
    const auto count_args = [&](std::span<const std::string> batch, bool raw = false) {
        // --no-optional-locks keeps git from taking the index lock for a mere refresh, which could
        // collide with another git at work. The switches against external diff and textconv keep
        // the user's configured programs out of the counts, and -z gives paths unquoted.
        std::vector<std::string> args = {"--no-optional-locks", "diff", "--numstat"};
        if (raw) args.push_back("--raw");
        args.insert(args.end(), {"-z", "--no-renames", "--no-ext-diff", "--no-textconv", "--ignore-submodules=all",
                                 against, "--"});
        return with_pathspecs(std::move(args), batch);
    };
    const auto count_run = [&](std::span<const std::string> batch, bool raw = false) {
        return run_git_bytes(repo, count_args(batch, raw));
    };
    std::unordered_map<std::string, std::string> tracked;
    std::vector<std::string> taken;
    std::unordered_set<std::string> taken_set;
    std::unordered_map<std::string, Counts> counts;
    if (has_commit) {
        // The files on disk small enough to compare are counted while git
        // lists which paths HEAD holds: counts of paths HEAD does not hold
        // are never looked at.
        std::vector<std::string> present;
        std::unordered_set<std::string> present_set;
        for (const auto& path : paths) {
            const auto entry = worktree_entry(repo.folder(), path);
            const bool small = entry.kind == WorktreeEntry::Kind::other ||
                               (entry.kind == WorktreeEntry::Kind::file && entry.size <= kDiffMaxFileBytes);
            // The set drops repeated paths, so git is asked about each one once.
            if (small && present_set.insert(path).second) present.push_back(path);
        }
        // Every path on disk and small enough to compare (what a changes
        // list asks): one count whose raw records also say which of the
        // paths it names HEAD holds (changed, a type change or a folder in
        // a file's place) and which it does not (only in the index); HEAD
        // is listed after it only for the paths it does not name.
        if (std::all_of(paths.begin(), paths.end(), [&](const std::string& path) { return present_set.contains(path); })) {
            auto out = TRY(count_run(std::span<const std::string>(present), true),
                           [&](auto&& e) { return diff_failed("*", e.into_string()); });
            std::unordered_map<std::string, char> statuses;
            read_raw_numstat(out, statuses, counts);
            std::vector<std::string> unnamed;
            for (const auto& path : present) {
                const auto named = statuses.find(path);
                if (named == statuses.end() || (named->second != 'M' && named->second != 'T' && named->second != 'D' &&
                                                named->second != 'A')) {
                    // Mostly unchanged paths, which the diff does not mention, and untracked ones;
                    // a status outside the four, such as an unmerged path, is settled by the
                    // listing as well.
                    unnamed.push_back(path);
                } else if (named->second != 'A') {
                    // The size can stay empty because sizes are read only in the other branch;
                    // from here on just the key matters.
                    tracked[path] = "";
                }
            }
            if (!unnamed.empty()) {
                auto listing = TRY(run_git_bytes(repo, with_pathspecs({"--no-optional-locks", "ls-tree", "-r", "-l", "-z",
                                                                       "--full-tree", against, "--"},
                                                                      unnamed)),
                                   [&](auto&& e) { return diff_failed("*", e.into_string()); });
                read_tracked(listing, tracked);
            }
            // Goes through `present` rather than `tracked`, whose keys can include files beneath
            // an asked folder.
            for (const auto& path : present)
                if (tracked.contains(path)) {
                    taken_set.insert(path);
                    taken.push_back(path);
                }
        } else {
            // Both runs at once, started and read by this thread alone.
            std::vector<std::vector<std::string>> runs = {
                with_pathspecs({"--no-optional-locks", "ls-tree", "-r", "-l", "-z", "--full-tree", against, "--"}, paths)};
            // With no paths the run is left out, since a diff with nothing after "--" would count
            // the whole tree.
            if (!present.empty()) runs.push_back(count_args(present));
            auto answers = git_run_all(repo, runs);
            auto listing = git_bytes_of(std::move(answers[0]));
            std::optional<Result<std::string>> early;
            if (answers.size() > 1) early = git_bytes_of(std::move(answers[1]));
            if (!listing) return std::unexpected(diff_failed("*", listing.error().into_string()));
            read_tracked(*listing, tracked);

            for (const auto& path : paths) {
                const auto listed = tracked.find(path);
                if (listed == tracked.end()) continue;
                // The disk is looked at again after the runs. A file that turned up meanwhile is
                // not in `present_set`, so it is counted in the second run below.
                const auto entry = worktree_entry(repo.folder(), path);
                // A tracked path that is not taken here, because the file on disk or the blob of a
                // deleted one is over the limit, is flagged as too big in the final loop.
                const bool take = entry.kind == WorktreeEntry::Kind::other ||
                                  (entry.kind == WorktreeEntry::Kind::file && entry.size <= kDiffMaxFileBytes) ||
                                  (entry.kind == WorktreeEntry::Kind::absent && head_blob_fits(listed->second));
                if (take && taken_set.insert(path).second) taken.push_back(path);
            }

            // Paths gone from disk are counted now; so is everything when the
            // early count failed, which then answers as a count of only the
            // taken paths would.
            std::vector<std::string> rest;
            // Two checks: the run was started at all, and it succeeded.
            if (early && *early) {
                read_numstat(**early, counts);
                for (const auto& path : taken)
                    if (!present_set.contains(path)) rest.push_back(path);
            } else {
                rest = taken;
            }
            if (!rest.empty()) {
                auto out = TRY(count_run(rest), [&](auto&& e) { return diff_failed("*", e.into_string()); });
                read_numstat(out, counts);
            }
        }
    }

    std::vector<DiffEntry> entries;
    entries.reserve(paths.size());
    for (const auto& path : paths) {
        DiffEntry entry;
        entry.path = path;
        const auto disk = worktree_entry(repo.folder(), path);
        // Being in `tracked` means the commit holds the path, so it is compared with that;
        // otherwise the disk alone decides between missing and created.
        if (tracked.contains(path)) {
            entry.state = disk.kind == WorktreeEntry::Kind::absent ? DiffState::deleted : DiffState::changed;
            const auto mapped = counts.find(path);
            if (!taken_set.contains(path)) {
                entry.too_big = true;
            } else if (mapped == counts.end()) {
                // The path was counted and git reported no difference, so the first guess of
                // changed or deleted is replaced.
                entry.state = DiffState::clean;
            } else if (mapped->second.binary) {
                entry.binary = true;
            } else {
                entry.added = mapped->second.added;
                entry.removed = mapped->second.removed;
                if (with_text) {
                    // The text costs one git run per path, so it is fetched just for text files
                    // that differ. The same switches as in the count keep both answers in
                    // agreement.
                    auto out = TRY(run_git_bytes(repo, with_pathspecs({"--no-optional-locks", "diff", "-U3", "--no-color",
                                                                   "--no-renames", "--no-ext-diff", "--no-textconv",
                                                                   "--ignore-submodules=all", against, "--"},
                                                                  std::span(&path, 1))), [&](auto&& e) { return diff_failed(path, e.into_string()); });
                    entry.text = std::move(out);
                }
            }
        } else if (disk.kind == WorktreeEntry::Kind::absent) {
            entry.state = DiffState::missing;
        } else {
            entry.state = DiffState::created;
            if (disk.kind == WorktreeEntry::Kind::other) {
                entry.binary = true;
            } else if (disk.size > kDiffMaxFileBytes) {
                entry.too_big = true;
            } else {
                const auto content = TRY(read_new_file(repo, path));
                // A NUL byte within the first `kDiffNulScanBytes` bytes marks the file as binary;
                // one further on goes unnoticed and the file is treated as text.
                const auto head = std::string_view(content).substr(0, kDiffNulScanBytes);
                if (head.find('\0') != std::string_view::npos) {
                    entry.binary = true;
                } else {
                    entry.added = count_lines(content);
                    if (with_text) entry.text = new_file_diff(path, content);
                }
            }
        }
        entries.push_back(std::move(entry));
    }
    return entries;
}

}  // namespace savrun::workspace
