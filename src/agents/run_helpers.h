// Small pieces the run core uses around a run: the agents' display names
// and the guard of a file written for one run.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>
#include <utility>

#include "core/agent_kind.h"

namespace savrun::agents {

using core::agent_display_name;

// Deletes the file it holds (a settings or configuration file written for
// the agent) when it goes out of scope; a failed deletion is ignored. A
// guard without a path does nothing.
class TempFileGuard {
public:
    explicit TempFileGuard(std::optional<std::filesystem::path> path = std::nullopt) : path_(std::move(path)) {}
    ~TempFileGuard();
    TempFileGuard(TempFileGuard&& other) noexcept : path_(std::exchange(other.path_, std::nullopt)) {}
    TempFileGuard& operator=(TempFileGuard&& other) noexcept;
    TempFileGuard(const TempFileGuard&) = delete;
    TempFileGuard& operator=(const TempFileGuard&) = delete;

    const std::optional<std::filesystem::path>& path() const { return path_; }

private:
    void release() noexcept;

    std::optional<std::filesystem::path> path_;
};

}  // namespace savrun::agents
