#include "agents/run_helpers.h"

#include <array>
#include <system_error>

namespace savrun::agents {

std::string_view agent_display_name(core::AgentKind kind) {
    static constexpr std::array<std::string_view, 11> kNames = {
        "Claude",       "Codex",    "Antigravity", "Ollama",    "Qwen Code", "DeepAgents",
        "Mistral Vibe", "OpenCode", "Muse Code",   "Kimi Code", "Grok Build"};
    return kNames[static_cast<std::size_t>(kind)];
}

TempFileGuard::~TempFileGuard() { release(); }

TempFileGuard& TempFileGuard::operator=(TempFileGuard&& other) noexcept {
    if (this != &other) {
        release();
        path_ = std::exchange(other.path_, std::nullopt);
    }
    return *this;
}

void TempFileGuard::release() noexcept {
    if (!path_) return;
    std::error_code ignored;
    std::filesystem::remove(*path_, ignored);
    path_.reset();
}

}  // namespace savrun::agents
