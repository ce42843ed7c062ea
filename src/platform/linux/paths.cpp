#include "platform/paths.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

namespace savrun::platform {

namespace fs = std::filesystem;

namespace {

// The home folder the user database gives for this user; none when there is
// no entry or it is not absolute.
std::optional<fs::path> home_from_user_database() {
    long hint = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(hint > 0 ? static_cast<std::size_t>(hint) : 16384);
    for (;;) {
        passwd entry{};
        passwd* found = nullptr;
        const int rc = ::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found);
        if (rc == ERANGE && buffer.size() < (1u << 20)) {
            buffer.resize(buffer.size() * 2);
            continue;
        }
        if (rc != 0 || !found || !found->pw_dir || found->pw_dir[0] != '/') return std::nullopt;
        return fs::path(found->pw_dir);
    }
}

}  // namespace

std::optional<fs::path> home_dir() {
    const char* home = std::getenv("HOME");
    if (!home) return std::nullopt;
    if (home[0] == '/') return fs::path(home);
    return home_from_user_database();
}

std::optional<fs::path> user_config_dir() {
    if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && xdg[0] == '/') return fs::path(xdg);
    auto home = home_dir();
    if (!home) return std::nullopt;
    return *home / ".config";
}

std::optional<std::string> xdg_config_home_value() {
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    if (!xdg || !*xdg) return std::nullopt;
    return std::string(xdg);
}

std::optional<fs::path> app_data_dir(std::string_view app_name) {
    if (const char* appdata = std::getenv("APPDATA")) return fs::path(appdata) / std::string(app_name);
    auto home = home_dir();
    if (!home) return std::nullopt;
    return *home / ".config" / std::string(app_name);
}

}  // namespace savrun::platform
