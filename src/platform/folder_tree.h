// Folder listings, link targets, owner-only folders and the removal of a
// whole folder, all relative to open folder descriptors; and the two
// by-path questions (what a path names, its canonical form) that callers
// ask before they pin anything.
#pragma once

#include "platform/process_info.h"  // own_user_id

#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/pinned_fs.h"
#include "platform/unique_fd.h"

namespace savrun::platform {

struct FolderEntry {
    std::string name;
    NodeKind kind;                   // a link as itself, never followed
    std::uint64_t size = 0;          // bytes
    std::int64_t modified_unix = 0;  // last modification, whole seconds since 1970
    std::uint64_t links = 1;         // hard links
};

// The entries of a folder without "." and "..", in the order the system
// gives them; nothing is opened but the folder itself (a FIFO or a device
// among the entries is only examined). An entry that vanishes while the
// folder is read is left out.
SysResult<std::vector<FolderEntry>> list_folder(const UniqueFd& folder);

// The same entries one at a time, for walks that may stop early and must not
// hold a large folder's whole listing.
class FolderReader {
public:
    static SysResult<FolderReader> open(const UniqueFd& folder);
    // The folder `name` in `parent`, opened once both to be listed and to open
    // what is in it: a link there fails with ELOOP, anything else that is not
    // a folder with ENOTDIR.
    static SysResult<FolderReader> open_at(const UniqueFd& parent, const std::string& name);
    // The next entry; none at the end.
    SysResult<std::optional<FolderEntry>> next();
    // The folder being listed, for opens relative to it.
    const UniqueFd& folder() const;

    FolderReader(FolderReader&& other) noexcept : stream_(std::exchange(other.stream_, nullptr)) {}
    FolderReader& operator=(FolderReader&& other) noexcept;
    FolderReader(const FolderReader&) = delete;
    FolderReader& operator=(const FolderReader&) = delete;
    ~FolderReader();

private:
    struct Stream;
    explicit FolderReader(Stream* stream) : stream_(stream) {}
    Stream* stream_ = nullptr;
};

// The target text of a link in the folder, as stored (not resolved).
SysResult<std::string> read_link_at(const UniqueFd& folder, const std::string& name);

// Gives `file` the access and modification times of `source`.
SysResult<void> copy_times(const UniqueFd& source, const UniqueFd& file);

// A new folder only this user may enter: created 0700 (the name must not
// exist), set to 0700 again in case the umask took owner bits away, and
// checked to be a folder owned by this user, not a link.
SysResult<void> make_private_folder_at(const UniqueFd& parent, const std::string& name);

// Removes a folder with everything in it; links inside are removed, never
// followed. Also removes a file or a link of that name. A folder more than
// max_depth levels below `name` stops the removal with EMLINK (what was
// removed by then stays removed).
inline constexpr std::size_t kAnyDepth = std::numeric_limits<std::size_t>::max();
SysResult<void> remove_tree_at(const UniqueFd& parent, const std::string& name, std::size_t max_depth = kAnyDepth);

// What a path names, following links.
SysResult<NodeInfo> node_info_by_path(const std::string& path);
// What a path names, a link (as the last component) as itself.
SysResult<NodeInfo> node_info_no_follow(const std::string& path);

// Who owns what a path names (links followed) and its permission bits; for
// the checks of install folders that only their owner may change.
struct OwnerInfo {
    NodeKind kind;
    std::uint32_t owner;      // user id
    unsigned permissions;     // the mode's permission bits (07777)
};
SysResult<OwnerInfo> owner_info_by_path(const std::string& path);

// The absolute path with every link, "." and ".." resolved.
SysResult<std::string> canonical_path(const std::string& path);

}  // namespace savrun::platform
