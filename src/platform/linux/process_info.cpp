#include "platform/process_info.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>

#include "platform/small_file.h"

extern char** environ;

namespace savrun::platform {

std::vector<std::string> own_environment() {
    std::vector<std::string> entries;
    for (char** item = environ; item && *item; ++item) entries.emplace_back(*item);
    return entries;
}

std::vector<std::string> own_command_line() {
    auto raw = read_small_file("/proc/self/cmdline", 1 << 20);
    std::vector<std::string> args;
    if (!raw) return args;
    std::size_t start = 0;
    while (start < raw->size()) {
        auto end = raw->find('\0', start);
        if (end == std::string::npos) end = raw->size();
        args.push_back(raw->substr(start, end - start));
        start = end + 1;
    }
    return args;
}

std::expected<std::string, std::error_code> own_executable_path() {
    constexpr const char* kSelf = "/proc/self/exe";
    if (char* resolved = ::realpath(kSelf, nullptr)) {
        std::string path(resolved);
        std::free(resolved);
        return path;
    }
    char buffer[PATH_MAX];
    ssize_t n = ::readlink(kSelf, buffer, sizeof buffer);
    if (n < 0) return std::unexpected(std::error_code(errno, std::system_category()));
    if (static_cast<std::size_t>(n) == sizeof buffer)
        return std::unexpected(std::make_error_code(std::errc::filename_too_long));
    return std::string(buffer, static_cast<std::size_t>(n));
}

std::error_code restart_own_executable(const std::vector<std::string>& args) {
    auto program = own_executable_path();
    if (!program) return program.error();
    return restart_executable(*program, args);
}

std::error_code restart_executable(const std::string& program, const std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    if (argv.empty()) argv.push_back(const_cast<char*>(program.c_str()));
    argv.push_back(nullptr);
    ::execv(program.c_str(), argv.data());
    return {errno, std::system_category()};
}

unsigned own_user_id() { return static_cast<unsigned>(::geteuid()); }

void end_process_now(int status) {
    std::fflush(stdout);
    std::fflush(stderr);
    ::_exit(status);
}

}  // namespace savrun::platform
