// The file-system calls under pinned folders: every name is opened, created,
// renamed or removed relative to an open folder descriptor, and nothing is
// ever looked up again by a path.
//
// Names passed here are single components already checked by the caller.
// Links are never followed: a link is opened or examined as itself.
//
// What this layer cannot give on Linux: Windows share modes (a held folder or
// file there cannot be renamed, deleted or written by others) and
// case-insensitive lookup have no Linux equivalent. Others may rename a held
// folder or change a held file; since every later call goes through the held
// descriptors, such a rename never redirects them.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "platform/unique_fd.h"

namespace savrun::platform {

template <class T>
using SysResult = std::expected<T, std::error_code>;

enum class NodeKind { folder, regular_file, link, other };

struct NodeInfo {
    NodeKind kind;
    std::uint64_t links;       // hard links
    std::uint64_t size;        // bytes
    unsigned permissions = 0;  // the mode's permission bits (07777)
    bool own = false;          // owned by the user this process runs as
    // Which object it is: the device and the inode number.
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    // When its content, then its metadata, last changed (ns since the epoch).
    std::int64_t modified_ns = 0;
    std::int64_t changed_ns = 0;
};

// The root folder "/".
SysResult<UniqueFd> open_root_folder();
// A folder given by a full path, the last component not followed when it is
// a link; the caller checks what was opened.
SysResult<UniqueFd> open_folder_by_path(const std::string& path);
// Any object by name, without following a link and without opening its
// content (no side effect on devices or FIFOs): for folders and checks.
SysResult<UniqueFd> open_node_at(const UniqueFd& folder, const std::string& name);
// A file for reading. Does not block on a FIFO; a link fails with ELOOP.
SysResult<UniqueFd> open_for_read_at(const UniqueFd& folder, const std::string& name);
// A new file for writing, mode 0600; an existing name (a link included) fails
// with EEXIST.
SysResult<UniqueFd> create_exclusive_at(const UniqueFd& folder, const std::string& name);
// A file for writing, created with mode 0600 when absent: emptied first
// (`truncate`) or written at its end. A link fails with ELOOP, a folder with
// EISDIR; the caller checks what was opened.
SysResult<UniqueFd> open_for_writing_at(const UniqueFd& folder, const std::string& name, bool truncate);
// A new file in the folder with no name (mode 0600, read and written,
// gone once its last descriptor is closed): room on the folder's disk for
// data that must not stay in memory; fails where the folder's file system
// cannot make one.
SysResult<UniqueFd> open_unnamed_file_in(const UniqueFd& folder);
// A new folder, mode 0700.
SysResult<void> make_folder_at(const UniqueFd& folder, const std::string& name);

SysResult<NodeInfo> node_info(const UniqueFd& node);
// A second descriptor for the same open object, the caller's own to close.
SysResult<UniqueFd> duplicate(const UniqueFd& node);
// The object a name in the folder names, a link as itself.
SysResult<NodeInfo> node_info_at(const UniqueFd& folder, const std::string& name);

// Replaces `to` by `from` in one step; both names in the same folder.
SysResult<void> rename_within(const UniqueFd& folder, const std::string& from, const std::string& to);
// Gives `from` the name `to` in the same folder only while `to` is free; an
// existing `to` (a link included) fails with EEXIST and is left as it is.
SysResult<void> rename_no_replace(const UniqueFd& folder, const std::string& from, const std::string& to);
// Removes a file or link (never a folder) by name.
SysResult<void> remove_at(const UniqueFd& folder, const std::string& name);
// Removes an empty folder by name (never a file or a link).
SysResult<void> remove_empty_folder_at(const UniqueFd& folder, const std::string& name);

// A symbolic link `name` in the folder holding `target` as written.
SysResult<void> make_link_at(const UniqueFd& folder, const std::string& name, const std::string& target);

// Sets the permission bits (07777) of an open file.
SysResult<void> set_permissions(const UniqueFd& file, unsigned permissions);

SysResult<void> write_all(const UniqueFd& file, std::string_view bytes);
// Writes at `offset` without moving the descriptor's own position.
SysResult<void> write_all_at(const UniqueFd& file, std::uint64_t offset, std::string_view bytes);
// Flushes the file's data to the device.
SysResult<void> flush_to_disk(const UniqueFd& file);
// Reads from the start of the file until its end or max_bytes, whichever
// comes first; the descriptor's own position is left where it was.
SysResult<std::string> read_from_start(const UniqueFd& file, std::uint64_t max_bytes);

// Up to `count` bytes from `offset` (fewer only at the file's end); the
// descriptor's own position is left where it was.
SysResult<std::string> read_at(const UniqueFd& file, std::uint64_t offset, std::size_t count);

// What a caller of read_at_into knows beforehand.
struct ReadHint {
    // The file's length as its metadata gave it a moment ago: the buffer is
    // sized to it, and a read that stops short exactly there ends the
    // reading (a file that grew or shrank since is read to its real end).
    std::optional<std::uint64_t> size;
    // Bytes of room kept after the end, for readers that look past it.
    std::size_t spare = 0;
    // Threads that read the expected bytes at once, each a share in turn: a
    // large file in the page cache is copied at one thread's memory speed.
    std::size_t threads = 1;
};

// read_at into `out`, replacing what it held and reusing its storage, so a
// walk over many files allocates once; no byte is zeroed before it is read.
SysResult<void> read_at_into(const UniqueFd& file, std::uint64_t offset, std::size_t count, std::string& out,
                             const ReadHint& hint = {});

// The path the system shows now for an open folder; for display only.
SysResult<std::string> descriptor_path(const UniqueFd& node);

}  // namespace savrun::platform
