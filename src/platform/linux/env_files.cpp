#include "platform/env_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>

#include "platform/unique_fd.h"

namespace savrun::platform {

namespace fs = std::filesystem;

namespace {

std::optional<fs::path> user_config_dir() {
    if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && xdg[0] == '/') return fs::path(xdg);
    if (const char* home = std::getenv("HOME"); home && home[0] == '/') return fs::path(home) / ".config";
    return std::nullopt;
}

}  // namespace

EnvironmentFiles environment_files() {
    EnvironmentFiles files;
    files.machine = "/etc/environment";
    auto config = user_config_dir();
    if (!config) return files;
    std::error_code ec;
    fs::directory_iterator it(*config / "environment.d", ec), end;
    for (; !ec && it != end; it.increment(ec)) {
        if (it->path().extension() == ".conf") files.user.push_back(it->path());
    }
    std::sort(files.user.begin(), files.user.end(),
              [](const fs::path& a, const fs::path& b) { return a.filename() < b.filename(); });
    return files;
}

std::optional<std::string> read_small_text_file(const fs::path& file, std::size_t max_bytes) {
    UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (!fd) return std::nullopt;
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    if (static_cast<std::uint64_t>(st.st_size) > max_bytes) return std::nullopt;
    std::string content;
    char buffer[8192];
    for (;;) {
        ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::nullopt;
        }
        if (n == 0) break;
        content.append(buffer, static_cast<std::size_t>(n));
        if (content.size() > max_bytes) return std::nullopt;
    }
    return content;
}

}  // namespace savrun::platform
