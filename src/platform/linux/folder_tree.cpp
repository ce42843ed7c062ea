#include "platform/folder_tree.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <memory>

namespace savrun::platform {

namespace {

std::error_code last_error() { return {errno, std::system_category()}; }

NodeKind kind_of(mode_t mode) {
    if (S_ISDIR(mode)) return NodeKind::folder;
    if (S_ISREG(mode)) return NodeKind::regular_file;
    if (S_ISLNK(mode)) return NodeKind::link;
    return NodeKind::other;
}

struct DirCloser {
    void operator()(DIR* dir) const { ::closedir(dir); }
};

// A readable descriptor of the folder itself (the held one may be O_PATH).
SysResult<std::unique_ptr<DIR, DirCloser>> open_listing(int folder_fd, const char* name) {
    const int fd = ::openat(folder_fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return std::unexpected(last_error());
    DIR* dir = ::fdopendir(fd);
    if (!dir) {
        const auto err = last_error();
        ::close(fd);
        return std::unexpected(err);
    }
    return std::unique_ptr<DIR, DirCloser>(dir);
}

// The next entry of a stream, "." and ".." skipped, one that vanished
// meanwhile too; none at the end.
SysResult<std::optional<FolderEntry>> next_entry(DIR* dir) {
    for (;;) {
        errno = 0;
        const dirent* entry = ::readdir(dir);
        if (!entry) {
            if (errno != 0) return std::unexpected(last_error());
            return std::nullopt;
        }
        const std::string name = entry->d_name;
        if (name == "." || name == "..") continue;
        struct stat st {};
        if (::fstatat(::dirfd(dir), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno == ENOENT) continue;
            return std::unexpected(last_error());
        }
        return FolderEntry{name, kind_of(st.st_mode), static_cast<std::uint64_t>(st.st_size),
                           static_cast<std::int64_t>(st.st_mtim.tv_sec), static_cast<std::uint64_t>(st.st_nlink)};
    }
}

SysResult<std::vector<FolderEntry>> read_entries(DIR* dir) {
    std::vector<FolderEntry> out;
    for (;;) {
        auto entry = next_entry(dir);
        if (!entry) return std::unexpected(entry.error());
        if (!*entry) return out;
        out.push_back(std::move(**entry));
    }
}

}  // namespace

SysResult<std::vector<FolderEntry>> list_folder(const UniqueFd& folder) {
    auto dir = open_listing(folder.get(), ".");
    if (!dir) return std::unexpected(dir.error());
    return read_entries(dir->get());
}

struct FolderReader::Stream {
    std::unique_ptr<DIR, DirCloser> dir;
};

SysResult<FolderReader> FolderReader::open(const UniqueFd& folder) {
    auto dir = open_listing(folder.get(), ".");
    if (!dir) return std::unexpected(dir.error());
    return FolderReader(new Stream{std::move(*dir)});
}

SysResult<std::optional<FolderEntry>> FolderReader::next() { return next_entry(stream_->dir.get()); }

FolderReader& FolderReader::operator=(FolderReader&& other) noexcept {
    if (this != &other) {
        delete stream_;
        stream_ = std::exchange(other.stream_, nullptr);
    }
    return *this;
}

FolderReader::~FolderReader() { delete stream_; }

SysResult<std::string> read_link_at(const UniqueFd& folder, const std::string& name) {
    std::string target(256, '\0');
    for (;;) {
        const ssize_t n = ::readlinkat(folder.get(), name.c_str(), target.data(), target.size());
        if (n < 0) return std::unexpected(last_error());
        if (static_cast<std::size_t>(n) < target.size()) {
            target.resize(static_cast<std::size_t>(n));
            return target;
        }
        target.resize(target.size() * 2);
    }
}

SysResult<void> copy_times(const UniqueFd& source, const UniqueFd& file) {
    struct stat st {};
    if (::fstat(source.get(), &st) != 0) return std::unexpected(last_error());
    const struct timespec times[2] = {st.st_atim, st.st_mtim};
    if (::futimens(file.get(), times) != 0) return std::unexpected(last_error());
    return {};
}

SysResult<void> make_private_folder_at(const UniqueFd& parent, const std::string& name) {
    if (::mkdirat(parent.get(), name.c_str(), 0700) != 0) return std::unexpected(last_error());
    const auto undo = [&](std::error_code err) -> SysResult<void> {
        ::unlinkat(parent.get(), name.c_str(), AT_REMOVEDIR);
        return std::unexpected(err);
    };
    const int fd = ::openat(parent.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return undo(last_error());
    const UniqueFd held(fd);
    struct stat st {};
    if (::fstat(fd, &st) != 0) return undo(last_error());
    if (!S_ISDIR(st.st_mode)) return undo(std::make_error_code(std::errc::not_a_directory));
    if (st.st_uid != ::geteuid()) return undo(std::make_error_code(std::errc::operation_not_permitted));
    if (::fchmod(fd, 0700) != 0) return undo(last_error());
    return {};
}

SysResult<void> remove_tree_at(const UniqueFd& parent, const std::string& name, std::size_t max_depth) {
    struct stat st {};
    if (::fstatat(parent.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return std::unexpected(last_error());
    if (!S_ISDIR(st.st_mode)) {
        if (::unlinkat(parent.get(), name.c_str(), 0) != 0) return std::unexpected(last_error());
        return {};
    }
    {
        const int fd = ::openat(parent.get(), name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) return std::unexpected(last_error());
        const UniqueFd folder(fd);
        auto entries = list_folder(folder);
        if (!entries) return std::unexpected(entries.error());
        for (const auto& entry : *entries) {
            if (entry.kind == NodeKind::folder && max_depth == 0)
                return std::unexpected(std::make_error_code(std::errc::too_many_links));
            const std::size_t below = max_depth == kAnyDepth ? kAnyDepth : max_depth - 1;
            if (auto removed = remove_tree_at(folder, entry.name, below); !removed) return removed;
        }
    }
    if (::unlinkat(parent.get(), name.c_str(), AT_REMOVEDIR) != 0) return std::unexpected(last_error());
    return {};
}

SysResult<NodeInfo> node_info_by_path(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return std::unexpected(last_error());
    return NodeInfo{kind_of(st.st_mode), static_cast<std::uint64_t>(st.st_nlink),
                    static_cast<std::uint64_t>(st.st_size)};
}

SysResult<NodeInfo> node_info_no_follow(const std::string& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return std::unexpected(last_error());
    return NodeInfo{kind_of(st.st_mode), static_cast<std::uint64_t>(st.st_nlink),
                    static_cast<std::uint64_t>(st.st_size)};
}

SysResult<OwnerInfo> owner_info_by_path(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return std::unexpected(last_error());
    return OwnerInfo{kind_of(st.st_mode), static_cast<std::uint32_t>(st.st_uid),
                     static_cast<unsigned>(st.st_mode & 07777)};
}

SysResult<std::string> canonical_path(const std::string& path) {
    std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr), &std::free);
    if (!resolved) return std::unexpected(last_error());
    return std::string(resolved.get());
}

}  // namespace savrun::platform
