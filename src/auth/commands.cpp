#include "auth/commands.h"

namespace savrun::auth {

Result<nlohmann::ordered_json> cancel_login(Logins& logins, core::AgentKind agent,
                                            const std::optional<core::Identity>& identity,
                                            const std::optional<std::string>& login_id) {
    TRY(cancel_agent_logins(logins, agent, identity, login_id));
    return nlohmann::ordered_json(nullptr);
}

}  // namespace savrun::auth
