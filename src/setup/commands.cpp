#include "setup/commands.h"

#include "core/command_call.h"

namespace savrun::setup {

core::rows::CommandRows command_rows(const core::rows::StateRegistry&) {
    using namespace core::rows;
    return {
        {"candidate_acceptance_cancel", kSync, {identity_req(), text("acceptanceId")},
         call(candidate_acceptance_cancel)},
        {"install_cli", kSync, {agent(), identity_opt()}, call_on<Installs>(install_cli)},
        {"update_cli", kAsync, {agent(), identity_opt()}, call(update_cli), kBlocking},
        {"agent_remove_plan", kAsync, {agent(), identity_opt()}, call(agent_remove_plan), kBlocking},
        {"agent_remove", kAsync, {agent(), boolean("uninstall"), identity_opt()},
         call_on<AgySessionRemover>([](const AgySessionRemover& remove_agy_session, core::AgentKind agent,
                                       bool uninstall, const std::optional<core::Identity>& identity) {
             return agent_remove(agent, uninstall, identity, remove_agy_session);
         }),
         kBlocking},
        // An ordinary task: the pool grows while its requests (each up to 4 s) wait.
        {"latest_agent_versions", kAsync, {boolean_opt("fresh")}, call_on<LatestVersions>(latest_agent_versions)},
        {"candidate_acceptance_status", kAsync, {agent(), identity_req()}, call(candidate_acceptance_status)},
        {"candidate_acceptance_start", kAsync,
         {agent(), identity_req(), text("acceptanceId"), record("action", read_as(read_acceptance_action))},
         call(candidate_acceptance_start)},
    };
}

}  // namespace savrun::setup
