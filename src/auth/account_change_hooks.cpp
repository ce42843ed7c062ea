#include "auth/account_change_hooks.h"

#include "auth/agy_owner_writer.h"
#include "auth/agy_owner_writer_internal.h"
#include "auth/auth_caches.h"
#include "core/agy_owner.h"
#include "core/identity.h"

namespace savrun::auth {

void register_account_change_hooks() {
    core::on_account_change([](const core::AccountChange& change) {
        if (change.user_id) carry_over_legacy_agy_owner(*change.user_id);
        if (change.changed) clear_agent_auth_caches();
    });
    core::on_agy_owner_change([] { forget_agent_auth(core::AgentKind::Antigravity); });
}

}  // namespace savrun::auth
