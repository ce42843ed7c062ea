// Looking at a pinned folder without changing it: copying the pin, telling
// what one name is, listing the names.
#include "core/pinned_common.h"
#include "core/pinned_dir.h"
#include "platform/folder_tree.h"
#include "platform/pinned_fs.h"

namespace savrun::core {

namespace {

using pinned_detail::fail;

}  // namespace

Result<PinnedDir> PinnedDir::try_clone() const {
    TRY(ensure_no_reparse(chain_));
    std::vector<UniqueFd> copies;
    copies.reserve(chain_.size());
    for (const auto& fd : chain_) {
        auto copy = platform::duplicate(fd);
        if (!copy) return fail(copy.error());
        copies.push_back(std::move(*copy));
    }
    return PinnedDir(std::move(copies), path_);
}

Result<EntryKind> probe_entry(const PinnedDir& dir, std::string_view name) {
    TRY(validate_path_component(name));
    TRY(ensure_no_reparse(dir.chain()));
    if (dir.chain().empty()) return fail(pinned_text::kInvalidRoot);
    TRY(check_relative_name(name));
    // The object is opened as itself (never its content), so a FIFO or a
    // device is only looked at.
    auto node = platform::open_node_at(dir.chain().back(), std::string(name));
    if (!node) {
        if (node.error() == std::errc::no_such_file_or_directory || node.error() == std::errc::not_a_directory)
            return EntryKind::missing;
        return fail(node.error());
    }
    const auto info = platform::node_info(*node);
    if (!info) return fail(info.error());
    switch (info->kind) {
        case platform::NodeKind::folder: return EntryKind::folder;
        case platform::NodeKind::regular_file: return info->links == 1 ? EntryKind::file : EntryKind::link;
        case platform::NodeKind::link:
        case platform::NodeKind::other: return EntryKind::link;
    }
    return EntryKind::link;
}

Result<std::vector<std::string>> list_folder_names(const PinnedDir& dir) {
    TRY(ensure_no_reparse(dir.chain()));
    if (dir.chain().empty()) return fail(pinned_text::kInvalidRoot);
    // The listing opens the folder anew, from its start, every time.
    auto entries = platform::list_folder(dir.chain().back());
    if (!entries) return fail("Listado: " + base::io_error_text(entries.error()));
    std::vector<std::string> names;
    names.reserve(entries->size());
    for (auto& entry : *entries) names.push_back(std::move(entry.name));
    return names;
}

}  // namespace savrun::core
