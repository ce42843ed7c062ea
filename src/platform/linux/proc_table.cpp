#include "platform/linux/proc_table.h"

#include <charconv>
#include <cerrno>
#include <climits>
#include <dirent.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <string>
#include <string_view>

#include "base/error.h"
#include "platform/small_file.h"

namespace savrun::platform::linux_proc {

namespace {

template <class T>
bool parse_number(std::string_view text, T& out) {
    auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
    return ec == std::errc() && ptr == text.data() + text.size();
}

// "pid (comm) state ppid pgrp session tty tpgid flags minflt cminflt majflt
// cmajflt utime stime cutime cstime priority nice threads itrealvalue
// starttime …"; comm may hold blanks and parentheses, so fields are counted
// from the last ')'.
std::optional<ProcEntry> parse_stat(std::string_view stat) {
    auto close = stat.rfind(')');
    if (close == std::string_view::npos) return std::nullopt;
    ProcEntry e;
    if (!parse_number(stat.substr(0, stat.find(' ')), e.pid)) return std::nullopt;
    if (auto open = stat.find('('); open != std::string_view::npos && open < close)
        e.name = std::string(stat.substr(open + 1, close - open - 1));
    std::string_view rest = stat.substr(close + 1);
    // Field 3 (state) is the first after the name.
    int field = 2;
    std::size_t pos = 0;
    while (pos < rest.size()) {
        while (pos < rest.size() && rest[pos] == ' ') ++pos;
        auto end = rest.find(' ', pos);
        if (end == std::string_view::npos) end = rest.size();
        if (end == pos) break;
        auto token = rest.substr(pos, end - pos);
        ++field;
        switch (field) {
            case 3: e.state = token.front(); break;
            case 4: if (!parse_number(token, e.ppid)) return std::nullopt; break;
            case 5: if (!parse_number(token, e.pgrp)) return std::nullopt; break;
            case 6: if (!parse_number(token, e.session)) return std::nullopt; break;
            case 22:
                if (!parse_number(token, e.start_time)) return std::nullopt;
                return e;
            default: break;
        }
        pos = end;
    }
    return std::nullopt;
}

}  // namespace

std::optional<ProcEntry> read_process(pid_t pid) {
    std::string path = "/proc/" + std::to_string(pid) + "/stat";
    // A stat line is a few hundred bytes.
    auto stat = read_small_file(path, 64 * 1024);
    if (!stat) return std::nullopt;
    return parse_stat(*stat);
}

std::vector<ProcEntry> read_process_table() {
    std::vector<ProcEntry> out;
    DIR* dir = ::opendir("/proc");
    if (!dir) return out;
    while (auto* entry = ::readdir(dir)) {
        pid_t pid = 0;
        std::string_view name = entry->d_name;
        if (!parse_number(name, pid) || pid <= 0) continue;
        if (auto e = read_process(pid)) out.push_back(*e);
    }
    ::closedir(dir);
    return out;
}

std::expected<std::vector<pid_t>, ListFailure> list_process_ids() {
    DIR* dir = ::opendir("/proc");
    if (!dir) return std::unexpected(ListFailure::NotOpened);
    std::vector<pid_t> out;
    for (;;) {
        errno = 0;
        auto* entry = ::readdir(dir);
        if (!entry) break;
        pid_t pid = 0;
        if (parse_number(std::string_view(entry->d_name), pid) && pid > 0) out.push_back(pid);
    }
    const int failure = errno;
    ::closedir(dir);
    if (failure != 0) return std::unexpected(ListFailure::Incomplete);
    return out;
}

std::expected<uid_t, int> read_owner_uid(pid_t pid) {
    struct stat st {};
    const std::string path = "/proc/" + std::to_string(pid);
    if (::stat(path.c_str(), &st) != 0) return std::unexpected(errno);
    return st.st_uid;
}

std::expected<std::string, int> read_image_path(pid_t pid) {
    const std::string path = "/proc/" + std::to_string(pid) + "/exe";
    std::string target(PATH_MAX, '\0');
    const auto n = ::readlink(path.c_str(), target.data(), target.size());
    if (n < 0) return std::unexpected(errno);
    // A path as long as the buffer may have been cut.
    if (static_cast<std::size_t>(n) >= target.size()) return std::unexpected(ENAMETOOLONG);
    target.resize(static_cast<std::size_t>(n));
    return target;
}

std::expected<std::vector<std::string>, std::error_code> read_arguments(pid_t pid, std::size_t max_bytes) {
    auto bytes = TRY(read_small_file("/proc/" + std::to_string(pid) + "/cmdline", max_bytes));
    std::vector<std::string> pieces;
    std::string_view rest = bytes;
    // Each piece ends with a NUL; a program that rewrote its title may
    // leave the last one without.
    while (!rest.empty()) {
        const auto end = rest.find('\0');
        pieces.emplace_back(rest.substr(0, end));
        if (end == std::string_view::npos) break;
        rest.remove_prefix(end + 1);
    }
    return pieces;
}

// Called through syscall(2): the C library's own declarations of these two
// lack C linkage in this glibc version.
int open_pidfd(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0u)); }
void signal_pidfd(int pidfd, int sig) { ::syscall(SYS_pidfd_send_signal, pidfd, sig, nullptr, 0u); }

UniqueFd open_verified(const ProcEntry& entry) {
    UniqueFd fd(open_pidfd(entry.pid));
    if (!fd) return {};
    auto now = read_process(entry.pid);
    if (!now || now->start_time != entry.start_time) return {};
    return fd;
}

}  // namespace savrun::platform::linux_proc
