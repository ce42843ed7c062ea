#include "acp/adapter.h"

#include <cstdlib>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "acp/adapter_internal.h"
#include "base/text.h"
#include "core/child_env.h"
#include "core/data_dir.h"
#include "core/profiles.h"
#include "platform/paths.h"

namespace savrun::acp {

std::string opencode_config_content(std::string_view provider, std::string_view model, bool commands_allowed,
                                    std::span<const std::string> allowed_commands) {
    // nlohmann::json keeps object members in a std::map: byte order at every
    // level, and a repeated entry lands once.
    nlohmann::json config = {
        {"autoupdate", false},
        {"enabled_providers", nlohmann::json::array({std::string(provider)})},
        {"share", "disabled"},
    };
    if (!model.empty()) config["model"] = fmt::format("{}/{}", provider, model);
    nlohmann::json bash = "deny";
    if (commands_allowed) {
        bash = nlohmann::json::object({{"*", "deny"}});
        for (const auto& entry : allowed_commands) {
            const std::string name(base::trim_unicode_whitespace(entry));
            if (name.empty()) continue;
            bash[name] = "allow";
            bash[fmt::format("{} *", name)] = "allow";
        }
    }
    config["permission"] = nlohmann::json::object({{"bash", std::move(bash)}});
    return config.dump();
}

void npm_settings_of_the_user(core::Command& command) {
    // HOME is the profile folder below, so npm would look for its settings
    // and its cache there: the user's proxy, private registry or CA would be
    // lost and every profile would fetch the packages again. npm reads both
    // places from these variables (its documented "userconfig" and "cache"
    // settings); the user's own values of them win.
    const auto home = platform::home_dir();
    const auto pick = [&](std::string_view name, std::string_view lower, std::string_view in_home) {
        for (auto variable : {name, lower})
            if (const char* value = std::getenv(std::string(variable).c_str()); value && *value) {
                command.env(name, value);
                return;
            }
        if (home) command.env(name, (*home / in_home).string());
    };
    pick("NPM_CONFIG_USERCONFIG", "npm_config_userconfig", ".npmrc");
    pick("NPM_CONFIG_CACHE", "npm_config_cache", ".npm");
    core::pass_npm_settings(command);
}

Result<core::Command> acp_adapter_command(const AdapterCommandSettings& settings) {
    const auto& spec = settings.spec;
    const auto& provider = settings.provider;
    TRY(core::require_identity(settings.identity));
    const auto home = TRY(core::profile_dir(settings.identity, spec.id));
    if (auto error = core::create_private_dir(home)) {
        const auto reason = base::io_error_text(error);
        return std::unexpected(
            base::AppError("ACP_HOME_FAILED", fmt::format("No se pudo preparar la carpeta de {}: {}", spec.display_name,
                                                          reason))
                .param("agente", spec.display_name)
                .param("motivo", reason));
    }

    core::Command command(settings.program);
    core::apply_child_env(command);
    if (const auto* npm = spec.npm_package()) {
        command.arg("-y").arg(fmt::format("{}@{}", npm->package, npm->version));
        for (auto extra : npm->extra_args) command.arg(std::string(extra));
        command.env("NO_UPDATE_NOTIFIER", "1").env("NPM_CONFIG_UPDATE_NOTIFIER", "false");
        npm_settings_of_the_user(command);
    }
    if (provider.model_passing == core::ModelPassing::Flag && provider.model_target && !settings.model.empty())
        command.arg(std::string(*provider.model_target)).arg(settings.model);

    const std::string home_text = home.string();
    command.env("HOME", home_text).env("USERPROFILE", home_text);
    for (auto name : spec.home_variables) command.env(name, home_text);
    for (const auto& pair : spec.fixed_env) command.env(pair.name, pair.value);
    if (provider.model_passing == core::ModelPassing::OpencodeConfig)
        command.env("OPENCODE_CONFIG_CONTENT", opencode_config_content(provider.name, settings.model,
                                                                      settings.commands_allowed,
                                                                      settings.allowed_commands));
    command.env(provider.key_variable, settings.api_key);
    if (settings.base_url && provider.base_url_variable) command.env(*provider.base_url_variable, *settings.base_url);
    if (provider.model_passing == core::ModelPassing::Environment && provider.model_target && !settings.model.empty())
        command.env(*provider.model_target, settings.model);
    return command;
}

}  // namespace savrun::acp
