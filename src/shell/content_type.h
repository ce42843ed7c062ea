// The content type of a front-end file, by its name's extension. Shared by
// the build-time packer and the shell.
#pragma once

#include <array>
#include <string_view>
#include <utility>

namespace savrun::shell {

constexpr std::string_view content_type_for(std::string_view path) {
    constexpr std::array<std::pair<std::string_view, std::string_view>, 14> kinds{{
        {".html", "text/html"},
        {".js", "text/javascript"},
        {".mjs", "text/javascript"},
        {".css", "text/css"},
        {".svg", "image/svg+xml"},
        {".woff2", "font/woff2"},
        {".woff", "font/woff"},
        {".json", "application/json"},
        {".png", "image/png"},
        {".ico", "image/x-icon"},
        {".webp", "image/webp"},
        {".jpg", "image/jpeg"},
        {".txt", "text/plain"},
        {".wasm", "application/wasm"},
    }};
    for (const auto& [ext, type] : kinds)
        if (path.ends_with(ext)) return type;
    return "application/octet-stream";
}

}  // namespace savrun::shell
