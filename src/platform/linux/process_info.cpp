#include "platform/process_info.h"

#include "platform/env_files.h"

namespace savrun::platform {

std::vector<std::string> own_command_line() {
    auto raw = read_small_text_file("/proc/self/cmdline");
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

}  // namespace savrun::platform
