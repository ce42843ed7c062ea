// The project files that a text names, with the token estimate of reading
// them: how much an answer of the code map saved compared with opening the
// files it mentions.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string_view>

namespace savrun::graph {

struct FileMentions {
    std::uint64_t files = 0;       // distinct mentioned paths that are regular files
    std::uint64_t raw_tokens = 0;  // the sum of those files' sizes / 4, per file

    friend bool operator==(const FileMentions&, const FileMentions&) = default;
};

// The words of the text that look like relative source paths (a known
// extension, no "..", no root, drive or leading "."), each path once, looked
// up under the project folder (links followed). Reads only metadata; a file
// that cannot be examined does not count. Never fails.
FileMentions measure_file_mentions(const std::filesystem::path& project, std::string_view text);

}  // namespace savrun::graph
