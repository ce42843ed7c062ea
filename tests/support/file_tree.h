// Every path below a folder, sorted, links marked with "@": for tests that
// check nothing changed, or exactly what was written.
#pragma once

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

namespace savrun::testing {

inline std::vector<std::string> file_tree(const std::filesystem::path& top) {
    std::vector<std::string> out;
    if (!std::filesystem::exists(top)) return out;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(top))
        out.push_back(std::filesystem::relative(entry.path(), top).string() + (entry.is_symlink() ? "@" : ""));
    std::ranges::sort(out);
    return out;
}

}  // namespace savrun::testing
