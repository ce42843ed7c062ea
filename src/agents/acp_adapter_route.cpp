#include "agents/acp_adapter_route.h"

#include <fmt/format.h>

#include "acp/acp.h"
#include "agents/acp_adapter_route_internal.h"
#include "agents/acp_session_mcp.h"
#include "agents/agy_acp_route.h"
#include "agents/agy_acp_route_internal.h"
#include "agents/run_events_internal.h"
#include "agents/run_options.h"
#include "core/refreshed_path.h"
#include "setup/setup.h"

namespace savrun::agents {

namespace {

constexpr std::string_view kNodeWebsite = "https://nodejs.org";

// The model the run names, when it is a valid name; the provider's default
// is left to the adapter.
std::string chosen_model(const RunRequest& request) { return valid_model_or_none(request.model).value_or(""); }

// A provider reached through an OpenAI-compatible address in the
// environment (Qwen Code's "alibaba"). Qwen Code 0.24.4 takes its provider
// from the environment only when OPENAI_API_KEY, OPENAI_MODEL and
// OPENAI_BASE_URL are all set (its getAuthTypeFromEnv); with any of them
// missing its authenticate answers "Missing API key for openai auth" although
// the key is there, and without an address it would send the provider's key
// to OpenAI's own host. So such a run always gets all three: the stored
// address, else the provider's; the chosen model, else the provider's default.
bool configured_by_environment(const core::ApiProvider& provider) {
    return provider.model_passing == core::ModelPassing::Environment && provider.base_url_variable;
}

}  // namespace

Result<std::filesystem::path> acp_adapter_program(const core::ProviderSpec& spec) {
    const std::string name(spec.display_name);
    if (spec.npm_package()) {
        if (auto npx = core::find_in_path("npx")) return *npx;
        return std::unexpected(
            base::AppError("ACP_NPX_MISSING", fmt::format("{} necesita Node.js (npx). Instálalo desde {} y reinicia "
                                                          "Savrun (ciérralo con «Salir» desde su ícono y ábrelo de "
                                                          "nuevo)",
                                                          name, kNodeWebsite))
                .param("agente", name));
    }
    if (auto exe = setup::acp_agent_exe(spec)) return *exe;
    return std::unexpected(
        base::AppError("ACP_NOT_INSTALLED", fmt::format("{} no está instalado todavía", name)).param("agente", name));
}

acp::AcpSessionConfig acp_adapter_session_config(const RouteCall& call, const core::ProviderSpec& spec,
                                                 const core::ApiProvider& provider) {
    auto config = agy_acp_session_config(call);
    config.mode = std::string(call.request.allow_edits ? spec.edit_mode : spec.read_only_mode);
    config.mode_as_config_option = spec.mode_as_config_option;
    if (provider.auth_method_id) config.auth_method_id = std::string(*provider.auth_method_id);
    // An agent that takes no model gets none by any road.
    if (provider.model_passing == core::ModelPassing::None) config.model.reset();
    return config;
}

Result<RouteOutcome> run_acp_adapter_route(const RouteCall& call) {
    const auto* spec = core::provider_spec(call.request.agent);
    if (!spec || !call.credentials || !call.credentials->provider)
        return std::unexpected(base::AppError::plain("Este agente no usa un adaptador ACP"));
    const auto& provider = *call.credentials->provider;
    auto program = TRY(acp_adapter_program(*spec));
    // npx would try a pinned version the registry lacks for about 71 s.
    TRY(setup::npx_package_available(*spec, call.account));
    auto allowed = TRY(check_allowed_commands(call.request.allowed_commands));
    auto base_url = call.credentials->base_url;
    auto model = chosen_model(call.request);
    if (configured_by_environment(provider)) {
        base_url = effective_base_url(base_url, provider.default_base_url);
        if (model.empty()) model = std::string(provider.default_model);
    }
    acp::AdapterCommandSettings settings{std::move(program),    *spec, provider, call.account, call.credentials->key,
                                         std::move(base_url), std::move(model), false, std::move(allowed)};
    auto command = TRY(acp::acp_adapter_command(settings));

    auto recorder = make_step_recorder(call.events);
    acp::StepSink steps = [record = recorder.record](std::span<const RunStep> list) { record(list); };
    auto config = acp_adapter_session_config(call, *spec, provider);
    config.step_sink = steps;
    auto list = build_session_mcp_servers(call.request.mcp_servers, call.request.graph, call.account, steps,
                                          call.mcp_bearer);
    config.mcp_servers = std::move(list.entries);
    config.connectors = std::move(list.connectors);

    acp::AcpSessionLaunch launch{std::move(command), nullptr, call.cancel,
                                 [run = call.events](std::string_view chunk) { emit_run_stdout(run, chunk); }};
    auto route = route_outcome_of(acp::run_acp_session(launch, config));
    route.steps = recorder.log->copy();
    return route;
}

}  // namespace savrun::agents
