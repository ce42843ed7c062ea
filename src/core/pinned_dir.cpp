// Pinning folders and the checks on names and descriptors. The reads and
// writes inside a pinned folder are in pinned_files.cpp.
#include "core/pinned_dir.h"

#include <algorithm>
#include <array>

#include "core/pinned_common.h"
#include "base/utf8.h"
#include "platform/folder_tree.h"
#include "platform/pinned_fs.h"

namespace savrun::core {

namespace {

using pinned_detail::fail;

bool is_reserved_char(char32_t cp) {
    constexpr std::u32string_view kReserved = U"\\/:*?\"<>|";
    return cp <= 0x1F || (cp >= 0x7F && cp <= 0x9F) || kReserved.find(cp) != std::u32string_view::npos;
}

bool is_device_name(std::string_view stem) {
    static constexpr std::array<std::string_view, 24> kDevices = {
        "CON",  "PRN",  "AUX",  "NUL",  "CONIN$", "CONOUT$",
        "COM1", "COM2", "COM3", "COM4", "COM5", "COM6", "COM7", "COM8", "COM9",
        "LPT1", "LPT2", "LPT3", "LPT4", "LPT5", "LPT6", "LPT7", "LPT8", "LPT9"};
    std::string upper(stem);
    std::transform(upper.begin(), upper.end(), upper.begin(),
                   [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; });
    return std::find(kDevices.begin(), kDevices.end(), upper) != kDevices.end();
}

std::string join_path(const std::string& folder, std::string_view name) {
    std::string out = folder;
    if (out.empty() || out.back() != '/') out += '/';
    out += name;
    return out;
}

}  // namespace

Result<void> validate_path_component(std::string_view name) {
    const auto invalid = [] { return fail(pinned_text::kInvalidComponent); };
    if (name.empty() || name.back() == ' ' || name.back() == '.') return invalid();
    for (std::size_t pos = 0; pos < name.size();) {
        const auto cp = base::utf8_next(name, pos);
        if (!cp || is_reserved_char(*cp)) return invalid();
    }
    if (name == "." || name == "..") return invalid();
    const std::string_view stem = name.substr(0, name.find('.'));
    if (!stem.empty() && is_device_name(stem))
        return fail(pinned_text::kDeviceName);
    return {};
}

// Paths here have no verbatim form to strip.
std::string strip_verbatim_prefix(std::string_view path) { return std::string(path); }

Result<void> check_relative_name(std::string_view name) {
    // The least that keeps a descriptor-relative call inside its folder, for
    // callers that skipped validate_path_component.
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string_view::npos ||
        name.find('\0') != std::string_view::npos)
        return fail(pinned_text::kInvalidComponent);
    const auto units = base::utf16_length(name);
    if (!units) return fail(pinned_text::kInvalidComponent);
    // Windows' limit, kept so that names stay portable; the Linux file system
    // refuses more than 255 bytes on its own.
    if (*units > 255) return fail(pinned_text::kNameTooLong);
    return {};
}

Result<void> ensure_no_reparse(std::span<const UniqueFd> chain) {
    for (const auto& fd : chain) {
        const auto info = platform::node_info(fd);
        if (!info) return fail(info.error());
        if (info->kind != platform::NodeKind::folder) return fail(pinned_text::kNoLinks);
    }
    return {};
}

Result<UniqueFd> open_dir_no_reparse(std::string_view path) {
    auto fd = platform::open_folder_by_path(std::string(path));
    if (!fd) return fail(fd.error());
    TRY(ensure_no_reparse(std::span(&*fd, 1)));
    return std::move(*fd);
}

// Without share modes there is nothing to hold apart from open_dir_no_reparse.
Result<UniqueFd> open_dir_no_links(std::string_view path) { return open_dir_no_reparse(path); }

Result<ReadableNode> open_readable_at(const UniqueFd& folder, std::string_view name) {
    TRY(check_relative_name(name));
    auto fd = platform::open_for_read_at(folder, std::string(name));
    if (!fd) {
        // O_NOFOLLOW refuses the link itself: it is never read through.
        if (fd.error() == std::errc::too_many_symbolic_link_levels) return fail(pinned_text::kRegularOnly);
        return fail(fd.error());
    }
    const auto info = platform::node_info(*fd);
    if (!info) return fail(info.error());
    if (info->kind == platform::NodeKind::folder) return fail(std::make_error_code(std::errc::is_a_directory));
    return ReadableNode{std::move(*fd), *info};
}

Result<UniqueFd> open_at(const UniqueFd& folder, std::string_view name, OpenIntent intent) {
    TRY(check_relative_name(name));
    const std::string n(name);
    switch (intent) {
        case OpenIntent::folder: {
            auto fd = platform::open_node_at(folder, n);
            if (!fd) return fail(fd.error());
            return std::move(*fd);
        }
        case OpenIntent::file_to_read:
            return TRY(open_readable_at(folder, name)).fd;
        case OpenIntent::new_file: {
            auto fd = platform::create_exclusive_at(folder, n);
            if (!fd) return fail(fd.error());
            return std::move(*fd);
        }
    }
    return fail(std::make_error_code(std::errc::invalid_argument));
}

Result<platform::FolderReader> open_folder_reader_at(const UniqueFd& folder, std::string_view name) {
    TRY(check_relative_name(name));
    auto reader = platform::FolderReader::open_at(folder, std::string(name));
    if (!reader) {
        if (reader.error() == std::errc::too_many_symbolic_link_levels || reader.error() == std::errc::not_a_directory)
            return fail(pinned_text::kNoLinks);
        return fail(reader.error());
    }
    return std::move(*reader);
}

Result<PinnedDir> PinnedDir::open_root(std::string_view path) {
    if (path.empty() || path.front() != '/') return fail(pinned_text::kNeedAbsolute);
    // "//host/share" is the network form.
    if (path.starts_with("//")) return fail(pinned_text::kLocalOnly);

    // Every name is checked before anything is opened.
    std::vector<std::string_view> names;
    for (std::size_t start = 1; start <= path.size();) {
        std::size_t end = path.find('/', start);
        if (end == std::string_view::npos) end = path.size();
        const std::string_view name = path.substr(start, end - start);
        start = end + 1;
        if (name.empty()) continue;
        if (name == "." || name == "..") return fail(pinned_text::kTraversal);
        if (!base::utf16_length(name)) return fail(pinned_text::kInvalidPath);
        TRY(validate_path_component(name));
        names.push_back(name);
    }

    std::vector<UniqueFd> chain;
    auto root = platform::open_root_folder();
    if (!root) return fail(root.error());
    chain.push_back(std::move(*root));
    for (const auto name : names) {
        auto fd = TRY(open_at(chain.back(), name, OpenIntent::folder));
        const auto info = platform::node_info(fd);
        if (!info) return fail(info.error());
        // A plain file on the way is refused like a link: the root is not a folder.
        if (info->kind != platform::NodeKind::folder) return fail(pinned_text::kNoLinks);
        chain.push_back(std::move(fd));
    }
    auto shown = platform::descriptor_path(chain.back());
    if (!shown) return fail(shown.error());
    return PinnedDir(std::move(chain), std::move(*shown));
}

Result<const UniqueFd*> PinnedDir::folder() const {
    TRY(ensure_no_reparse(chain_));
    if (chain_.empty()) return fail(pinned_text::kInvalidRoot);
    return &chain_.back();
}

Result<void> PinnedDir::enter(std::string_view name, bool create) {
    TRY(validate_path_component(name));
    const UniqueFd* parent = TRY(folder());
    TRY(check_relative_name(name));
    if (create) {
        auto made = platform::make_folder_at(*parent, std::string(name));
        if (!made && made.error() != std::errc::file_exists) return fail(made.error());
    }
    auto fd = TRY(open_at(*parent, name, OpenIntent::folder));
    const auto info = platform::node_info(fd);
    if (!info) return fail(info.error());
    if (info->kind == platform::NodeKind::link) return fail(pinned_text::kNoLinks);
    if (info->kind != platform::NodeKind::folder)
        return fail(std::make_error_code(std::errc::not_a_directory));
    chain_.push_back(std::move(fd));
    path_ = join_path(path_, name);
    return {};
}

void PinnedDir::leave() {
    if (chain_.size() < 2) return;
    chain_.pop_back();
    const auto slash = path_.rfind('/');
    path_.resize(slash == 0 || slash == std::string::npos ? 1 : slash);
}

Result<void> PinnedDir::remove_tree(std::string_view name, std::size_t max_depth) const {
    TRY(validate_path_component(name));
    const UniqueFd* parent = TRY(folder());
    TRY(check_relative_name(name));
    const std::string n(name);
    const auto info = platform::node_info_at(*parent, n);
    if (!info) return fail(info.error());
    if (info->kind == platform::NodeKind::link) return fail(pinned_text::kNoLinks);
    auto removed = platform::remove_tree_at(*parent, n, max_depth);
    if (!removed && removed.error() == std::errc::too_many_links) return fail(pinned_text::kTreeTooDeep);
    if (!removed) return fail(removed.error());
    return {};
}

}  // namespace savrun::core
