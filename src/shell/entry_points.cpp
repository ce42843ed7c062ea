/*
 * Describes the shell's commands as data: one row per command, with its name, how it is started,
 * the arguments it reads and the subsystem that handles it. Nothing here runs a command. The
 * constants and small argument helpers are the vocabulary in which table() writes the rows;
 * entry_points() builds them on first use and keeps them, and find_entry_point() searches that
 * same storage. Names and keys are views of string literals, so the rows own their argument lists
 * but no text.
 */
#include "shell/entry_points.h"

namespace savrun::shell {

namespace {

// A row is filled by position, and its two flags, `blocking` and `needs_invocation`, sit side by
// side: bare true and false could be swapped there and still compile. Named constants make such a
// slip visible.
constexpr EntryKind kSync = EntryKind::Sync;
constexpr EntryKind kAsync = EntryKind::Async;
// Says where the body does its work, not how the command starts: agent_usage and db_request are
// both Async, yet only the first is blocking. Every Sync row carries kNotBlocking.
constexpr bool kBlocking = true;
constexpr bool kNotBlocking = false;
// Whether the task takes the whole call or only its answer channel.
constexpr bool kCall = true;
// Each row marked this way has an empty argument list, because its task starts without the call
// that arguments would be read from. The reverse does not hold: local_sb_setup reads no arguments
// and still takes the whole call.
constexpr bool kAnswerOnly = false;

// These helpers leave `optional` at its default of false; the _opt forms set it through the third
// field. The key is kept as a view, not copied, so its text must outlive the row, as the literals
// in the table do.
EntryArg text(std::string_view key) { return {key, ArgType::Text}; }
EntryArg text_opt(std::string_view key) { return {key, ArgType::Text, true}; }
EntryArg boolean(std::string_view key) { return {key, ArgType::Boolean}; }
EntryArg boolean_opt(std::string_view key) { return {key, ArgType::Boolean, true}; }
EntryArg whole(std::string_view key) { return {key, ArgType::Whole}; }
// With run_check, a call may leave out timeoutSecs or send null for it, while the plain form, as
// for the limit of list_artifacts, needs a value.
EntryArg whole_opt(std::string_view key) { return {key, ArgType::Whole, true}; }
EntryArg texts(std::string_view key) { return {key, ArgType::Texts}; }
EntryArg texts_opt(std::string_view key) { return {key, ArgType::Texts, true}; }
// Only the key is named here. The fields inside belong to the record's own reader, so the table
// does not list them.
EntryArg record(std::string_view key) { return {key, ArgType::Record}; }
// Comes first in every row that uses it. This constant and the next are built by constexpr
// constructors, so they are ready before any dynamic initialization that might ask for the table.
const EntryArg kAgent{"agent", ArgType::Agent};
// Optional, and last in every row that has it; a new argument goes before it to keep that order.
const EntryArg kIdentity{"identity", ArgType::Identity, true};

// Each inner brace follows the field order of EntryPoint. The git_info row, for example, reads as
// Async, `dir` and then the optional identity, blocking work, the whole call, and the workspace
// subsystem. Names must be unique: the lookup stops at the first match, so a second row of the
// same name would never be found.
std::vector<EntryPoint> table() {
    // The rows pass through an initializer list, whose elements are copied into the vector,
    // argument lists included. That cost is paid once, as entry_points() keeps the result.
    return {
        {"agent_usage", kAsync, {kAgent, kIdentity}, kBlocking, kCall, "usage"},
        {"agent_auth", kAsync, {kAgent, boolean_opt("force"), kIdentity}, kBlocking, kCall, "auth"},
        {"logout_agent", kAsync, {kAgent, kIdentity}, kBlocking, kCall, "auth"},
        {"agy_take_over", kAsync, {kIdentity}, kBlocking, kCall, "auth"},
        {"agy_adopt", kAsync, {kIdentity}, kBlocking, kCall, "auth"},
        {"update_cli", kAsync, {kAgent, kIdentity}, kBlocking, kCall, "setup"},
        // These requests carry their own identity.
        {"capture_preview", kAsync, {record("req")}, kNotBlocking, kCall, "workspace"},
        {"db_request", kAsync, {record("req")}, kNotBlocking, kCall, "account"},
        {"account_status", kAsync, {}, kNotBlocking, kAnswerOnly, "account"},
        {"account_sign_in", kAsync, {text("email"), text("password")}, kNotBlocking, kCall, "account"},
        {"account_sign_up", kAsync, {text("email"), text("password"), text("name")}, kNotBlocking, kCall, "account"},
        {"account_send_code", kAsync, {text("email")}, kNotBlocking, kCall, "account"},
        {"account_verify_code", kAsync, {text("email"), text("code"), text_opt("registration")}, kNotBlocking, kCall,
         "account"},
        {"account_set_password", kAsync, {text("password")}, kNotBlocking, kCall, "account"},
        {"account_sign_out", kAsync, {}, kNotBlocking, kAnswerOnly, "account"},
        {"account_list", kAsync, {}, kNotBlocking, kAnswerOnly, "account"},
        {"account_switch", kAsync, {text("userId")}, kNotBlocking, kCall, "account"},
        {"account_forget", kAsync, {text("userId")}, kNotBlocking, kCall, "account"},
        {"account_oauth", kAsync, {text("provider")}, kBlocking, kCall, "account"},
        {"account_cancel_oauth", kSync, {}, kNotBlocking, kCall, "account"},
        {"paths_exist", kSync, {texts("paths")}, kNotBlocking, kCall, "shell"},
        {"db_status", kAsync, {}, kNotBlocking, kAnswerOnly, "account"},
        {"backend_status", kSync, {}, kNotBlocking, kCall, "account"},
        {"backend_test", kAsync, {text("url"), text("publishableKey")}, kNotBlocking, kCall, "account"},
        {"local_sb_status", kAsync, {}, kBlocking, kAnswerOnly, "local_supabase"},
        {"local_sb_setup", kAsync, {}, kBlocking, kCall, "local_supabase"},
        {"local_sb_cancel", kSync, {}, kNotBlocking, kCall, "local_supabase"},
        {"local_sb_stop", kAsync, {}, kBlocking, kAnswerOnly, "local_supabase"},
        {"local_sb_reset", kAsync, {}, kBlocking, kAnswerOnly, "local_supabase"},
        {"local_sb_use", kAsync, {}, kBlocking, kAnswerOnly, "local_supabase"},
        {"local_sb_update_schema", kAsync, {}, kBlocking, kAnswerOnly, "local_supabase"},
        {"local_sb_users", kAsync, {}, kBlocking, kAnswerOnly, "local_supabase"},
        {"local_sb_set_password", kAsync, {text("email"), text("password")}, kBlocking, kCall, "local_supabase"},
        {"git_snapshot", kAsync, {text("dir"), kIdentity}, kBlocking, kCall, "workspace"},
        {"git_changes", kAsync, {text("dir"), text("tree"), kIdentity}, kBlocking, kCall, "workspace"},
        {"git_info", kAsync, {text("dir"), kIdentity}, kBlocking, kCall, "workspace"},
        {"git_diff_stats", kAsync, {text("dir"), texts("paths"), kIdentity}, kBlocking, kCall, "workspace"},
        {"git_diff_file", kAsync, {text("dir"), text("path"), kIdentity}, kBlocking, kCall, "workspace"},
        {"pr_status", kAsync, {text("dir"), kIdentity}, kBlocking, kCall, "workspace"},
        {"pr_create", kAsync,
         {text("dir"), text("title"), text("body"), text("base"), boolean("draft"), kIdentity}, kBlocking, kCall,
         "workspace"},
        {"git_switch", kAsync, {text("dir"), text("name"), kIdentity}, kBlocking, kCall, "workspace"},
        {"git_commit", kAsync, {text("dir"), text("message"), texts_opt("files"), kIdentity}, kBlocking, kCall,
         "workspace"},
        {"run_check", kAsync, {text("dir"), text("command"), whole_opt("timeoutSecs"), kIdentity}, kNotBlocking, kCall,
         "workspace"},
        {"save_artifact", kAsync, {text("dir"), text("name"), text("content"), kIdentity}, kNotBlocking, kCall,
         "workspace"},
        {"list_artifacts", kAsync, {text("dir"), whole("limit"), kIdentity}, kNotBlocking, kCall, "workspace"},
        {"read_artifact", kAsync, {text("projectId"), text("reference"), kIdentity}, kNotBlocking, kCall, "workspace"},
        {"graph_status", kAsync, {text("dir"), kIdentity}, kBlocking, kCall, "graph"},
        {"graph_install", kAsync, {kIdentity}, kBlocking, kCall, "graph"},
        {"graph_refresh", kAsync, {text("dir"), kIdentity}, kBlocking, kCall, "graph"},
        {"graph_map", kAsync, {text("dir"), whole("top"), kIdentity}, kBlocking, kCall, "graph"},
        {"graph_mcp_check", kAsync, {text("dir"), kIdentity}, kBlocking, kCall, "graph"},
        {"graph_overview", kAsync, {text("dir"), kIdentity}, kBlocking, kCall, "graph"},
        {"graph_search", kAsync, {text("dir"), text("text"), whole("limit"), kIdentity}, kBlocking, kCall, "graph"},
        {"graph_node", kAsync, {text("dir"), text("id"), kIdentity}, kBlocking, kCall, "graph"},
        {"graph_query", kAsync, {text("dir"), text("question"), whole("budget"), kIdentity}, kBlocking, kCall, "graph"},
        {"graph_modules", kAsync, {text("dir"), whole("limit"), kIdentity}, kBlocking, kCall, "graph"},
        {"mcp_test", kAsync, {record("server"), record("secrets"), kIdentity}, kBlocking, kCall, "mcp"},
        {"jira_call", kAsync, {record("request"), kIdentity}, kNotBlocking, kCall, "mcp"},
        {"mcp_oauth_connect", kAsync, {text("server"), text("url"), texts("scopes"), kIdentity}, kBlocking, kCall,
         "mcp"},
        {"mcp_oauth_cancel", kSync, {}, kNotBlocking, kCall, "mcp"},
        {"agent_remove_plan", kAsync, {kAgent, kIdentity}, kBlocking, kCall, "setup"},
        {"agent_remove", kAsync, {kAgent, boolean("uninstall"), kIdentity}, kBlocking, kCall, "setup"},
        {"latest_agent_versions", kAsync, {boolean_opt("fresh")}, kNotBlocking, kCall, "setup"},
        {"dornell_pick_folder", kAsync, {}, kBlocking, kCall, "skills"},
        {"dornell_export_pick", kAsync, {texts("paths")}, kBlocking, kCall, "skills"},
        {"dornell_export_check", kAsync, {text("token"), texts("paths")}, kBlocking, kCall, "skills"},
        {"dornell_export_write", kAsync, {text("token"), record("files"), texts("replace")}, kBlocking, kCall,
         "skills"},
        {"dornell_export_forget", kAsync, {text("token")}, kNotBlocking, kCall, "skills"},
        {"org_skills_sync", kAsync, {kIdentity}, kBlocking, kCall, "skills"},
        {"org_skill_publish", kAsync, {text("org"), text("id"), text_opt("dir"), kIdentity}, kBlocking, kCall,
         "skills"},
        {"org_skill_keep", kAsync, {text("org"), text("slugName"), kIdentity}, kBlocking, kCall, "skills"},
        {"agent_models", kAsync, {kAgent, kIdentity}, kBlocking, kCall, "usage"},
        {"system_specs", kAsync, {kIdentity}, kBlocking, kCall, "usage"},
        {"ollama_pull", kAsync, {text("model"), kIdentity}, kNotBlocking, kCall, "usage"},
        {"exit_stop_for_update", kAsync, {}, kBlocking, kCall, "shell"},
        {"autostart_status", kAsync, {}, kNotBlocking, kCall, "shell"},
        {"autostart_set", kAsync, {boolean("enabled")}, kNotBlocking, kCall, "shell"},
    };
}

}  // namespace

// The span views the static vector, so it stays valid after the return, and copying it copies no
// rows.
std::span<const EntryPoint> entry_points() {
    // Built by the first caller; other threads arriving meanwhile wait until it is complete. The
    // vector is const and never grows, so the address of a row stays fixed, which
    // find_entry_point() relies on.
    static const std::vector<EntryPoint> rows = table();
    return rows;
}

// Compares names exactly, case included: "git_info" finds its row, "Git_Info" gives null. The
// result points into the shared table, so the caller does not free it.
const EntryPoint* find_entry_point(std::string_view name) {
    // The reference matters: with a copy, the returned address would be that of a loop variable
    // already gone.
    for (const auto& row : entry_points())
        if (row.name == name) return &row;
    return nullptr;
}

}  // namespace savrun::shell
