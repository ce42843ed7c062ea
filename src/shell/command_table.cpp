// The command table. A row without a handler is answered as an unknown
// command until its subsystem provides one. To attach a handler, replace the
// row's nullptr with `call` of the subsystem's function (or `call_on` with
// the shared state object it works on first), whose parameters take the
// row's arguments in order (command_call.h), and include its header here:
//
//   {"agent_api_key_set", kSync, {agent(), text("value"), identity_opt()}, call(core::agent_api_key_set), kBlocking},
//   {"cancel_login", kInDispatcher, {agent(), identity_opt(), text_opt("loginId")},
//    call_on<auth::Logins>(auth::cancel_login)},
//
// A handler that answers later takes (Args, Answer) instead (command_table.h).
#include "shell/command_table.h"

#include <cstdio>
#include <cstdlib>

#include "account/account.h"
#include "account/commands.h"
#include "acp/commands.h"
#include "agents/commands.h"
#include "agents/agents.h"
#include "auth/commands.h"
#include "core/commands.h"
#include "core/task_runtime.h"
#include "graph/graph.h"
#include "local_supabase/commands.h"
#include "mcp/commands.h"
#include "mcp/mcp.h"
#include "setup/commands.h"
#include "shell/artifact_rows.h"
#include "shell/command_call.h"
#include "shell/autostart.h"
#include "shell/commands.h"
#include "shell/dornell_rows.h"
#include "shell/events.h"
#include "shell/jira_row.h"
#include "shell/markdown_save.h"
#include "shell/org_skill_rows.h"
#include "shell/run_agent.h"
#include "skills/commands.h"
#include "skills/dornell/dornell_export.h"
#include "skills/org_commands.h"
#include "skills/records/drafts.h"
#include "skills/records/proposals.h"
#include "usage/commands.h"
#include "usage/usage.h"
#include "voz/voz.h"
#include "workspace/artifacts.h"
#include "workspace/commands.h"

namespace savrun::shell {

namespace {

constexpr Runs kSync = Runs::Sync;
constexpr Runs kAsync = Runs::Async;
constexpr Runs kInDispatcher = Runs::InDispatcher;
// The row's blocking column.
constexpr Blocking kBlocking = Blocking::in_order;
constexpr Blocking kBlockingAnyOrder = Blocking::any_order;
constexpr Blocking kNotBlocking = Blocking::no;
// Its answer-only column.
constexpr bool kAnswerOnly = true;

// The two sign-in starts answer a failure as their error object
// {"code", "reason", "access"}, not as a text.
using LoginStart = std::expected<void, auth::LoginRefusal> (*)(const std::shared_ptr<auth::Logins>&, core::AgentKind,
                                                              const std::optional<core::Identity>&, const std::string&);
Handler login_start(const StateRegistry& states, LoginStart start) {
    auto logins = states.shared<auth::Logins>();
    if (!logins) return nullptr;
    return [logins, start](Args args, Answer answer) {
        auto started = start(logins, args.agent(), args.identity(), args.text("loginId"));
        if (started) answer.resolve(nullptr);
        else answer.reject(std::move(started.error().payload));
    };
}

// Removing an agent drops the account's Antigravity profile, which the usage
// subsystem keeps together with its quota cache.
Result<Json> remove_agent(usage::AgentUsage& usage, core::AgentKind agent, bool uninstall,
                          const std::optional<core::Identity>& identity) {
    return setup::agent_remove(agent, uninstall, identity, [&usage](std::string_view user_id) {
        return usage::delete_agy_profile(*usage.agy_quota_cache, user_id);
    });
}

// Rows marked blocking besides the work of files, processes and git: the
// credential store's rows, whose writes of long secrets take long, and
// paths_exist, whose work grows with its input. The main thread never waits
// on either; paths_exist, a query that depends on no earlier call, neither
// waits for other blocking rows nor makes them wait.
std::vector<CommandRow> rows(const StateRegistry& states) {
    return {
        // core: interface preferences
        {"ui_state_read", kSync, {}, call(core::ui_state_read)},
        {"ui_state_write", kSync, {text("json")}, call(core::ui_state_write)},
        // core: agent keys and settings, MCP secrets
        {"mcp_secret_set", kSync, {text("server"), text("key"), text("value"), identity_opt()},
         call(core::mcp_secret_set), kBlocking},
        {"agent_api_key_set", kSync, {agent(), text("value"), identity_opt()}, call(core::agent_api_key_set), kBlocking},
        {"agent_api_key_clear", kSync, {agent(), identity_opt()}, call(core::agent_api_key_clear), kBlocking},
        {"agent_api_key_present", kSync, {agent(), identity_opt()}, call(core::agent_api_key_present), kBlocking},
        {"agent_config_set", kSync, {agent(), text("name"), text("value"), identity_opt()}, call(core::agent_config_set),
         kBlocking},
        {"agent_config_get", kSync, {agent(), text("name"), identity_opt()}, call(core::agent_config_get), kBlocking},
        // shell: the dispatcher's own commands
        {"chat_dir", kInDispatcher, {identity_opt()}, call(workspace::chat_dir)},
        {"cancel_run", kInDispatcher, {text("runId"), identity_opt()}, call_on<agents::Runs>(agents::cancel_run)},
        {"cancel_all_runs", kInDispatcher, {identity_opt()}, call_on<agents::Runs>(agents::cancel_all_runs)},
        {"cancel_login", kInDispatcher, {agent(), identity_opt(), text_opt("loginId")},
         call_on<auth::Logins>(auth::cancel_login)},
        {"agy_acp_status", kInDispatcher, {identity_opt()}, call(acp::agy_acp_status)},
        {"agy_acp_set_enabled", kInDispatcher, {boolean("enabled"), identity_opt()}, call(acp::agy_acp_set_enabled)},
        {"mcp_secrets_delete", kInDispatcher, {text("server"), texts("keys"), identity_opt()},
         call(mcp::mcp_secrets_delete), kBlocking},
        {"candidate_acceptance_cancel", kSync, {identity_req(), text("acceptanceId")},
         call(setup::candidate_acceptance_cancel)},
        // shell
        {"paths_exist", kSync, {texts("paths")}, call(paths_exist), kBlockingAnyOrder},
        {"exit_stop_for_update", kAsync, {},
         call([reach = states.shared<AppReach>()] { return stop_for_update(reach.get()); }), kBlocking},
        {"autostart_status", kAsync, {}, call(autostart_status)},
        {"autostart_set", kAsync, {boolean("enabled")}, call(autostart_set)},
        // account
        {"account_status", kAsync, {}, call_on<account::Accounts>(account::account_status), kNotBlocking, kAnswerOnly},
        {"account_sign_in", kAsync, {text("email"), text("password")},
         call_on<account::Accounts>(account::account_sign_in)},
        {"account_sign_up", kAsync, {text("email"), text("password"), text("name")},
         call_on<account::Accounts>(account::account_sign_up)},
        {"account_send_code", kAsync, {text("email")}, call_on<account::Accounts>(account::account_send_code)},
        {"account_verify_code", kAsync, {text("email"), text("code"), text_opt("registration")},
         call_on<account::Accounts>(account::account_verify_code)},
        {"account_set_password", kAsync, {text("password")}, call_on<account::Accounts>(account::account_set_password)},
        {"account_sign_out", kAsync, {},
         call_on<account::Accounts>(account::account_sign_out), kNotBlocking, kAnswerOnly},
        {"account_list", kAsync, {}, call_on<account::Accounts>(account::account_list), kNotBlocking, kAnswerOnly},
        {"account_switch", kAsync, {text("userId")}, call_on<account::Accounts>(account::account_switch)},
        {"account_forget", kAsync, {text("userId")}, call_on<account::Accounts>(account::account_forget)},
        {"account_oauth", kAsync, {text("provider")}, call_on<account::Accounts>(account::account_oauth), kBlocking},
        {"account_cancel_oauth", kSync, {}, call_on<account::Accounts>(account::account_cancel_oauth)},
        {"db_request", kAsync, {record("req", read_as(account::read_db_request))},
         call_on<account::Accounts>(account::db_request)},
        {"db_status", kAsync, {}, call_on<account::Accounts>(account::db_status), kNotBlocking, kAnswerOnly},
        {"backend_status", kSync, {}, call(account::backend_status)},
        {"backend_select", kSync,
         {record("mode", read_as(account::read_backend_mode)), text_opt("url"), text_opt("publishableKey")},
         call(account::backend_select)},
        {"backend_test", kAsync, {text("url"), text("publishableKey")}, call(account::backend_test)},
        // agents
        {"run_agent", kAsync, {record("req", read_as(agents::read_run_request))}, run_agent_handler(states)},
        {"detect_agents", kAsync, {}, call(agents::detect_agents), kBlocking},
        // setup
        {"install_cli", kSync, {agent(), identity_opt()}, call_on<setup::Installs>(setup::install_cli)},
        {"update_cli", kAsync, {agent(), identity_opt()}, call(setup::update_cli), kBlocking},
        {"agent_remove_plan", kAsync, {agent(), identity_opt()}, call(setup::agent_remove_plan), kBlocking},
        {"agent_remove", kAsync, {agent(), boolean("uninstall"), identity_opt()}, call_on<usage::AgentUsage>(remove_agent),
         kBlocking},
        // An ordinary task: the pool grows while its requests (each up to 4 s) wait.
        {"latest_agent_versions", kAsync, {boolean_opt("fresh")},
         call_on<setup::LatestVersions>(setup::latest_agent_versions)},
        {"candidate_acceptance_status", kAsync, {agent(), identity_req()}, call(setup::candidate_acceptance_status)},
        {"candidate_acceptance_start", kAsync,
         {agent(), identity_req(), text("acceptanceId"), record("action", read_as(setup::read_acceptance_action))},
         call(setup::candidate_acceptance_start)},
        // auth
        {"open_login", kSync, {agent(), identity_opt(), text("loginId")}, login_start(states, auth::open_login)},
        {"start_login", kSync, {agent(), identity_opt(), text("loginId")}, login_start(states, auth::start_login)},
        {"login_input", kSync, {agent(), text("text"), identity_opt(), text("loginId")},
         call_on<auth::Logins>(auth::login_input)},
        {"agent_auth", kAsync, {agent(), boolean_opt("force"), identity_opt()}, call_on<auth::AgentAuth>(auth::agent_auth),
         kBlocking},
        {"logout_agent", kAsync, {agent(), identity_opt()}, call_on<auth::AgentAuth>(auth::logout_agent), kBlocking},
        {"agy_take_over", kAsync, {identity_opt()},
         call([auth = states.shared<auth::AgentAuth>(), logins = states.shared<auth::Logins>()](
                  const std::optional<core::Identity>& identity) -> Result<Json> {
             if (!auth || !logins) return std::unexpected(base::AppError::plain("Estado de sesiones no registrado"));
             return auth::agy_take_over(*auth, *logins, identity);
         }),
         kBlocking},
        {"agy_adopt", kAsync, {identity_opt()}, call_on<auth::AgentAuth>(auth::agy_adopt), kBlocking},
        // usage
        {"agent_usage", kAsync, {agent(), identity_opt()}, call_on<usage::AgentUsage>(usage::agent_usage), kBlocking},
        {"agent_models", kAsync, {agent(), identity_opt()}, call_on<usage::AgentUsage>(usage::agent_models), kBlocking},
        {"system_specs", kAsync, {identity_opt()},
         call([](const std::optional<core::Identity>& identity) { return usage::system_specs(identity); }), kBlocking},
        // A task of its own for as long as the download lasts, as run_agent's.
        {"ollama_pull", kAsync, {text("model"), identity_opt()},
         call([hub = states.shared<EventHub>()](const std::string& model, const std::optional<core::Identity>& identity) {
             return usage::ollama_pull(model, identity, [&hub](const Json& progress) {
                 if (hub) hub->emit("ollama-pull", progress);
             });
         })},
        // workspace
        {"git_snapshot", kAsync, {text("dir"), identity_opt()}, call(workspace::git_snapshot), kBlocking},
        {"git_changes", kAsync, {text("dir"), text("tree"), boolean_opt("digests"), identity_opt()},
         call([](const std::string& dir, const std::string& tree, const std::optional<bool>& digests,
                 const std::optional<core::Identity>& identity) {
             return workspace::git_changes(dir, tree, identity, digests);
         }),
         kBlocking},
        {"git_info", kAsync, {text("dir"), identity_opt()}, call(workspace::git_info), kBlocking},
        {"git_diff_stats", kAsync, {text("dir"), texts("paths"), text_opt("base"), identity_opt()},
         call([](const std::string& dir, const std::vector<std::string>& paths, const std::optional<std::string>& base,
                 const std::optional<core::Identity>& identity) {
             return workspace::git_diff_stats(dir, paths, identity, base);
         }),
         kBlocking},
        {"git_diff_file", kAsync, {text("dir"), text("path"), text_opt("base"), identity_opt()},
         call([](const std::string& dir, const std::string& path, const std::optional<std::string>& base,
                 const std::optional<core::Identity>& identity) {
             return workspace::git_diff_file(dir, path, identity, base);
         }),
         kBlocking},
        {"pr_status", kAsync, {text("dir"), identity_opt()},
         call([](const std::string& dir, const std::optional<core::Identity>& identity) {
             return workspace::pr_status(dir, identity);
         }),
         kBlocking},
        {"pr_create", kAsync, {text("dir"), text("title"), text("body"), text("base"), boolean("draft"), identity_opt()},
         call_on<workspace::PrCreateLock>([](workspace::PrCreateLock& lock, const std::string& dir,
                                             const std::string& title, const std::string& body,
                                             const std::string& base, bool draft,
                                             const std::optional<core::Identity>& identity) {
             return workspace::pr_create(lock, dir, title, body, base, draft, identity);
         }),
         kBlocking},
        {"git_switch", kAsync, {text("dir"), text("name"), identity_opt()}, call(workspace::git_switch), kBlocking},
        {"git_commit", kAsync, {text("dir"), text("message"), texts_opt("files"), identity_opt()}, 
         call([](const std::string& dir, const std::string& message,
                 const std::optional<std::vector<std::string>>& files, const std::optional<core::Identity>& identity) {
             return workspace::git_commit(dir, message, files, identity);
         }),
         kBlocking},
        {"run_check", kAsync, {text("dir"), text("command"), whole_opt("timeoutSecs"), identity_opt()},
         call(workspace::run_check)},
        {"save_artifact", kAsync, {text("dir"), text("name"), text("content"), identity_opt()},
         call_on<account::Accounts>([](account::Accounts& accounts, const std::string& dir, const std::string& name,
                                       const std::string& content, const std::optional<core::Identity>& identity) {
             return workspace::save_artifact(artifact_backend(accounts), dir, name, content, identity);
         })},
        {"list_artifacts", kAsync, {text("dir"), whole("limit"), identity_opt()},
         call_on<account::Accounts>([](account::Accounts& accounts, const std::string& dir, std::uint64_t limit,
                                       const std::optional<core::Identity>& identity) {
             return workspace::list_artifacts(artifact_backend(accounts), dir, limit, identity);
         })},
        {"read_artifact", kAsync, {text("projectId"), text("reference"), identity_opt()},
         call_on<account::Accounts>([](account::Accounts& accounts, const std::string& project_id,
                                       const std::string& reference, const std::optional<core::Identity>& identity) {
             return workspace::read_artifact(artifact_backend(accounts), project_id, reference, identity);
         })},
        {"capture_preview", kAsync, {record("req", read_as(workspace::read_preview_request))},
         call(workspace::capture_preview)},
        {"read_capture", kSync, {text("dir"), text("path"), identity_opt()}, call(workspace::read_capture), kBlocking},
        {"read_legacy_brief", kSync, {text("dir"), identity_opt()}, call(workspace::read_legacy_brief), kBlocking},
        {"attach_file", kSync, {text("dir"), text("source"), identity_opt()}, call(workspace::attach_file), kBlocking},
        {"read_attachment", kSync, {text("dir"), text("path"), identity_opt()}, call(workspace::read_attachment),
         kBlocking},
        // skills
        {"skills_list", kSync, {text_opt("dir"), identity_opt()}, call(skills::skills_list), kBlocking},
        {"skill_save", kSync, {text_opt("dir"), text("scope"), text("name"), text("description"), text("body"), texts("agents"), identity_opt()}, call(skills::skill_save), kBlocking},
        {"skill_import_preview", kSync, {text("source"), identity_opt()}, call(skills::skill_import_preview), kBlocking},
        {"skill_import", kSync, {text_opt("dir"), text("scope"), text("source"), text("name"), text("description"), texts("agents"), identity_opt()}, call(skills::skill_import), kBlocking},
        {"skill_remove", kSync, {text_opt("dir"), text("id"), identity_opt()}, call(skills::skill_remove), kBlocking},
        {"skill_drafts_list", kSync, {identity_opt()}, call(skills::records::skill_drafts_list), kBlocking},
        {"skill_draft_add", kSync, {any_json("draft"), identity_opt()},
         call_on<skills::records::RecordCounters>([](skills::records::RecordCounters& ids, const Json& draft,
                                            const std::optional<core::Identity>& identity) {
             return skills::records::skill_draft_add(ids.drafts, draft, identity);
         }),
         kBlocking},
        {"skill_draft_remove", kSync, {text("id"), identity_opt()}, call(skills::records::skill_draft_remove), kBlocking},
        {"skill_read", kSync, {text_opt("dir"), text("id"), identity_opt()}, call(skills::skill_read), kBlocking},
        {"skill_patch", kSync, {text_opt("dir"), text("id"), text("description"), text("body"), identity_opt()}, call(skills::skill_patch), kBlocking},
        {"skills_sync", kSync, {text("dir"), identity_opt()}, call(skills::skills_sync), kBlocking},
        {"proposal_list", kSync, {identity_opt()}, call(skills::records::proposal_list), kBlocking},
        {"proposal_add", kSync, {any_json("proposal"), identity_opt()},
         call_on<skills::records::RecordCounters>([](skills::records::RecordCounters& ids, const Json& proposal,
                                            const std::optional<core::Identity>& identity) {
             return skills::records::proposal_add(ids.proposals, proposal, identity);
         }),
         kBlocking},
        {"proposal_update", kSync, {text("id"), any_json("patch"), identity_opt()}, call(skills::records::proposal_update),
         kBlocking},
        {"proposal_remove", kSync, {text("id"), identity_opt()}, call(skills::records::proposal_remove), kBlocking},
        {"save_markdown", kAsync, {text("name"), text("content")}, call_on<HostChooser>(save_markdown), kBlocking},
        {"org_skills_sync", kAsync, {identity_opt()},
         call_on<account::Accounts>([syncs = states.shared<skills::OrgSkillSyncs>()](
                                        account::Accounts& accounts, const std::optional<core::Identity>& identity)
                                        -> Result<Json> {
             if (!syncs) return std::unexpected(base::AppError::plain("Sincronización de skills no disponible"));
             return skills::org_skills_sync(*syncs, org_skill_backend(accounts), identity);
         }),
         kBlocking},
        {"org_skill_publish", kAsync, {text("org"), text("id"), text_opt("dir"), identity_opt()},
         call_on<account::Accounts>([](account::Accounts& accounts, const std::string& org, const std::string& id,
                                       const std::optional<std::string>& dir,
                                       const std::optional<core::Identity>& identity) {
             return skills::org_skill_publish(org_skill_backend(accounts), org, id, dir, identity);
         }),
         kBlocking},
        {"org_skill_keep", kAsync, {text("org"), text("slugName"), identity_opt()},
         call_on<account::Accounts>([](account::Accounts& accounts, const std::string& org, const std::string& slug,
                                       const std::optional<core::Identity>& identity) {
             return skills::org_skill_keep(org_skill_backend(accounts), org, slug, identity);
         }),
         kBlocking},
        {"dornell_pick_folder", kAsync, {}, dornell_pick_folder_row(states), kBlocking},
        {"dornell_export_pick", kAsync, {texts("paths"), texts_opt("migrations")}, dornell_export_pick_row(states), kBlocking},
        {"dornell_export_check", kAsync, {text("token"), texts("paths"), texts_opt("migrations")}, dornell_export_check_row(states), kBlocking},
        {"dornell_export_write", kAsync,
         {text("token"), record("files", read_as(skills::dornell::read_export_files)), texts("replace")},
         dornell_export_write_row(states), kBlocking},
        {"dornell_export_forget", kAsync, {text("token")}, dornell_export_forget_row(states)},
        // mcp
        {"mcp_test", kAsync,
         {record("server", read_as(mcp::McpServer::from_json)), record("secrets", read_as(mcp::read_mcp_secrets)),
          identity_opt()},
         call_on<mcp::OAuthSlots>([http = states.shared<mcp::McpHttp>()](
                                      mcp::OAuthSlots& slots, const mcp::McpServer& server,
                                      const mcp::McpSecrets& secrets,
                                      const std::optional<core::Identity>& identity) -> Result<Json> {
             if (!http) return std::unexpected(base::AppError::plain("Cliente MCP no registrado"));
             return mcp::mcp_test({slots, *http}, server, secrets, identity);
         }),
         kBlocking},
        {"jira_call", kAsync, {record("request", jira_request_reader()), identity_opt()},
         jira_call_row(states), kBlocking},
        {"mcp_oauth_connect", kAsync, {text("server"), text("url"), texts("scopes"), identity_opt()},
         call_on<mcp::OAuthSlots>([cancel = states.shared<mcp::OAuthCancel>()](
                                      mcp::OAuthSlots& slots, const std::string& server, const std::string& url,
                                      const std::vector<std::string>& scopes,
                                      const std::optional<core::Identity>& identity) -> Result<Json> {
             if (!cancel) return std::unexpected(base::AppError::plain("Estado OAuth no registrado"));
             return mcp::mcp_oauth_connect({slots, *cancel, core::TaskRuntime::shared(), {}}, server, url, scopes,
                                           identity);
         }),
         kBlocking},
        {"mcp_oauth_cancel", kSync, {}, call_on<mcp::OAuthCancel>(mcp::mcp_oauth_cancel)},
        {"mcp_oauth_status", kSync, {text("server"), identity_opt()}, call(mcp::mcp_oauth_status), kBlocking},
        {"mcp_oauth_disconnect", kSync, {text("server"), identity_opt()},
         call_on<mcp::OAuthSlots>(mcp::mcp_oauth_disconnect), kBlocking},
        // graph
        {"graph_status", kAsync, {text("dir"), identity_opt()}, call_on<graph::CodeMaps>(graph::graph_status), kBlocking},
        {"graph_install", kAsync, {identity_opt()}, call_on<graph::CodeMaps>(graph::graph_install), kBlocking},
        {"graph_refresh", kAsync, {text("dir"), identity_opt()}, call_on<graph::CodeMaps>(graph::graph_refresh),
         kBlocking},
        {"graph_map", kAsync, {text("dir"), whole("top"), identity_opt()}, call_on<graph::CodeMaps>(graph::graph_map),
         kBlocking},
        {"graph_mcp_check", kAsync, {text("dir"), identity_opt()}, call_on<graph::CodeMaps>(graph::graph_mcp_check),
         kBlocking},
        {"graph_overview", kAsync, {text("dir"), identity_opt()}, call_on<graph::CodeMaps>(graph::graph_overview),
         kBlocking},
        {"graph_search", kAsync, {text("dir"), text("text"), whole("limit"), identity_opt()},
         call_on<graph::CodeMaps>(graph::graph_search), kBlocking},
        {"graph_node", kAsync, {text("dir"), text("id"), identity_opt()}, call_on<graph::CodeMaps>(graph::graph_node),
         kBlocking},
        {"graph_query", kAsync, {text("dir"), text("question"), whole("budget"), identity_opt()},
         call_on<graph::CodeMaps>(graph::graph_query), kBlocking},
        {"graph_modules", kAsync, {text("dir"), whole("limit"), identity_opt()},
         call_on<graph::CodeMaps>(graph::graph_modules), kBlocking},
        // voz
        {"juntas_modelos_estado", kSync, {identity_opt()}, call_on<voz::Juntas>(voz::juntas_modelos_estado), kBlocking},
        {"juntas_modelos_descargar", kAsync, {identity_opt()}, call_on<voz::Juntas>(voz::juntas_modelos_descargar),
         kBlocking},
        {"juntas_iniciar", kSync, {identity_opt(), text("modo"), text_opt("archivo"), boolean_opt("guardarAudio")},
         call_on<voz::Juntas>(voz::juntas_iniciar), kBlocking},
        {"juntas_detener", kSync, {identity_opt(), text("sesion")}, call_on<voz::Juntas>(voz::juntas_detener), kBlocking},
        {"juntas_cancelar", kSync, {identity_opt(), text("sesion")}, call_on<voz::Juntas>(voz::juntas_cancelar),
         kBlocking},
        {"juntas_audio_uso", kSync, {identity_opt()}, call_on<voz::Juntas>(voz::juntas_audio_uso),
         kBlocking},
        {"juntas_audio_borrar", kSync, {identity_opt(), text_opt("sesion"), boolean_opt("completa")},
         call_on<voz::Juntas>(voz::juntas_audio_borrar), kBlocking},
        // local_supabase
        {"local_sb_status", kAsync, {}, call_on<local_supabase::LocalBackend>(local_supabase::local_sb_status),
         kBlocking, kAnswerOnly},
        {"local_sb_setup", kAsync, {}, call_on<local_supabase::LocalBackend>(local_supabase::local_sb_setup),
         kBlocking},
        {"local_sb_cancel", kSync, {}, call_on<local_supabase::SetupFlags>(local_supabase::local_sb_cancel)},
        {"local_sb_stop", kAsync, {}, call_on<local_supabase::LocalBackend>(local_supabase::local_sb_stop), kBlocking,
         kAnswerOnly},
        {"local_sb_reset", kAsync, {}, call_on<local_supabase::LocalBackend>(local_supabase::local_sb_reset), kBlocking,
         kAnswerOnly},
        {"local_sb_use", kAsync, {}, call_on<local_supabase::LocalBackend>(local_supabase::local_sb_use), kBlocking,
         kAnswerOnly},
        {"local_sb_update_schema", kAsync, {},
         call_on<local_supabase::LocalBackend>(local_supabase::local_sb_update_schema), kBlocking, kAnswerOnly},
        {"local_sb_users", kAsync, {}, call_on<local_supabase::LocalBackend>(local_supabase::local_sb_users), kBlocking,
         kAnswerOnly},
        {"local_sb_set_password", kAsync, {text("email"), text("password")},
         call_on<local_supabase::LocalBackend>(local_supabase::local_sb_set_password), kBlocking},
    };
}

}  // namespace

namespace {

// A call binding becomes the row's handler, checked against the row.
void bind(CommandRow& row, const StateRegistry& states) {
    if (!row.handler.binding.bind) return;
    auto binding = std::exchange(row.handler.binding, {});
    row.handler.value = binding.bind(row.name, row.args, states);
}

}  // namespace

CommandTable::CommandTable(std::vector<CommandRow> rows, const StateRegistry& states) : rows_(std::move(rows)) {
    for (std::size_t i = 0; i < rows_.size(); ++i) {
        auto name = rows_[i].name;
        if (name.size() > kMaxCommandNameLength || find(name)) {
            std::fprintf(stderr, "savrun: command table row %.*s is too long or repeated\n",
                         static_cast<int>(name.size()), name.data());
            std::abort();
        }
        by_length_[name.size()].push_back(i);
        bind(rows_[i], states);
    }
}

const CommandRow* CommandTable::find(std::string_view name) const {
    if (name.size() > kMaxCommandNameLength) return nullptr;
    for (auto i : by_length_[name.size()])
        if (rows_[i].name == name) return &rows_[i];
    return nullptr;
}

bool CommandTable::attach(std::string_view name, Handler handler) {
    if (!find(name)) return false;
    for (auto& row : rows_) {
        if (row.name != name) continue;
        row.handler = std::move(handler);
        bind(row, StateRegistry());
    }
    return true;
}

CommandTable command_table(const StateRegistry& states) { return CommandTable(rows(states), states); }

}  // namespace savrun::shell
