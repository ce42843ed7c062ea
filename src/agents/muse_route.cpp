#include "agents/muse_route.h"

#include <filesystem>

#include "acp/acp.h"
#include "agents/agy_acp_route.h"
#include "agents/agy_acp_route_internal.h"
#include "agents/muse_route_internal.h"
#include "agents/private_workspace.h"
#include "agents/run_events.h"
#include "agents/run_events_internal.h"
#include "setup/setup.h"

namespace savrun::agents {

namespace {

// Deletes the prompt file however the run ends.
struct PromptFile {
    std::filesystem::path path;
    ~PromptFile() {
        std::error_code ignored;
        std::filesystem::remove(path, ignored);
    }
};

RouteOutcome failed(base::AppError error) {
    RouteOutcome route;
    route.error = std::move(error);
    return route;
}

}  // namespace

RouteOutcome muse_route_outcome(acp::MuseOutcome outcome) {
    RouteOutcome route;
    route.output = std::move(outcome.text);
    route.failure = failure_class(outcome.failure);
    route.detail = std::move(outcome.detail);
    if (outcome.usage) route.usage = RunUsage{outcome.usage->input, outcome.usage->cached, outcome.usage->output};
    return route;
}

Result<RouteOutcome> run_muse_route(const RouteCall& call) {
    const auto dir = acp::muse_install_dir();
    if (!dir) return failed(dir.error());
    const auto program = setup::installed_exe(*dir, acp::kMuseExe);
    // Removed since the preparation looked.
    if (!program)
        return failed(base::AppError::plain("Muse Code todavía no está instalado: instálalo desde Agentes → Muse Code."));
    auto written = write_private_prompt_file(call.request.prompt);
    if (!written) return failed(written.error());
    const PromptFile prompt{*written};

    acp::MuseRunRequest request;
    request.program = *program;
    request.prompt_file = prompt.path;
    request.workspace = call.request.cwd;
    request.allow_edits = call.request.allow_edits;
    request.model = call.request.model;
    request.effort = call.request.effort;
    request.identity = call.account;
    request.timeout = call.overall;
    if (call.stall) request.idle = *call.stall;
    request.cancel = call.cancel;
    request.sink = [run = call.events](std::string_view chunk) { emit_run_stdout(run, chunk); };
    auto outcome = acp::run_muse_agent(request);
    if (!outcome) return failed(std::move(outcome.error()));
    return muse_route_outcome(std::move(*outcome));
}

}  // namespace savrun::agents
