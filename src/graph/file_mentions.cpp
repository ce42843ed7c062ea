#include "graph/file_mentions.h"

#include <algorithm>
#include <array>
#include <set>
#include <string>
#include <system_error>

#include "base/text.h"
#include "base/utf8.h"

namespace savrun::graph {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kSeparators = "\"'`,()[]{}<>=|";

constexpr std::array<std::string_view, 26> kSourceExtensions = {
    "ts",   "js",   "py",   "rs",   "go",   "kt",   "rb",   "cs",     "md",     "tsx",  "jsx",  "mjs",  "cjs",
    "php",  "css",  "vue",  "sql",  "yml",  "json", "java", "scss",   "html",   "yaml", "toml", "svelte", "graphql"};

bool is_known_extension(std::string_view ext) {
    std::string lower(ext);
    for (auto& c : lower)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return std::find(kSourceExtensions.begin(), kSourceExtensions.end(), lower) != kSourceExtensions.end();
}

// Splits at the separator characters and Unicode white space; `fn` gets
// each non-empty piece.
template <class Fn>
void for_each_piece(std::string_view text, Fn fn) {
    std::size_t start = 0;
    for (std::size_t pos = 0; pos < text.size();) {
        const std::size_t at = pos;
        const auto c = base::utf8_next(text, pos);
        const auto ch = text.substr(at, pos - at);
        const bool separator = c && ((*c < 0x80 && kSeparators.find(static_cast<char>(*c)) != std::string_view::npos) ||
                                     base::trim_unicode_whitespace(ch).empty());
        if (!separator) continue;
        if (at > start) fn(text.substr(start, at - start));
        start = pos;
    }
    if (start < text.size()) fn(text.substr(start));
}

std::string_view trim_ends_of(std::string_view text, std::string_view chars) {
    const auto first = text.find_first_not_of(chars);
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(chars) - first + 1);
}

// The piece as a project-relative path, or none.
std::optional<std::string> mentioned_path(std::string_view piece) {
    while (piece.starts_with("src=")) piece.remove_prefix(4);
    piece = trim_ends_of(piece, ".:;");
    piece = piece.substr(0, piece.find(':'));  // drops a ":line" suffix
    std::string path(piece);
    std::replace(path.begin(), path.end(), '\\', '/');

    const auto dot = path.rfind('.');
    if (dot == std::string::npos || !is_known_extension(std::string_view(path).substr(dot + 1))) return std::nullopt;
    if (path.find("..") != std::string::npos) return std::nullopt;
    // Only plain names: no root, share or device prefix (the colon of a
    // drive letter is gone already), no leading "." component.
    if (path.starts_with('/') || path == "." || path.starts_with("./")) return std::nullopt;
    return path;
}

// The size of a regular file under the project, links followed.
std::optional<std::uintmax_t> regular_file_size(const fs::path& project, const std::string& relative) {
    std::error_code ec;
    const auto full = project / relative;
    if (!fs::is_regular_file(full, ec) || ec) return std::nullopt;
    const auto size = fs::file_size(full, ec);
    if (ec) return std::nullopt;
    return size;
}

}  // namespace

FileMentions measure_file_mentions(const fs::path& project, std::string_view text) {
    FileMentions out;
    std::set<std::string> seen;
    for_each_piece(text, [&](std::string_view piece) {
        auto path = mentioned_path(piece);
        if (!path || !seen.insert(*path).second) return;
        if (auto size = regular_file_size(project, *path)) {
            out.raw_tokens += *size / 4;
            ++out.files;
        }
    });
    return out;
}

}  // namespace savrun::graph
