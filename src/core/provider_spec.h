// The agents reached through an ACP adapter (qwen, deepagents, vibe,
// opencode): how each is started and which model providers it offers. Pure
// data about the agents, beside their list in core/agent_kind.h.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "core/agent_kind.h"

namespace savrun::core {

// How the model the account chose reaches the adapter.
enum class ModelPassing { None, Environment, Flag, OpencodeConfig };

// One model a provider offers, as the model lists show it.
struct ModelChoice {
    std::string_view id;
    std::string_view name;
    std::string_view description;
};

// A model provider of an adapter agent and where its settings live.
struct ApiProvider {
    std::string_view name;                              // the provider setting's value
    std::string_view key_variable;                      // the variable the program reads the key from
    std::string_view key_name;                          // NAME of the account secret holding the key
    std::optional<std::string_view> base_url_variable;  // the variable for the service address
    std::optional<std::string_view> base_url_key_name;  // NAME of the account secret holding it
    ModelPassing model_passing = ModelPassing::None;
    // The variable (Environment) or the flag (Flag) carrying the model.
    std::optional<std::string_view> model_target{};
    std::string_view default_model{};
    std::span<const ModelChoice> models{};
    // The provider's own endpoint; adapter runs never use it (they pass an
    // address only when the account stored one).
    std::optional<std::string_view> default_base_url{};
    // methodId of the session's authenticate request.
    std::optional<std::string_view> auth_method_id{};
};

struct EnvPair {
    std::string_view name;
    std::string_view value;
};

// How a build's download is packed.
enum class ArchiveKind { Zip, TarGz, Exe };

// One downloadable build of an agent, for one system and architecture. A
// build without its digest or host is never downloaded.
struct AgentBuild {
    std::string_view os;
    std::string_view arch;
    std::string_view exe;  // the program's path inside the install folder ("/"-separated)
    std::string_view url{};
    std::uint64_t size = 0;      // bytes of the download
    std::string_view sha256{};   // of the download, 64 lower-case hex digits
    std::string_view host{};     // the host the download must come from
    ArchiveKind archive = ArchiveKind::Zip;
};

// Started with npx from a pinned npm package.
struct NpmLaunch {
    std::string_view package;
    std::string_view version;
    std::span<const std::string_view> extra_args;
};

// Installed by the application from a downloaded build.
struct BuildLaunch {
    std::string_view version;
    std::span<const AgentBuild> builds;
};

struct ProviderSpec {
    AgentKind kind;
    std::string_view id;            // the kind's name; also the install and profile folder name
    std::string_view display_name;
    std::variant<NpmLaunch, BuildLaunch> launch;
    std::span<const ApiProvider> providers;  // never empty; the first is the default
    // Extra variables naming the profile folder, beside HOME and USERPROFILE.
    std::span<const std::string_view> home_variables{};
    std::span<const EnvPair> fixed_env{};
    // Session modes without and with the run's permission to edit.
    std::string_view read_only_mode{};
    std::string_view edit_mode{};
    // The mode goes through session/set_config_option, not session/set_mode.
    bool mode_as_config_option = false;

    const NpmLaunch* npm_package() const { return std::get_if<NpmLaunch>(&launch); }
    const BuildLaunch* build_launch() const { return std::get_if<BuildLaunch>(&launch); }
};

// The four adapter agents, in agent order.
std::span<const ProviderSpec> acp_adapter_table();
// The entry of an adapter agent; none for every other kind.
const ProviderSpec* provider_spec(AgentKind kind);

// Reads an account secret: (account id, namespace, NAME) -> value, none when
// nothing is stored or it cannot be read.
using SecretReader =
    std::function<std::optional<std::string>(std::string_view, std::string_view, std::string_view)>;

// The provider the account chose for the agent ("<ID>_PROVIDER" in the
// namespace "savrun-api", matched exactly against the providers' names),
// else the agent's first provider. Never fails.
const ApiProvider& selected_acp_provider(std::string_view account, const ProviderSpec& spec,
                                         const SecretReader& read_secret);

}  // namespace savrun::core
