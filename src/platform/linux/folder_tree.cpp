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

// One listed name as the folder holds it, a link as itself; none for "."
// and "..", or for a name that vanished since it was listed.
SysResult<std::optional<FolderEntry>> look_at(int folder, const char* listed) {
    const std::string name = listed;
    if (name == "." || name == "..") return std::nullopt;
    struct stat st {};
    if (::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT) return std::nullopt;
        return std::unexpected(last_error());
    }
    return FolderEntry{name, kind_of(st.st_mode), static_cast<std::uint64_t>(st.st_size),
                       static_cast<std::int64_t>(st.st_mtim.tv_sec), static_cast<std::uint64_t>(st.st_nlink)};
}

}  // namespace

SysResult<std::vector<FolderEntry>> list_folder(const UniqueFd& folder) {
    auto reader = FolderReader::open(folder);
    if (!reader) return std::unexpected(reader.error());
    std::vector<FolderEntry> out;
    for (;;) {
        auto entry = reader->next();
        if (!entry) return std::unexpected(entry.error());
        if (!*entry) return out;
        out.push_back(std::move(**entry));
    }
}

// The folder's records read straight from the system, without a directory
// stream, whose opening would look at the descriptor twice more.
struct FolderReader::Stream {
    UniqueFd fd;
    std::size_t at = 0;
    std::size_t filled = 0;
    bool ended = false;
    alignas(8) char records[32 * 1024];
};

SysResult<FolderReader> FolderReader::open(const UniqueFd& folder) { return open_at(folder, "."); }

SysResult<FolderReader> FolderReader::open_at(const UniqueFd& parent, const std::string& name) {
    UniqueFd fd(::openat(parent.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd) return std::unexpected(last_error());
    auto* stream = new Stream;
    stream->fd = std::move(fd);
    return FolderReader(stream);
}

const UniqueFd& FolderReader::folder() const { return stream_->fd; }

SysResult<std::optional<FolderEntry>> FolderReader::next() {
    Stream& s = *stream_;
    for (;;) {
        if (s.at >= s.filled) {
            if (s.ended) return std::nullopt;
            const ssize_t n = ::getdents64(s.fd.get(), s.records, sizeof s.records);
            if (n < 0) {
                if (errno == EINTR) continue;
                return std::unexpected(last_error());
            }
            if (n == 0) {
                s.ended = true;
                return std::nullopt;
            }
            s.at = 0;
            s.filled = static_cast<std::size_t>(n);
        }
        const auto* entry = reinterpret_cast<const dirent64*>(s.records + s.at);
        s.at += entry->d_reclen;
        auto looked = look_at(s.fd.get(), entry->d_name);
        if (!looked || *looked) return looked;
    }
}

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
