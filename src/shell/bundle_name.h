// A built front-end file's path without the content hash the bundler puts
// before its extension ("/assets/boot-DobywIbT.js" is "/assets/boot.js"), so
// that a list of files keeps naming them across builds. Shared by the
// build-time packer and its tests.
#pragma once

#include <string>
#include <string_view>

namespace savrun::shell {

inline std::string without_bundle_hash(std::string_view path) {
    constexpr std::size_t kHash = 8;
    const std::size_t slash = path.rfind('/');
    const std::size_t dot = path.rfind('.');
    if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) return std::string(path);
    const std::size_t name = slash == std::string_view::npos ? 0 : slash + 1;
    if (dot - name <= kHash + 1 || path[dot - kHash - 1] != '-') return std::string(path);
    return std::string(path.substr(0, dot - kHash - 1)) + std::string(path.substr(dot));
}

}  // namespace savrun::shell
