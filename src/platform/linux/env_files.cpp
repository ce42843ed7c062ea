#include "platform/env_files.h"

#include <algorithm>

#include "platform/paths.h"

namespace savrun::platform {

namespace fs = std::filesystem;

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

}  // namespace savrun::platform
