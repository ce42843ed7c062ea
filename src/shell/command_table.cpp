// The command table. A row without a handler is answered as an unknown
// command until its subsystem provides one. To attach a handler, replace the
// row's nullptr with a call of the subsystem's function on the row's
// arguments, and include its header here:
//
//   {"agent_api_key_set", kSync, {agent(), text("value"), identity_opt()},
//    [](const Args& a) { return core::agent_api_key_set(a.agent(), a.text("value"), a.identity()); }},
//   {"cancel_login", kInDispatcher, {agent(), identity_opt(), text_opt("loginId")},
//    [logins = states.get<auth::Logins>()](const Args& a) {
//        return auth::cancel_login(*logins, a.agent(), a.identity(), a.opt_text("loginId"));
//    }},
//
// A handler that answers later takes (Args, Answer) instead (command_table.h).
#include "shell/command_table.h"

#include "account/account.h"
#include "account/commands.h"

#include <cstdio>
#include <cstdlib>

#include <fmt/format.h>

#include "acp/commands.h"
#include "agents/commands.h"
#include "agents/runs.h"
#include "auth/commands.h"
#include "core/commands.h"
#include "local_supabase/commands.h"
#include "mcp/commands.h"
#include "setup/commands.h"
#include "shell/commands.h"
#include "shell/orderly_stop.h"
#include "workspace/commands.h"

namespace savrun::shell {

namespace {

constexpr Runs kSync = Runs::Sync;
constexpr Runs kAsync = Runs::Async;
constexpr Runs kInDispatcher = Runs::InDispatcher;

// A handler on the shared state object of type T; none while the registry
// holds no such object (tables built for tests without shared state).
template <class T, class Body>
Handler on_state(const StateRegistry& states, Body body) {
    auto state = states.shared<T>();
    if (!state) return nullptr;
    return [state, body = std::move(body)](const Args& a) { return body(*state, a); };
}

std::vector<CommandRow> rows([[maybe_unused]] const StateRegistry& states) {
    return {
        // core: interface preferences
        {"ui_state_read", kSync, {}, [](const Args&) { return core::ui_state_read(); }},
        {"ui_state_write", kSync, {text("json")}, [](const Args& a) { return core::ui_state_write(a.text("json")); }},
        // core: agent keys and settings, MCP secrets
        {"mcp_secret_set", kSync, {text("server"), text("key"), text("value"), identity_opt()},
         [](const Args& a) { return core::mcp_secret_set(a.text("server"), a.text("key"), a.text("value"), a.identity()); }},
        {"agent_api_key_set", kSync, {agent(), text("value"), identity_opt()},
         [](const Args& a) { return core::agent_api_key_set(a.agent(), a.text("value"), a.identity()); }},
        {"agent_api_key_clear", kSync, {agent(), identity_opt()},
         [](const Args& a) { return core::agent_api_key_clear(a.agent(), a.identity()); }},
        {"agent_api_key_present", kSync, {agent(), identity_opt()},
         [](const Args& a) { return core::agent_api_key_present(a.agent(), a.identity()); }},
        {"agent_config_set", kSync, {agent(), text("name"), text("value"), identity_opt()},
         [](const Args& a) { return core::agent_config_set(a.agent(), a.text("name"), a.text("value"), a.identity()); }},
        {"agent_config_get", kSync, {agent(), text("name"), identity_opt()},
         [](const Args& a) { return core::agent_config_get(a.agent(), a.text("name"), a.identity()); }},
        // shell: the dispatcher's own commands
        {"chat_dir", kInDispatcher, {identity_opt()}, [](const Args& a) { return workspace::chat_dir(a.identity()); }},
        {"cancel_run", kInDispatcher, {text("runId"), identity_opt()},
         on_state<agents::Runs>(states, [](agents::Runs& runs, const Args& a) {
             return agents::cancel_run(runs, a.text("runId"), a.identity());
         })},
        {"cancel_all_runs", kInDispatcher, {identity_opt()},
         on_state<agents::Runs>(states, [](agents::Runs& runs, const Args& a) {
             return agents::cancel_all_runs(runs, a.identity());
         })},
        {"cancel_login", kInDispatcher, {agent(), identity_opt(), text_opt("loginId")},
         on_state<auth::Logins>(states, [](auth::Logins& logins, const Args& a) {
             return auth::cancel_login(logins, a.agent(), a.identity(), a.opt_text("loginId"));
         })},
        {"agy_acp_status", kInDispatcher, {identity_opt()}, [](const Args& a) { return acp::agy_acp_status(a.identity()); }},
        {"agy_acp_set_enabled", kInDispatcher, {boolean("enabled"), identity_opt()},
         [](const Args& a) { return acp::agy_acp_set_enabled(a.boolean("enabled"), a.identity()); }},
        {"mcp_secrets_delete", kInDispatcher, {text("server"), texts("keys"), identity_opt()},
         [](const Args& a) { return mcp::mcp_secrets_delete(a.text("server"), a.texts("keys"), a.identity()); }},
        {"candidate_acceptance_cancel", kSync, {identity_req(), text("acceptanceId")},
         [](const Args& a) { return setup::candidate_acceptance_cancel(*a.identity(), a.text("acceptanceId")); }},
        // shell
        {"paths_exist", kSync, {texts("paths")}, [](const Args& a) { return paths_exist(a.texts("paths")); }},
        {"exit_stop_for_update", kAsync, {},
         [reach = states.shared<AppReach>()](const Args& a) -> CommandResult {
             auto app = reach ? reach->get() : nullptr;
             if (!app) return std::unexpected(fmt::format("Command {} is not available here", a.command()));
             exit_stop_for_update(app);
             return Json(nullptr);
         }},
        {"autostart_status", kAsync, {}, nullptr},
        {"autostart_set", kAsync, {boolean("enabled")}, nullptr},
        // account
        {"account_status", kAsync, {},
         on_state<account::Accounts>(states, [](account::Accounts& accounts, const Args&) {
             return account::account_status(accounts);
         })},
        {"account_sign_in", kAsync, {text("email"), text("password")},
         on_state<account::Accounts>(states, [](account::Accounts& accounts, const Args& a) {
             return account::account_sign_in(accounts, a.text("email"), a.text("password"));
         })},
        {"account_sign_up", kAsync, {text("email"), text("password"), text("name")},
         on_state<account::Accounts>(states, [](account::Accounts& accounts, const Args& a) {
             return account::account_sign_up(accounts, a.text("email"), a.text("password"), a.text("name"));
         })},
        {"account_send_code", kAsync, {text("email")},
         on_state<account::Accounts>(states, [](account::Accounts& accounts, const Args& a) {
             return account::account_send_code(accounts, a.text("email"));
         })},
        {"account_verify_code", kAsync, {text("email"), text("code"), text_opt("registration")},
         on_state<account::Accounts>(states, [](account::Accounts& accounts, const Args& a) {
             return account::account_verify_code(accounts, a.text("email"), a.text("code"), a.opt_text("registration"));
         })},
        {"account_set_password", kAsync, {text("password")},
         on_state<account::Accounts>(states, [](account::Accounts& accounts, const Args& a) {
             return account::account_set_password(accounts, a.text("password"));
         })},
        {"account_sign_out", kAsync, {},
         on_state<account::Accounts>(states, [](account::Accounts& accounts, const Args&) {
             return account::account_sign_out(accounts);
         })},
        {"account_list", kAsync, {},
         on_state<account::Accounts>(states, [](account::Accounts& accounts, const Args&) {
             return account::account_list(accounts);
         })},
        {"account_switch", kAsync, {text("userId")},
         on_state<account::Accounts>(states, [](account::Accounts& accounts, const Args& a) {
             return account::account_switch(accounts, a.text("userId"));
         })},
        {"account_forget", kAsync, {text("userId")},
         on_state<account::Accounts>(states, [](account::Accounts& accounts, const Args& a) {
             return account::account_forget(accounts, a.text("userId"));
         })},
        {"account_oauth", kAsync, {text("provider")},
         on_state<account::Accounts>(states, [](account::Accounts& accounts, const Args& a) {
             return account::account_oauth(accounts, a.text("provider"));
         })},
        {"account_cancel_oauth", kSync, {},
         on_state<account::Accounts>(states, [](account::Accounts& accounts, const Args&) {
             return account::account_cancel_oauth(accounts);
         })},
        {"db_request", kAsync, {record("req", read_as(account::read_db_request))},
         on_state<account::Accounts>(states, [](account::Accounts& accounts, const Args& a) {
             return account::db_request(accounts, a.record<account::DbRequest>("req"));
         })},
        {"db_status", kAsync, {},
         on_state<account::Accounts>(states, [](account::Accounts& accounts, const Args&) {
             return account::db_status(accounts);
         })},
        {"backend_status", kSync, {}, [](const Args&) { return account::backend_status(); }},
        {"backend_select", kSync,
         {record("mode", read_as(account::read_backend_mode)), text_opt("url"), text_opt("publishableKey")},
         [](const Args& a) {
             return account::backend_select(a.record<account::BackendMode>("mode"), a.opt_text("url"),
                                            a.opt_text("publishableKey"));
         }},
        {"backend_test", kAsync, {text("url"), text("publishableKey")},
         [](const Args& a) { return account::backend_test(a.text("url"), a.text("publishableKey")); }},
        // agents
        {"run_agent", kAsync, {record("req")}, nullptr},
        {"detect_agents", kAsync, {}, nullptr},
        // setup
        {"install_cli", kSync, {agent(), identity_opt()}, nullptr},
        {"update_cli", kAsync, {agent(), identity_opt()}, nullptr},
        {"agent_remove_plan", kAsync, {agent(), identity_opt()}, nullptr},
        {"agent_remove", kAsync, {agent(), boolean("uninstall"), identity_opt()}, nullptr},
        {"latest_agent_versions", kAsync, {boolean_opt("fresh")}, nullptr},
        {"candidate_acceptance_status", kAsync, {agent(), identity_req()}, nullptr},
        {"candidate_acceptance_start", kAsync, {agent(), identity_req(), text("acceptanceId"), record("action")}, nullptr},
        // auth
        {"open_login", kSync, {agent(), identity_opt(), text("loginId")}, nullptr},
        {"start_login", kSync, {agent(), identity_opt(), text("loginId")}, nullptr},
        {"login_input", kSync, {agent(), text("text"), identity_opt(), text("loginId")}, nullptr},  // shared state: logins
        {"agent_auth", kAsync, {agent(), boolean_opt("force"), identity_opt()}, nullptr},
        {"logout_agent", kAsync, {agent(), identity_opt()}, nullptr},
        {"agy_take_over", kAsync, {identity_opt()}, nullptr},  // shared state: logins
        {"agy_adopt", kAsync, {identity_opt()}, nullptr},
        // usage
        {"agent_usage", kAsync, {agent(), identity_opt()}, nullptr},
        {"agent_models", kAsync, {agent(), identity_opt()}, nullptr},
        {"system_specs", kAsync, {identity_opt()}, nullptr},
        {"ollama_pull", kAsync, {text("model"), identity_opt()}, nullptr},
        // workspace
        {"git_snapshot", kAsync, {text("dir"), identity_opt()}, nullptr},
        {"git_changes", kAsync, {text("dir"), text("tree"), identity_opt()}, nullptr},
        {"git_info", kAsync, {text("dir"), identity_opt()}, nullptr},
        {"git_diff_stats", kAsync, {text("dir"), texts("paths"), identity_opt()}, nullptr},
        {"git_diff_file", kAsync, {text("dir"), text("path"), identity_opt()}, nullptr},
        {"pr_status", kAsync, {text("dir"), identity_opt()}, nullptr},
        {"pr_create", kAsync, {text("dir"), text("title"), text("body"), text("base"), boolean("draft"), identity_opt()}, nullptr},
        {"git_switch", kAsync, {text("dir"), text("name"), identity_opt()}, nullptr},
        {"git_commit", kAsync, {text("dir"), text("message"), texts_opt("files"), identity_opt()}, nullptr},
        {"run_check", kAsync, {text("dir"), text("command"), whole_opt("timeoutSecs"), identity_opt()}, nullptr},
        {"save_artifact", kAsync, {text("dir"), text("name"), text("content"), identity_opt()}, nullptr},
        {"list_artifacts", kAsync, {text("dir"), whole("limit"), identity_opt()}, nullptr},
        {"read_artifact", kAsync, {text("projectId"), text("reference"), identity_opt()}, nullptr},
        {"capture_preview", kAsync, {record("req")}, nullptr},
        {"read_capture", kSync, {text("dir"), text("path"), identity_opt()}, nullptr},
        {"read_legacy_brief", kSync, {text("dir"), identity_opt()}, nullptr},
        {"attach_file", kSync, {text("dir"), text("source"), identity_opt()}, nullptr},
        {"read_attachment", kSync, {text("dir"), text("path"), identity_opt()}, nullptr},
        // skills
        {"skills_list", kSync, {text_opt("dir"), identity_opt()}, nullptr},
        {"skill_save", kSync, {text_opt("dir"), text("scope"), text("name"), text("description"), text("body"), texts("agents"), identity_opt()}, nullptr},
        {"skill_import_preview", kSync, {text("source"), identity_opt()}, nullptr},
        {"skill_import", kSync, {text_opt("dir"), text("scope"), text("source"), text("name"), text("description"), texts("agents"), identity_opt()}, nullptr},
        {"skill_remove", kSync, {text_opt("dir"), text("id"), identity_opt()}, nullptr},
        {"skill_drafts_list", kSync, {identity_opt()}, nullptr},
        {"skill_draft_add", kSync, {any_json("draft"), identity_opt()}, nullptr},
        {"skill_draft_remove", kSync, {text("id"), identity_opt()}, nullptr},
        {"skill_read", kSync, {text_opt("dir"), text("id"), identity_opt()}, nullptr},
        {"skill_patch", kSync, {text_opt("dir"), text("id"), text("description"), text("body"), identity_opt()}, nullptr},
        {"skills_sync", kSync, {text("dir"), identity_opt()}, nullptr},
        {"proposal_list", kSync, {identity_opt()}, nullptr},
        {"proposal_add", kSync, {any_json("proposal"), identity_opt()}, nullptr},
        {"proposal_update", kSync, {text("id"), any_json("patch"), identity_opt()}, nullptr},
        {"proposal_remove", kSync, {text("id"), identity_opt()}, nullptr},
        {"save_markdown", kAsync, {text("name"), text("content")}, nullptr},
        {"org_skills_sync", kAsync, {identity_opt()}, nullptr},
        {"org_skill_publish", kAsync, {text("org"), text("id"), text_opt("dir"), identity_opt()}, nullptr},
        {"org_skill_keep", kAsync, {text("org"), text("slugName"), identity_opt()}, nullptr},
        {"dornell_pick_folder", kAsync, {}, nullptr},
        {"dornell_export_pick", kAsync, {texts("paths")}, nullptr},
        {"dornell_export_check", kAsync, {text("token"), texts("paths")}, nullptr},
        {"dornell_export_write", kAsync, {text("token"), record("files"), texts("replace")}, nullptr},
        {"dornell_export_forget", kAsync, {text("token")}, nullptr},
        // mcp
        {"mcp_test", kAsync, {record("server"), record("secrets"), identity_opt()}, nullptr},
        {"jira_call", kAsync, {record("request"), identity_opt()}, nullptr},
        {"mcp_oauth_connect", kAsync, {text("server"), text("url"), texts("scopes"), identity_opt()}, nullptr},
        {"mcp_oauth_cancel", kSync, {}, [](const Args&) { return mcp::mcp_oauth_cancel(); }},
        {"mcp_oauth_status", kSync, {text("server"), identity_opt()}, nullptr},
        {"mcp_oauth_disconnect", kSync, {text("server"), identity_opt()}, nullptr},
        // graph
        {"graph_status", kAsync, {text("dir"), identity_opt()}, nullptr},
        {"graph_install", kAsync, {identity_opt()}, nullptr},
        {"graph_refresh", kAsync, {text("dir"), identity_opt()}, nullptr},
        {"graph_map", kAsync, {text("dir"), whole("top"), identity_opt()}, nullptr},
        {"graph_mcp_check", kAsync, {text("dir"), identity_opt()}, nullptr},
        {"graph_overview", kAsync, {text("dir"), identity_opt()}, nullptr},
        {"graph_search", kAsync, {text("dir"), text("text"), whole("limit"), identity_opt()}, nullptr},
        {"graph_node", kAsync, {text("dir"), text("id"), identity_opt()}, nullptr},
        {"graph_query", kAsync, {text("dir"), text("question"), whole("budget"), identity_opt()}, nullptr},
        {"graph_modules", kAsync, {text("dir"), whole("limit"), identity_opt()}, nullptr},
        // voz
        {"juntas_modelos_estado", kSync, {identity_opt()}, nullptr},
        {"juntas_modelos_descargar", kAsync, {identity_opt()}, nullptr},
        {"juntas_iniciar", kSync, {identity_opt(), text("modo"), text_opt("archivo"), boolean_opt("guardarAudio")}, nullptr},  // shared state: meetings
        {"juntas_detener", kSync, {identity_opt(), text("sesion")}, nullptr},  // shared state: meetings
        {"juntas_cancelar", kSync, {identity_opt(), text("sesion")}, nullptr},  // shared state: meetings
        {"juntas_audio_uso", kSync, {identity_opt()}, nullptr},  // shared state: meetings
        {"juntas_audio_borrar", kSync, {identity_opt(), text_opt("sesion"), boolean_opt("completa")}, nullptr},  // shared state: meetings
        // local_supabase
        {"local_sb_status", kAsync, {}, nullptr},
        {"local_sb_setup", kAsync, {}, nullptr},
        {"local_sb_cancel", kSync, {}, [](const Args&) { return local_supabase::local_sb_cancel(); }},
        {"local_sb_stop", kAsync, {}, nullptr},
        {"local_sb_reset", kAsync, {}, nullptr},
        {"local_sb_use", kAsync, {}, nullptr},
        {"local_sb_update_schema", kAsync, {}, nullptr},
        {"local_sb_users", kAsync, {}, nullptr},
        {"local_sb_set_password", kAsync, {text("email"), text("password")}, nullptr},
    };
}

}  // namespace

CommandTable::CommandTable(std::vector<CommandRow> rows) : rows_(std::move(rows)) {
    for (std::size_t i = 0; i < rows_.size(); ++i) {
        auto name = rows_[i].name;
        if (name.size() > kMaxCommandNameLength || find(name)) {
            std::fprintf(stderr, "savrun: command table row %.*s is too long or repeated\n",
                         static_cast<int>(name.size()), name.data());
            std::abort();
        }
        by_length_[name.size()].push_back(i);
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
    for (auto& row : rows_)
        if (row.name == name) row.handler = std::move(handler);
    return true;
}

CommandTable command_table(const StateRegistry& states) { return CommandTable(rows(states)); }

}  // namespace savrun::shell
