#include "usage/commands.h"

#include "core/command_call.h"

namespace savrun::usage {

core::rows::CommandRows command_rows(const core::rows::StateRegistry& states) {
    using namespace core::rows;
    return {
        {"agent_usage", kAsync, {agent(), identity_opt()}, call_on<AgentUsage>(agent_usage), kBlocking},
        {"agent_models", kAsync, {agent(), identity_opt()}, call_on<AgentUsage>(agent_models), kBlocking},
        {"system_specs", kAsync, {identity_opt()},
         call([](const std::optional<core::Identity>& identity) { return system_specs(identity); }), kBlocking},
        // A task of its own for as long as the download lasts, as run_agent's.
        // Its progress goes to the pages through the sink the shell registers.
        {"ollama_pull", kAsync, {text("model"), identity_opt()},
         call([events = states.shared<PullEvents>()](const std::string& model,
                                                     const std::optional<core::Identity>& identity) {
             return ollama_pull(model, identity, [&events](const Json& progress) {
                 if (events && *events) (*events)(progress);
             });
         })},
    };
}

}  // namespace savrun::usage
