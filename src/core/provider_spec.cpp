#include "core/provider_spec.h"

#include <array>
#include <cctype>

namespace savrun::core {

namespace {

constexpr std::array<std::string_view, 1> kQwenArgs = {"--acp"};

constexpr std::array<ApiProvider, 1> kQwenProviders = {{
    {"alibaba", "OPENAI_API_KEY", "QWEN_API_KEY", "OPENAI_BASE_URL", "QWEN_BASE_URL"},
}};
constexpr std::array<ApiProvider, 2> kDeepagentsProviders = {{
    {"anthropic", "ANTHROPIC_API_KEY", "DEEPAGENTS_ANTHROPIC_KEY", std::nullopt, std::nullopt},
    {"openai", "OPENAI_API_KEY", "DEEPAGENTS_OPENAI_KEY", std::nullopt, std::nullopt},
}};
constexpr std::array<ApiProvider, 1> kVibeProviders = {{
    {"mistral", "MISTRAL_API_KEY", "VIBE_API_KEY", std::nullopt, std::nullopt},
}};
constexpr std::array<ApiProvider, 3> kOpencodeProviders = {{
    {"anthropic", "ANTHROPIC_API_KEY", "OPENCODE_ANTHROPIC_KEY", std::nullopt, std::nullopt},
    {"openai", "OPENAI_API_KEY", "OPENCODE_OPENAI_KEY", std::nullopt, std::nullopt},
    {"mistral", "MISTRAL_API_KEY", "OPENCODE_MISTRAL_KEY", std::nullopt, std::nullopt},
}};

// The published builds. None is recorded for Linux yet, and the recorded
// rows carry no address or digest, so these agents stay uninstalled here.
constexpr std::array<AgentBuild, 2> kVibeBuilds = {{
    {"windows", "x86_64", "vibe-acp.exe"},
    {"macos", "aarch64", "vibe-acp"},
}};
constexpr std::array<AgentBuild, 2> kOpencodeBuilds = {{
    {"windows", "x86_64", "opencode.exe"},
    {"macos", "aarch64", "opencode"},
}};

const std::array<ProviderSpec, 4> kTable = {{
    {AgentKind::Qwen, "qwen", "Qwen Code", NpmLaunch{"@qwen-code/qwen-code", "0.25.3", kQwenArgs}, kQwenProviders},
    {AgentKind::Deepagents, "deepagents", "DeepAgents", NpmLaunch{"deepagents-acp", "0.1.7", {}},
     kDeepagentsProviders},
    {AgentKind::Vibe, "vibe", "Mistral Vibe", BuildLaunch{"2.26.1", kVibeBuilds}, kVibeProviders},
    {AgentKind::Opencode, "opencode", "OpenCode", BuildLaunch{"1.19.3", kOpencodeBuilds}, kOpencodeProviders},
}};

}  // namespace

std::span<const ProviderSpec> acp_adapter_table() { return kTable; }

const ProviderSpec* provider_spec(AgentKind kind) {
    for (const auto& spec : kTable) {
        if (spec.kind == kind) return &spec;
    }
    return nullptr;
}

const ApiProvider& selected_acp_provider(std::string_view account, const ProviderSpec& spec,
                                         const SecretReader& read_secret) {
    std::string name;
    for (char c : spec.id) name += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    name += "_PROVIDER";
    std::optional<std::string> chosen = read_secret ? read_secret(account, "savrun-api", name) : std::nullopt;
    if (chosen) {
        for (const auto& provider : spec.providers) {
            if (provider.name == *chosen) return provider;
        }
    }
    return spec.providers.front();
}

}  // namespace savrun::core
