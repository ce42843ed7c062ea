#include "platform/pinned_fs.h"

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>
#include <cstdio>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/error.h"
#include "platform/memory.h"

namespace savrun::platform {

namespace {

std::error_code last_error() { return {errno, std::system_category()}; }

SysResult<UniqueFd> checked_fd(int fd) {
    if (fd < 0) return std::unexpected(last_error());
    return UniqueFd(fd);
}

NodeInfo to_info(const struct stat& st) {
    NodeKind kind = NodeKind::other;
    if (S_ISDIR(st.st_mode)) kind = NodeKind::folder;
    else if (S_ISREG(st.st_mode)) kind = NodeKind::regular_file;
    else if (S_ISLNK(st.st_mode)) kind = NodeKind::link;
    return {kind, static_cast<std::uint64_t>(st.st_nlink), static_cast<std::uint64_t>(st.st_size),
            static_cast<unsigned>(st.st_mode & 07777), st.st_uid == ::geteuid(),
            static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino),
            std::int64_t{st.st_mtim.tv_sec} * 1'000'000'000 + st.st_mtim.tv_nsec,
            std::int64_t{st.st_ctim.tv_sec} * 1'000'000'000 + st.st_ctim.tv_nsec};
}

}  // namespace

// O_PATH opens the object itself without reading it, so a FIFO or device met
// on the way is never opened for I/O; with O_NOFOLLOW a link is opened as
// the link, and the caller sees it in node_info.
SysResult<UniqueFd> open_root_folder() { return checked_fd(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC)); }

SysResult<UniqueFd> open_folder_by_path(const std::string& path) {
    return checked_fd(::open(path.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
}

SysResult<UniqueFd> open_node_at(const UniqueFd& folder, const std::string& name) {
    return checked_fd(::openat(folder.get(), name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
}

// O_NONBLOCK keeps the open from waiting for a FIFO's writer; it has no
// effect on the reads of a regular file.
SysResult<UniqueFd> open_for_read_at(const UniqueFd& folder, const std::string& name) {
    return checked_fd(
        ::openat(folder.get(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
}

SysResult<UniqueFd> create_exclusive_at(const UniqueFd& folder, const std::string& name) {
    return checked_fd(
        ::openat(folder.get(), name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0600));
}

SysResult<UniqueFd> open_for_writing_at(const UniqueFd& folder, const std::string& name, bool truncate) {
    const int mode = truncate ? O_TRUNC : O_APPEND;
    return checked_fd(::openat(folder.get(), name.c_str(),
                               O_WRONLY | O_CREAT | mode | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0600));
}

SysResult<UniqueFd> open_unnamed_file_in(const UniqueFd& folder) {
    return checked_fd(::openat(folder.get(), ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
}

SysResult<void> make_folder_at(const UniqueFd& folder, const std::string& name) {
    if (::mkdirat(folder.get(), name.c_str(), 0700) != 0) return std::unexpected(last_error());
    return {};
}

SysResult<NodeInfo> node_info(const UniqueFd& node) {
    struct stat st {};
    if (::fstat(node.get(), &st) != 0) return std::unexpected(last_error());
    return to_info(st);
}

SysResult<UniqueFd> duplicate(const UniqueFd& node) { return checked_fd(::fcntl(node.get(), F_DUPFD_CLOEXEC, 3)); }

SysResult<NodeInfo> node_info_at(const UniqueFd& folder, const std::string& name) {
    struct stat st {};
    if (::fstatat(folder.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return std::unexpected(last_error());
    return to_info(st);
}

SysResult<void> rename_within(const UniqueFd& folder, const std::string& from, const std::string& to) {
    if (::renameat(folder.get(), from.c_str(), folder.get(), to.c_str()) != 0) return std::unexpected(last_error());
    return {};
}

SysResult<void> rename_no_replace(const UniqueFd& folder, const std::string& from, const std::string& to) {
    if (::renameat2(folder.get(), from.c_str(), folder.get(), to.c_str(), RENAME_NOREPLACE) != 0)
        return std::unexpected(last_error());
    return {};
}

SysResult<void> remove_at(const UniqueFd& folder, const std::string& name) {
    if (::unlinkat(folder.get(), name.c_str(), 0) != 0) return std::unexpected(last_error());
    return {};
}

SysResult<void> remove_empty_folder_at(const UniqueFd& folder, const std::string& name) {
    if (::unlinkat(folder.get(), name.c_str(), AT_REMOVEDIR) != 0) return std::unexpected(last_error());
    return {};
}

SysResult<void> make_link_at(const UniqueFd& folder, const std::string& name, const std::string& target) {
    if (::symlinkat(target.c_str(), folder.get(), name.c_str()) != 0) return std::unexpected(last_error());
    return {};
}

SysResult<void> set_permissions(const UniqueFd& file, unsigned permissions) {
    if (::fchmod(file.get(), static_cast<mode_t>(permissions & 07777)) != 0) return std::unexpected(last_error());
    return {};
}

SysResult<void> write_all(const UniqueFd& file, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(file.get(), bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(last_error());
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
}

SysResult<void> write_all_at(const UniqueFd& file, std::uint64_t offset, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::pwrite(file.get(), bytes.data(), bytes.size(), static_cast<off_t>(offset));
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(last_error());
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
        offset += static_cast<std::uint64_t>(n);
    }
    return {};
}

SysResult<void> flush_to_disk(const UniqueFd& file) {
    if (::fsync(file.get()) != 0) return std::unexpected(last_error());
    return {};
}

SysResult<std::string> read_from_start(const UniqueFd& file, std::uint64_t max_bytes) {
    return read_at(file, 0, static_cast<std::size_t>(std::min<std::uint64_t>(max_bytes, SIZE_MAX)));
}

SysResult<std::string> read_at(const UniqueFd& file, std::uint64_t offset, std::size_t count) {
    std::string out;
    TRY(read_at_into(file, offset, count, out));
    return out;
}

// Without a known size the buffer grows as bytes arrive, so a generous limit
// costs nothing.
SysResult<void> read_at_into(const UniqueFd& file, std::uint64_t offset, std::size_t count, std::string& out,
                             const ReadHint& hint) {
    constexpr std::size_t kChunk = 64 * 1024;
    std::optional<std::size_t> expected;
    if (hint.size)
        expected = static_cast<std::size_t>(
            std::min<std::uint64_t>(count, *hint.size > offset ? *hint.size - offset : 0));
    out.clear();
    std::size_t done = 0;
    if (expected && hint.threads > 1 && *expected >= kChunk * hint.threads) {
        // Each share read whole by its thread; a share that comes short (the
        // file shrank) leaves the reading to the loop below, from the start.
        const std::size_t total = *expected;
        const bool fresh = out.capacity() < total + 1 + hint.spare;
        out.reserve(total + 1 + hint.spare);
        // A fresh buffer of megabytes in huge pages: a few page faults
        // instead of one per 4 KiB while the threads write it.
        if (fresh) advise_huge_pages(out.data(), out.capacity());
        out.resize_and_overwrite(total, [](char*, std::size_t n) { return n; });
        std::atomic<bool> whole{true};
        // A few shares a thread, each taken by the next thread free, so
        // that one the system holds back leaves the rest to the others.
        const std::size_t shares = 4 * hint.threads;
        std::atomic<std::size_t> next{0};
        const auto read_shares = [&] {
            for (std::size_t s; whole && (s = next.fetch_add(1)) < shares;) {
                std::size_t from = total * s / shares;
                const std::size_t to = total * (s + 1) / shares;
                while (from < to) {
                    const ssize_t n =
                        ::pread(file.get(), out.data() + from, to - from, static_cast<off_t>(offset + from));
                    if (n < 0 && errno == EINTR) continue;
                    if (n <= 0) {
                        whole = false;
                        return;
                    }
                    from += static_cast<std::size_t>(n);
                }
            }
        };
        {
            std::vector<std::jthread> helpers;
            for (std::size_t t = 1; t < hint.threads; ++t) helpers.emplace_back(read_shares);
            read_shares();
        }
        done = whole ? total : 0;
        out.resize(done);
    }
    while (done < count) {
        // One byte past the expected end, so that a file that grew shows it.
        std::size_t want = expected && done <= *expected ? *expected - done + 1 : kChunk;
        want = std::min(want, count - done);
        if (const std::size_t needed = done + want + hint.spare; needed > out.capacity())
            out.reserve(std::max(needed, done == 0 ? needed : 2 * out.capacity()));
        out.resize_and_overwrite(done + want, [](char*, std::size_t n) { return n; });
        const ssize_t n = ::pread(file.get(), out.data() + done, want, static_cast<off_t>(offset + done));
        if (n < 0) {
            if (errno == EINTR) continue;
            out.clear();
            return std::unexpected(last_error());
        }
        if (n == 0) break;
        done += static_cast<std::size_t>(n);
        if (expected && done == *expected && static_cast<std::size_t>(n) < want) break;
    }
    out.resize(done);
    return {};
}

SysResult<std::string> descriptor_path(const UniqueFd& node) {
    const std::string link = "/proc/self/fd/" + std::to_string(node.get());
    std::string target(4096, '\0');
    while (true) {
        const ssize_t n = ::readlink(link.c_str(), target.data(), target.size());
        if (n < 0) return std::unexpected(last_error());
        if (static_cast<std::size_t>(n) < target.size()) {
            target.resize(static_cast<std::size_t>(n));
            return target;
        }
        target.resize(target.size() * 2);
    }
}

}  // namespace savrun::platform
