#include "setup/agent_cli.h"
#include "setup/agent_cli_internal.h"

#include <cstdlib>
#include <string>

#include "acp/acp.h"
#include "core/provider_spec.h"
#include "core/refreshed_path.h"
#include "setup/agent_builds.h"

namespace savrun::setup {

namespace fs = std::filesystem;
using core::AgentKind;
using core::find_in_path;

namespace {

// The four ACP adapter agents: npx runs the npm ones, the others come from
// their installed build.
std::optional<fs::path> find_acp_adapter(AgentKind kind) {
    const auto* spec = core::provider_spec(kind);
    if (!spec) return std::nullopt;
    if (spec->npm_package()) return find_in_path("npx");
    return acp_agent_exe(*spec);
}

std::optional<fs::path> find_muse() {
    auto dir = acp::muse_install_dir();
    if (!dir) return std::nullopt;
    return installed_exe(*dir, acp::kMuseExe);
}

// Codex's WinGet package has no counterpart on this system: there is never
// a package folder to search.
std::optional<fs::path> find_codex_package() { return std::nullopt; }

template <class... Tries>
std::optional<fs::path> first_of(Tries&&... tries) {
    std::optional<fs::path> found;
    ((found = found ? found : tries()), ...);
    return found;
}

}  // namespace

std::optional<fs::path> find_in_local_app_data(std::string_view relative) {
    const char* base = std::getenv("LOCALAPPDATA");
    if (!base) return std::nullopt;
    fs::path place = fs::path(base) / std::string(relative);
    std::error_code ec;
    if (!fs::is_regular_file(place, ec)) return std::nullopt;
    return place;
}

std::optional<fs::path> find_agent_cli(AgentKind kind) {
    auto on_path = [](const char* name) { return [name] { return find_in_path(name); }; };
    auto fixed = [](const char* place) { return [place] { return find_in_local_app_data(place); }; };
    switch (kind) {
        case AgentKind::Claude: return find_in_path("claude");
        case AgentKind::Codex: return first_of(on_path("codex"), find_codex_package);
        case AgentKind::Antigravity: return first_of(on_path("agy"), fixed("agy/bin/agy"));
        case AgentKind::Ollama: return first_of(on_path("ollama"), fixed("Programs/Ollama/ollama"));
        case AgentKind::Qwen:
        case AgentKind::Deepagents:
        case AgentKind::Vibe:
        case AgentKind::Opencode: return find_acp_adapter(kind);
        case AgentKind::Muse: return find_muse();
        case AgentKind::Kimi: return find_in_path("kimi");
        case AgentKind::Grok: return first_of(on_path("grok"), fixed("xai/bin/grok"));
    }
    return std::nullopt;
}

}  // namespace savrun::setup
