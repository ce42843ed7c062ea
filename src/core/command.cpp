#include "core/command.h"

#include <algorithm>

#include "platform/process_info.h"

namespace savrun::core {

Command& Command::env_clear() {
    inherit_env_ = false;
    env_.clear();
    return *this;
}

Command& Command::env(std::string_view name, std::string_view value) {
    for (auto& [key, existing] : env_) {
        if (key == name) {
            existing = std::string(value);
            return *this;
        }
    }
    env_.emplace_back(std::string(name), std::string(value));
    return *this;
}

Command& Command::env_remove(std::string_view name) {
    for (auto& [key, existing] : env_) {
        if (key == name) {
            existing.reset();
            return *this;
        }
    }
    env_.emplace_back(std::string(name), std::nullopt);
    return *this;
}

std::optional<std::string> Command::env_value(std::string_view name) const {
    for (const auto& [key, value] : env_) {
        if (key == name) return value;
    }
    return std::nullopt;
}

std::vector<std::string> Command::child_envp() const {
    std::vector<std::string> out;
    auto mentioned = [&](std::string_view name) {
        return std::any_of(env_.begin(), env_.end(), [&](const auto& entry) { return entry.first == name; });
    };
    if (inherit_env_) {
        for (const auto& item : platform::own_environment()) {
            std::string_view entry(item);
            auto eq = entry.find('=');
            if (eq == std::string_view::npos || !mentioned(entry.substr(0, eq))) out.emplace_back(entry);
        }
    }
    for (const auto& [key, value] : env_) {
        if (value) out.push_back(key + "=" + *value);
    }
    return out;
}

platform::SpawnSpec Command::spawn_spec() const {
    platform::SpawnSpec spec;
    spec.program = program_.string();
    spec.argv.reserve(args_.size() + 1);
    spec.argv.push_back(program_.string());
    spec.argv.insert(spec.argv.end(), args_.begin(), args_.end());
    spec.envp = child_envp();
    if (cwd_) spec.cwd = cwd_->string();
    spec.own_process_group = flags_.no_console;
    spec.stdin_mode = stdin_;
    if (flags_.no_console && stdin_ == platform::StdioMode::Inherit) spec.stdin_mode = platform::StdioMode::Null;
    spec.stdout_mode = stdout_;
    spec.stderr_mode = stderr_;
    spec.terminal = terminal_;
    return spec;
}

}  // namespace savrun::core
