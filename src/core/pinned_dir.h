// Safe file access inside folders the application does not control (project
// folders, shared parts of the data folder), where agents and other programs
// work at the same time.
//
// A folder is first pinned: every folder from "/" down to it is opened and
// its descriptor held, links refused on the way. Every later name is a single
// component opened, created, renamed or removed relative to a held
// descriptor; nothing is looked up again by a path, so a folder renamed or a
// link planted after pinning never redirects a read or a write. Only regular
// files with exactly one hard link are read or replaced.
//
// Unlike on Windows, holding a descriptor locks nothing: others may still
// rename a pinned folder (harmless, see above) or change a file the caller
// holds open (see platform/pinned_fs.h).
//
// Failures are plain errors (Spanish texts without a code); callers wrap them
// into an error of their own. Size limits are byte counts chosen by the callers.
//
// Thread use: a PinnedDir belongs to the one job that made it and is never
// shared; the free functions share nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "platform/folder_tree.h"
#include "platform/pinned_fs.h"
#include "platform/unique_fd.h"

namespace savrun::core {

using platform::UniqueFd;

// One file or folder name (UTF-8): not empty, no trailing blank or full
// stop, no control character and none of \ / : * ? " < > |, not "." or "..",
// and not a Windows device name (CON, PRN, AUX, NUL, COM1-9, LPT1-9, CONIN$,
// CONOUT$, with any extension) so that folders stay usable on Windows too.
Result<void> validate_path_component(std::string_view name);

// A pinned path as it is shown to the user and to agents.
std::string strip_verbatim_prefix(std::string_view path);

class PinnedDir {
public:
    // Pins an absolute local folder ("/..."); "." and ".." and every link on
    // the way are refused.
    static Result<PinnedDir> open_root(std::string_view path);

    // Pins the named sub-folder below the deepest one, creating it (0700)
    // when asked and missing. On failure the chain is unchanged.
    Result<void> enter(std::string_view name, bool create);
    // Unpins the deepest folder, back to the one above it ("/" stays).
    void leave();
    // A second pin of the same chain, every descriptor duplicated, after
    // re-checking the chain; the copy is the caller's own.
    Result<PinnedDir> try_clone() const;

    // The deepest folder's path as the system named it when pinned; for
    // display only, never opened again.
    const std::string& path() const { return path_; }
    // The held folders, from "/" down.
    std::span<const UniqueFd> chain() const { return chain_; }

    // The deepest folder, after re-checking the whole chain; for the
    // descriptor-level operations below.
    Result<const UniqueFd*> folder() const;

    // A file opened for reading; its size is at most limit bytes.
    Result<UniqueFd> open_file(std::string_view name, std::uint64_t limit) const;
    // The whole file, never more than limit bytes even if it grows meanwhile.
    Result<std::string> read_file(std::string_view name, std::uint64_t limit) const;
    // Creates the file or replaces it in one rename; readers see the old or
    // the new content, never a mix. A replaced file keeps its permission
    // bits; a new one is 0600. A link, a folder or a file with another hard
    // link is never replaced.
    Result<void> write_file(std::string_view name, std::string_view bytes, std::uint64_t limit) const;
    // Creates a file that must not exist yet and checks it reads back as
    // written; gives a read descriptor (at offset 0) to the checked file.
    Result<UniqueFd> write_new_verified(std::string_view name, std::string_view bytes,
                                            std::uint64_t limit) const;
    // Removes a file or a link (never a folder).
    Result<void> delete_file(std::string_view name) const;
    // Removes the named folder below the deepest one with everything in it
    // (or the named file). A link of that name is refused; links inside are
    // removed, never followed. A folder more than max_depth levels below it
    // stops the removal ("Demasiados niveles de carpetas"); what was removed
    // by then stays removed.
    Result<void> remove_tree(std::string_view name, std::size_t max_depth) const;

private:
    PinnedDir(std::vector<UniqueFd> chain, std::string path) : chain_(std::move(chain)), path_(std::move(path)) {}

    std::vector<UniqueFd> chain_;
    std::string path_;
};

// What one name in a pinned folder is, links never followed.
enum class EntryKind {
    file,     // a regular file with exactly one hard link
    folder,   // a folder
    link,     // a link, or any other object that is not a plain file (a
              // FIFO, a device, a file with a second hard link)
    missing,  // no such name
};
// Plain failures end with the system's "(os error N)".
Result<EntryKind> probe_entry(const PinnedDir& dir, std::string_view name);
// The names in the deepest folder, without "." and "..", in the system's
// order; nothing in it is opened.
Result<std::vector<std::string>> list_folder_names(const PinnedDir& dir);

// Descriptor-level operations, for callers that work beside a PinnedDir.
// Names are validated by the caller; each open and create first refuses a
// name longer than 255 UTF-16 units.

// Every descriptor of a chain still names a folder.
Result<void> ensure_no_reparse(std::span<const UniqueFd> chain);
// One folder by its full path, the folder itself not being a link; for a
// private folder the caller keeps open for itself.
Result<UniqueFd> open_dir_no_reparse(std::string_view path);
Result<UniqueFd> open_dir_no_links(std::string_view path);

enum class OpenIntent {
    folder,         // a folder or any object to examine, content not opened
    file_to_read,   // a file's content for reading; a folder or a link is refused
    new_file,       // a file that must not exist yet, for writing (0600)
};
Result<UniqueFd> open_at(const UniqueFd& folder, std::string_view name, OpenIntent intent);

// A folder in `folder`, opened once both to be listed and to open what is in
// it; a link or anything else that is not a folder is refused as a link.
Result<platform::FolderReader> open_folder_reader_at(const UniqueFd& folder, std::string_view name);

// A new file for a temporary copy ("Creación relativa: ..." on failure).
Result<UniqueFd> create_new_at(const UniqueFd& folder, std::string_view name);
// A regular file with exactly one hard link.
Result<void> ensure_regular_file(const UniqueFd& file);
// What PinnedDir::open_file opens, below an open folder: a regular file of at
// most limit bytes, with its size then.
struct OpenedFile {
    UniqueFd fd;
    std::uint64_t size = 0;
};
Result<OpenedFile> open_file_at(const UniqueFd& folder, std::string_view name, std::uint64_t limit);
// The same check, giving the file's length as its metadata tells it.
Result<std::uint64_t> regular_file_size(const UniqueFd& file);
// Moves `from` onto `to` in the same folder, replacing it ("Renombrado
// relativo: ..." on failure).
Result<void> rename_at(const UniqueFd& folder, std::string_view from, std::string_view to);
Result<void> delete_by_name(const UniqueFd& folder, std::string_view name);
// The file's bytes from its start, failing when there are more than limit.
Result<std::string> read_capped(const UniqueFd& file, std::uint64_t limit);
// The same into `out`, whose storage is reused (see platform::read_at_into).
Result<void> read_capped_into(const UniqueFd& file, std::uint64_t limit, std::string& out,
                              const platform::ReadHint& hint = {});

}  // namespace savrun::core
