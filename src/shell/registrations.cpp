// The start-up steps of the command side that savrun and savrun-bridge
// share; they open nothing of the window, so the bridge links them without
// the GUI library.
#include <cstdio>
#include <cstdlib>

#include "account/account.h"
#include "acp/acp.h"
#include "core/agent_program.h"
#include "agents/agents.h"
#include "auth/auth.h"
#include "core/identity.h"
#include "core/refreshed_path.h"
#include "core/task_runtime.h"
#include "platform/process_info.h"
#include "platform/process_tree.h"
#include "graph/commands.h"
#include "graph/graph.h"
#include "local_supabase/local_supabase.h"
#include "mcp/mcp.h"
#include "setup/setup.h"
#include "skills/dornell/dornell_export.h"
#include "skills/records/records.h"
#include "shell/app_config.h"
#include "shell/app_shell.h"
#include "shell/dispatcher.h"
#include "shell/events.h"
#include "shell/host_chooser.h"
#include "shell/local_backend_services.h"
#include "shell/run_event_sink.h"
#include "shell/shutdown.h"
#include "shell/startup.h"
#include "shell/updater_calls.h"
#include "skills/org_commands.h"
#include "usage/usage.h"
#include "voz/voz.h"
#include "workspace/workspace.h"

namespace savrun::shell {

// The PATH that every child and every lookup will see, in place before any
// window or command exists. Without a rebuilt value the inherited PATH stays.
void refresh_path() {
    auto path = core::build_refreshed_path();
    if (!path) return;
    core::store_refreshed_path(*path);
    ::setenv("PATH", path->c_str(), 1);
}

void register_start_up_hooks() {
    account::register_backend_check();
    acp::register_route_check();
    auth::register_account_change_hooks();
}

void prepare_command_side(ShellBuilder& builder) {
    refresh_path();
    // A tree that gets no control group starts under a supervisor of its
    // own: this executable in that role. What an earlier instance killed
    // without stopping its trees left in their groups is stopped first.
    platform::use_own_executable_as_tree_supervisor();
    platform::end_stale_trees();
    // This instance's groups are stopped even when it dies by SIGKILL.
    const auto report = [](std::error_code ec) {
        std::fprintf(stderr, "No se pudo vigilar los grupos de los árboles: %s\n", ec.message().c_str());
    };
    if (auto ec = platform::watch_tree_groups(report)) report(ec);
    // No account until the front end activates the saved session.
    ignore_failure(core::set_current_account(std::nullopt), "signing out cannot be refused");
    register_shared_state(builder);
    register_command_handler(builder);
}

void register_plugins(ShellBuilder& builder) { builder.states.manage(UpdaterService::for_application()); }

namespace {

// The routes of agent runs; each transport attaches its row here.
std::shared_ptr<agents::RouteTable> agent_routes(const std::shared_ptr<acp::AcpServerPids>& acp_servers,
                                                 const std::shared_ptr<mcp::OAuthSlots>& oauth_slots) {
    auto routes = std::make_shared<agents::RouteTable>();
    routes->set_mcp_bearer(agents::mcp_bearer_check(oauth_slots));
    // Claude Code, Codex and the Antigravity CLI: the run core follows the
    // agent's program to its end (it blocks; runs execute on the task pool).
    routes->attach(agents::RouteKind::RunCore,
                   agents::CoreLaunch([services = agents::run_core_services(setup::find_agent_cli, routes->mcp_bearer())](
                                          const agents::RouteCall& call) {
                       agents::CoreRun run{call.events, call.private_dir,
                                           call.code_map ? call.request.graph : std::nullopt};
                       return agents::run_core_job(call.request, run, call.runs, services);
                   }));
    // Antigravity through its ACP server, while that switch is on.
    routes->attach(agents::RouteKind::AgyAcp, agents::InProcessLaunch([acp_servers](const agents::RouteCall& call) {
                       return agents::run_agy_acp_route(call, acp_servers.get());
                   }));
    // Qwen Code, DeepAgents, Mistral Vibe and OpenCode through their adapters.
    routes->attach(agents::RouteKind::AcpAdapter, agents::InProcessLaunch(agents::run_acp_adapter_route));
    // Muse Code with its own runner.
    routes->attach(agents::RouteKind::Muse, agents::InProcessLaunch(agents::run_muse_route));
    return routes;
}

}  // namespace

void register_shared_state(ShellBuilder& builder) {
    // Forgetting an account drops its Antigravity quota outcome from the
    // cache `agent_usage` reads.
    auto acp_servers = std::make_shared<acp::AcpServerPids>();
    auto usage_state = std::make_shared<usage::AgentUsage>();
    usage_state->model_tools.agy_acp.registry = acp_servers.get();
    usage_state->probe_tools.find_agent_cli = setup::find_agent_cli;
    usage_state->probe_tools.query_command = core::agent_query_command;
    usage_state->probe_tools.client_version = std::string(AppIdentity{}.version);
    usage_state->model_tools.claude_initialize = agents::probe_claude_initialize;
    builder.states.manage(usage_state);
    account::Accounts::Options account_options;
    account_options.agy_quota_cache = usage_state->agy_quota_cache;
    builder.states.manage(std::make_shared<account::Accounts>(std::move(account_options)));
    builder.states.manage(std::make_shared<agents::Runs>());
    auto oauth_slots = std::make_shared<mcp::OAuthSlots>();
    builder.states.manage(agent_routes(acp_servers, oauth_slots));
    auto agent_auth = std::make_shared<auth::AgentAuth>();
    agent_auth->tools.find_agent_cli = setup::find_agent_cli;
    agent_auth->tools.agy_acp_enabled = acp::agy_acp_enabled;
    agent_auth->tools.agy_acp_token_present = acp::agy_acp_token_present;
    agent_auth->delete_agy_acp_profile = [quota = usage_state->agy_quota_cache](std::string_view user_id) {
        return usage::delete_agy_profile(*quota, user_id);
    };
    builder.states.manage(agent_auth);
    // The model listing runs Antigravity's program under its session lock.
    usage_state->model_tools.agy_cli_lock = [auth = agent_auth]() -> std::mutex& {
        return auth->session_lock(core::AgentKind::Antigravity);
    };
    builder.states.manage(std::make_shared<Shutdown>());
    builder.states.manage(std::make_shared<AppReach>());
    builder.states.manage(std::make_shared<HostChooser>());
    builder.states.manage(std::make_shared<skills::records::RecordCounters>());
    builder.states.manage(std::make_shared<skills::dornell::ExportSessions>());
    auto hub = std::make_shared<EventHub>();
    builder.states.manage(hub);
    auto juntas = std::make_shared<voz::Juntas>();
    juntas->events = page_meeting_events(hub);
    // The voice engine is this executable's other role.
    if (auto own = platform::own_executable_path()) juntas->engine_program = *own;
    builder.states.manage(juntas);
    auto logins = std::make_shared<auth::Logins>();
    logins->events = page_login_events(hub);
    logins->tools.find_agent_cli = setup::find_agent_cli;
    logins->tools.agy_acp_enabled = acp::agy_acp_enabled;
    logins->tools.agy_acp_login = [acp_servers](const auth::LoginContext& context) {
        acp::agy_acp_login(acp::AgyLoginSource{.registry = acp_servers.get()}, context);
    };
    builder.states.manage(logins);
    auto installs = std::make_shared<setup::Installs>();
    installs->events = page_install_events(hub);
    builder.states.manage(installs);
    auto code_maps = std::make_shared<graph::CodeMaps>();
    code_maps->events = page_install_events(hub);
    builder.states.manage(code_maps);
    builder.states.manage(std::make_shared<setup::LatestVersions>());
    builder.states.manage(acp_servers);
    auto local_sb_pids = std::make_shared<local_supabase::LocalSbPids>();
    builder.states.manage(local_sb_pids);
    auto local_sb_setup = std::make_shared<local_supabase::SetupFlags>();
    local_sb_setup->events = page_local_sb_events(hub);
    builder.states.manage(local_sb_setup);
    builder.states.manage(local_backend(local_sb_pids, local_sb_setup));
    builder.states.manage(std::make_shared<mcp::OAuthCancel>());
    builder.states.manage(oauth_slots);
    builder.states.manage(std::make_shared<mcp::McpHttp>());
    builder.states.manage(std::make_shared<mcp::JiraConnector>());
    builder.states.manage(std::make_shared<workspace::PrCreateLock>());
    builder.states.manage(std::make_shared<skills::OrgSkillSyncs>());
}

void register_command_handler(ShellBuilder& builder) {
    builder.states.manage(std::make_shared<Dispatcher>(command_table(builder.states), core::TaskRuntime::shared()));
}

}  // namespace savrun::shell
