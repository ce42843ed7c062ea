#include "core/provider_spec.h"

#include <array>
#include <cctype>

namespace savrun::core {

namespace {

constexpr std::array<std::string_view, 1> kQwenArgs = {"--acp"};

constexpr std::array<ModelChoice, 3> kQwenModels = {{
    {"qwen3-coder-plus", "Qwen3 Coder Plus", "El predeterminado para código"},
    {"qwen3-coder-flash", "Qwen3 Coder Flash", "Más rápido y económico"},
    {"qwen3-max", "Qwen3 Max", "Máxima capacidad"},
}};
constexpr std::array<ModelChoice, 2> kDeepagentsAnthropicModels = {{
    {"claude-sonnet-4-5-20250929", "Claude Sonnet 4.5", "El predeterminado de DeepAgents"},
    {"claude-opus-4-1-20250805", "Claude Opus 4.1", "Máxima capacidad, más lento"},
}};
constexpr std::array<ModelChoice, 2> kDeepagentsOpenaiModels = {{
    {"gpt-5", "GPT-5", "Modelo de OpenAI"},
    {"gpt-5-mini", "GPT-5 mini", "Más rápido y económico"},
}};
constexpr std::array<ModelChoice, 1> kVibeModels = {{
    {"", "Predeterminado de Mistral Vibe", "Vibe elige el modelo según tu cuenta"},
}};
constexpr std::array<ModelChoice, 3> kOpencodeAnthropicModels = {{
    {"claude-sonnet-4-5", "Claude Sonnet 4.5", "Equilibrado, ideal para código"},
    {"claude-opus-4-5", "Claude Opus 4.5", "Máxima capacidad, más lento"},
    {"claude-haiku-4-5", "Claude Haiku 4.5", "Rápido y económico"},
}};
constexpr std::array<ModelChoice, 3> kOpencodeOpenaiModels = {{
    {"gpt-5", "GPT-5", "Modelo de OpenAI"},
    {"gpt-5-mini", "GPT-5 mini", "Más rápido y económico"},
    {"gpt-5.3-codex", "GPT-5.3 Codex", "Afinado para código"},
}};
constexpr std::array<ModelChoice, 3> kOpencodeMistralModels = {{
    {"mistral-large-latest", "Mistral Large", "El modelo general de Mistral"},
    {"codestral-latest", "Codestral", "Afinado para código"},
    {"mistral-medium-latest", "Mistral Medium", "Equilibrado"},
}};

constexpr std::array<ApiProvider, 1> kQwenProviders = {{
    {"alibaba", "OPENAI_API_KEY", "QWEN_API_KEY", "OPENAI_BASE_URL", "QWEN_BASE_URL", ModelPassing::Environment,
     "OPENAI_MODEL", "qwen3-coder-plus", kQwenModels, "https://dashscope-intl.aliyuncs.com/compatible-mode/v1",
     "openai"},
}};
constexpr std::array<ApiProvider, 2> kDeepagentsProviders = {{
    {"anthropic", "ANTHROPIC_API_KEY", "DEEPAGENTS_ANTHROPIC_KEY", std::nullopt, std::nullopt, ModelPassing::Flag,
     "--model", "claude-sonnet-4-5-20250929", kDeepagentsAnthropicModels},
    {"openai", "OPENAI_API_KEY", "DEEPAGENTS_OPENAI_KEY", std::nullopt, std::nullopt, ModelPassing::Flag, "--model",
     "gpt-5", kDeepagentsOpenaiModels},
}};
constexpr std::array<ApiProvider, 1> kVibeProviders = {{
    {"mistral", "MISTRAL_API_KEY", "VIBE_API_KEY", std::nullopt, std::nullopt, ModelPassing::None, std::nullopt, "",
     kVibeModels},
}};
constexpr std::array<ApiProvider, 3> kOpencodeProviders = {{
    {"anthropic", "ANTHROPIC_API_KEY", "OPENCODE_ANTHROPIC_KEY", std::nullopt, std::nullopt,
     ModelPassing::OpencodeConfig, std::nullopt, "claude-sonnet-4-5", kOpencodeAnthropicModels},
    {"openai", "OPENAI_API_KEY", "OPENCODE_OPENAI_KEY", std::nullopt, std::nullopt, ModelPassing::OpencodeConfig,
     std::nullopt, "gpt-5", kOpencodeOpenaiModels},
    {"mistral", "MISTRAL_API_KEY", "OPENCODE_MISTRAL_KEY", std::nullopt, std::nullopt, ModelPassing::OpencodeConfig,
     std::nullopt, "mistral-large-latest", kOpencodeMistralModels},
}};

constexpr std::array<std::string_view, 1> kVibeHome = {"VIBE_HOME"};
constexpr std::array<std::string_view, 1> kOpencodeHome = {"OPENCODE_TEST_HOME"};
// OpenCode stays on what Savrun hands it: no updates, no outside settings,
// skills, plugins or model lists of its own.
constexpr std::array<EnvPair, 8> kOpencodeEnv = {{
    {"OPENCODE_DISABLE_CLAUDE_CODE", "1"},
    {"OPENCODE_DISABLE_EXTERNAL_SKILLS", "1"},
    {"OPENCODE_DISABLE_AUTOUPDATE", "1"},
    {"OPENCODE_DISABLE_PROJECT_CONFIG", "1"},
    {"OPENCODE_PURE", "1"},
    {"OPENCODE_DISABLE_DEFAULT_PLUGINS", "1"},
    {"OPENCODE_DISABLE_MODELS_FETCH", "1"},
    {"OPENCODE_DISABLE_LSP_DOWNLOAD", "1"},
}};

constexpr std::string_view kReleaseHost = "github.com";

// The published builds. None is published for Linux, and no digest is
// recorded for these rows yet, so they are never downloaded: these agents
// stay uninstalled here.
constexpr std::array<AgentBuild, 2> kVibeBuilds = {{
    {"windows", "x86_64", "vibe-acp.exe",
     "https://github.com/mistralai/mistral-vibe/releases/download/v2.26.1/vibe-acp-windows-x86_64-2.26.1.zip",
     60918450, {}, kReleaseHost, ArchiveKind::Zip},
    {"macos", "aarch64", "vibe-acp",
     "https://github.com/mistralai/mistral-vibe/releases/download/v2.26.1/vibe-acp-darwin-aarch64-2.26.1.tar.gz",
     60298265, {}, kReleaseHost, ArchiveKind::TarGz},
}};
constexpr std::array<AgentBuild, 2> kOpencodeBuilds = {{
    {"windows", "x86_64", "opencode.exe",
     "https://github.com/anomalyco/opencode/releases/download/v1.19.3/opencode-windows-x64.zip", 62204138, {},
     kReleaseHost, ArchiveKind::Zip},
    {"macos", "aarch64", "opencode",
     "https://github.com/anomalyco/opencode/releases/download/v1.19.3/opencode-darwin-arm64.zip", 45587801, {},
     kReleaseHost, ArchiveKind::Zip},
}};

const std::array<ProviderSpec, 4> kTable = {{
    {AgentKind::Qwen, "qwen", "Qwen Code", NpmLaunch{"@qwen-code/qwen-code", "0.25.3", kQwenArgs}, kQwenProviders, {},
     {}, "plan", "default", false},
    {AgentKind::Deepagents, "deepagents", "DeepAgents", NpmLaunch{"deepagents-acp", "0.1.7", {}},
     kDeepagentsProviders, {}, {}, "plan", "agent", false},
    {AgentKind::Vibe, "vibe", "Mistral Vibe", BuildLaunch{"2.26.1", kVibeBuilds}, kVibeProviders, kVibeHome, {}, "ask",
     "accept-edits", false},
    {AgentKind::Opencode, "opencode", "OpenCode", BuildLaunch{"1.19.3", kOpencodeBuilds}, kOpencodeProviders,
     kOpencodeHome, kOpencodeEnv, "plan", "build", true},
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
