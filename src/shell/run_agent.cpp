#include "shell/run_agent.h"

#include "account/account.h"
#include "agents/run_request.h"
#include "auth/auth.h"
#include "platform/memory.h"
#include "shell/run_event_sink.h"

namespace savrun::shell {

agents::RunServices backend_run_services(account::Accounts& accounts) {
    agents::RunServices services;
    services.backend_session = [&accounts](const core::Identity& identity) -> Result<void> {
        TRY(account::access_token_for_identity(accounts, identity), [](auto&& e) { return as_error(std::move(e)); });
        return {};
    };
    services.read_rows = [&accounts](const core::Identity& identity, const std::string& table,
                            const std::string& query) -> Result<nlohmann::json> {
        auto answer = TRY(account::backend_rest_call(accounts, account::DbRequest{identity, "GET", table, query, std::nullopt}, false), [](auto&& e) { return as_error(std::move(e)); });
        return std::move(answer.value);
    };
    services.muse_signed_in = auth::muse_signed_in;
    return services;
}

Handler run_agent_handler(const StateRegistry& states) {
    auto runs = states.shared<agents::Runs>();
    auto routes = states.shared<agents::RouteTable>();
    auto hub = states.shared<EventHub>();
    auto accounts = states.shared<account::Accounts>();
    if (!runs || !routes || !hub || !accounts) return nullptr;
    return [runs, routes, accounts, events = page_run_events(hub)](const Args& args) -> CommandResult {
        if (!args.text().empty()) {
            TRY(agents::check_run_request_fields(args.text()), [&](auto&& e) { return invalid_args("req", args.command(), e.message()); });
        }
        const agents::RunEnvironment env{*runs, events, backend_run_services(*accounts), *routes};
        auto result = agents::execute_run(env, args.record<agents::RunRequest>("req"));
        // What the run's output held is handed back to the system now,
        // rather than kept for a run that may never come.
        platform::release_free_memory();
        if (!result) return std::unexpected(std::move(result.error()));
        return Json(agents::run_result_json(*result));
    };
}

}  // namespace savrun::shell
