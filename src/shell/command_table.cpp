// The command table: every subsystem's rows, collected. A subsystem writes
// the rows of its own commands in its commands.cpp (`command_rows`), each
// handler a `call` of the subsystem's function (or `call_on` with the
// shared state object it works on first), whose parameters take the row's
// arguments in order (core/command_call.h):
//
//   {"agent_api_key_set", kSync, {agent(), text("value"), identity_opt()}, call(agent_api_key_set), kBlocking},
//   {"cancel_login", kInDispatcher, {agent(), identity_opt(), text_opt("loginId")}, call_on<Logins>(cancel_login)},
//
// A handler that answers later takes (Args, Answer) instead
// (core/command_row.h). A row without a handler is answered as an unknown
// command.
#include "shell/command_table.h"

#include <cstdio>
#include <cstdlib>

#include "account/account.h"
#include "account/commands.h"
#include "acp/commands.h"
#include "agents/commands.h"
#include "auth/commands.h"
#include "core/commands.h"
#include "graph/commands.h"
#include "local_supabase/commands.h"
#include "mcp/commands.h"
#include "setup/commands.h"
#include "shell/account_backends.h"
#include "shell/commands.h"
#include "shell/events.h"
#include "shell/host_chooser.h"
#include "skills/commands.h"
#include "usage/commands.h"
#include "usage/usage.h"
#include "voz/commands.h"
#include "workspace/commands.h"

namespace savrun::shell {

namespace {

// What joins two subsystems that do not know each other, registered beside
// the start-up state for their rows: the account's way to the backend for
// the private results and the organizations' skills, the usage profile that
// removing an agent drops, the pages that a model download reports to, and
// the host's folder chooser for the Dornell picks.
StateRegistry with_joins(const StateRegistry& states) {
    auto joined = states;
    if (auto accounts = states.shared<account::Accounts>()) {
        joined.manage(std::make_shared<workspace::ArtifactBackend>(
            [accounts](const workspace::ArtifactRequest& request) { return artifact_backend(*accounts)(request); }));
        joined.manage(std::make_shared<skills::OrgBackend>(
            [accounts](const skills::OrgRequest& request) { return org_skill_backend(*accounts)(request); }));
    }
    // Removing an agent drops the account's Antigravity profile, which the
    // usage subsystem keeps together with its quota cache.
    if (auto usage = states.shared<usage::AgentUsage>())
        joined.manage(std::make_shared<setup::AgySessionRemover>([usage](std::string_view user_id) {
            return usage::delete_agy_profile(*usage->agy_quota_cache, user_id);
        }));
    joined.manage(std::make_shared<usage::PullEvents>([hub = states.shared<EventHub>()](const Json& progress) {
        if (hub) hub->emit("ollama-pull", progress);
    }));
    joined.manage(std::make_shared<skills::FolderChooser>([chooser = states.shared<HostChooser>()]() {
        return chooser ? chooser->choose_folder() : std::nullopt;
    }));
    return joined;
}

// Rows marked blocking besides the work of files, processes and git: the
// credential store's rows, whose writes of long secrets take long, and
// paths_exist, whose work grows with its input. The main thread never waits
// on either.
std::vector<CommandRow> rows(const StateRegistry& states) {
    std::vector<CommandRow> all;
    for (auto part : {core::command_rows, shell::command_rows, account::command_rows, agents::command_rows,
                      setup::command_rows, auth::command_rows, acp::command_rows, usage::command_rows,
                      workspace::command_rows, skills::command_rows, mcp::command_rows, graph::command_rows,
                      voz::command_rows, local_supabase::command_rows})
        for (auto& row : part(states)) all.push_back(std::move(row));
    return all;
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

CommandTable command_table(const StateRegistry& states) {
    const auto joined = with_joins(states);
    return CommandTable(rows(joined), joined);
}

}  // namespace savrun::shell
