#include "shell/jira_row.h"

#include "mcp/mcp.h"

namespace savrun::shell {

RecordRead jira_request_reader() { return read_as(mcp::read_jira_request); }

Handler jira_call_row(const StateRegistry& states) {
    auto connector = states.shared<mcp::JiraConnector>();
    auto slots = states.shared<mcp::OAuthSlots>();
    if (!connector || !slots) return nullptr;
    return [connector, slots](const Args& args) -> CommandResult {
        TRY(mcp::check_jira_request_repeats(args.text()), [&](auto&& e) { return invalid_args("request", args.command(), e.message()); });
        return mcp::jira_call(*connector, *slots, args.record<mcp::JiraRequest>("request"), args.identity());
    };
}

}  // namespace savrun::shell
