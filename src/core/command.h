// A child process as the application prepares it, before anything is
// started: program, arguments, environment, working folder, standard
// streams and creation flags. The process runner starts it from the exact
// values computed here (`child_envp`, `spawn_spec`).
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/process.h"

namespace savrun::core {

struct CreationFlags {
    // No console window: the child leads its own process group, so a
    // terminal's signals meant for the application never reach it, and reads
    // /dev/null as standard input unless that is piped.
    bool no_console = false;

    friend bool operator==(const CreationFlags&, const CreationFlags&) = default;
};

class Command {
public:
    explicit Command(std::filesystem::path program) : program_(std::move(program)) {}

    const std::filesystem::path& program() const { return program_; }
    const std::vector<std::string>& args() const { return args_; }

    Command& arg(std::string value) {
        args_.push_back(std::move(value));
        return *this;
    }

    // The child starts from no variables at all instead of the application's.
    Command& env_clear();
    // Sets a variable for the child; a name set before keeps its place.
    Command& env(std::string_view name, std::string_view value);
    Command& env_remove(std::string_view name);
    bool inherits_env() const { return inherit_env_; }
    // What the command itself sets (none for a name it does not mention, or
    // for one it removes).
    std::optional<std::string> env_value(std::string_view name) const;

    Command& current_dir(std::filesystem::path dir) {
        cwd_ = std::move(dir);
        return *this;
    }
    const std::optional<std::filesystem::path>& cwd() const { return cwd_; }

    Command& creation_flags(CreationFlags flags) {
        flags_ = flags;
        return *this;
    }
    CreationFlags creation_flags() const { return flags_; }

    Command& stdin_mode(platform::StdioMode mode) { stdin_ = mode; return *this; }
    Command& stdout_mode(platform::StdioMode mode) { stdout_ = mode; return *this; }
    Command& stderr_mode(platform::StdioMode mode) { stderr_ = mode; return *this; }

    // Attached to a pseudo-terminal of this size instead of the streams
    // above.
    Command& terminal(platform::TerminalSize size) { terminal_ = size; return *this; }

    // The child's environment exactly, as "NAME=value" entries.
    std::vector<std::string> child_envp() const;
    // Everything the system needs to start the child.
    platform::SpawnSpec spawn_spec() const;

private:
    std::filesystem::path program_;
    std::vector<std::string> args_;
    bool inherit_env_ = true;
    // In the order first set; a removed name keeps its slot with no value.
    std::vector<std::pair<std::string, std::optional<std::string>>> env_;
    std::optional<std::filesystem::path> cwd_;
    CreationFlags flags_;
    platform::StdioMode stdin_ = platform::StdioMode::Inherit;
    platform::StdioMode stdout_ = platform::StdioMode::Inherit;
    platform::StdioMode stderr_ = platform::StdioMode::Inherit;
    std::optional<platform::TerminalSize> terminal_;
};

}  // namespace savrun::core
