#include "platform/linux/proc_table.h"

#include <charconv>
#include <dirent.h>
#include <string>
#include <string_view>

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

}  // namespace savrun::platform::linux_proc
