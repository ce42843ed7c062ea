// The project photo: a fingerprint of every file's content, taken straight
// from the file system (no git), and the changes between two photos. The
// orchestration photographs a project before an agent edits it and asks for
// the changes afterwards.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace savrun::workspace {

// Relative path ("a/b.txt") -> the SHA-256 of the content in hex, or
// "enlace:" and the SHA-256 of a link's target text. Ascending byte order.
using ProjectPhoto = std::map<std::string, std::string>;

// Entries of the root ".gitignore" the photo honours: a name anywhere, or
// one path from the project folder.
struct IgnoreRules {
    std::set<std::string> names;
    std::set<std::string> paths;
};

struct PhotoLimits {
    std::uint32_t depth = 30;                       // folder levels below the project folder
    std::size_t entries = 10000;                    // files and links
    std::uint64_t total_bytes = 128ull << 20;       // content read in all
    std::uint64_t file_bytes = 32ull << 20;         // one file
};

inline constexpr std::uint64_t kGitignoreBytes = 64 * 1024;
inline constexpr std::size_t kGitignoreLines = 2000;
inline constexpr std::uint64_t kPhotoTextBytes = 4ull << 20;

// The simple lines of a ".gitignore": no patterns, negations or comments.
IgnoreRules parse_ignore_rules(std::string_view content);

// Walks the project folder. FIFOs, sockets and devices are skipped without
// being opened; links are fingerprinted, never followed. Blocking.
Result<ProjectPhoto> take_project_photo(std::string_view folder, const PhotoLimits& limits = {});

// The photo as one compact JSON object of strings, in the photo's order.
std::string photo_text(const ProjectPhoto& photo);
// A photo text back (WORKSPACE_PHOTO_TOO_BIG; "Foto inválida: …").
Result<ProjectPhoto> read_photo_text(std::string_view tree);

// "A path" and "M path" in path order, then "D path" in path order.
std::vector<std::string> photo_changes(const ProjectPhoto& before, const ProjectPhoto& after);

}  // namespace savrun::workspace
