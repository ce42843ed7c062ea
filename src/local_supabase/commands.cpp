#include "local_supabase/commands.h"

#include "core/command_call.h"

namespace savrun::local_supabase {

Result<nlohmann::ordered_json> local_sb_cancel(SetupFlags& flags) {
    flags.cancel.store(true);
    return nlohmann::ordered_json(nullptr);
}

core::rows::CommandRows command_rows(const core::rows::StateRegistry&) {
    using namespace core::rows;
    return {
        {"local_sb_status", kAsync, {}, call_on<LocalBackend>(local_sb_status), kBlocking, kAnswerOnly},
        {"local_sb_setup", kAsync, {}, call_on<LocalBackend>(local_sb_setup), kBlocking},
        {"local_sb_cancel", kSync, {}, call_on<SetupFlags>(local_sb_cancel)},
        {"local_sb_stop", kAsync, {}, call_on<LocalBackend>(local_sb_stop), kBlocking, kAnswerOnly},
        {"local_sb_reset", kAsync, {}, call_on<LocalBackend>(local_sb_reset), kBlocking, kAnswerOnly},
        {"local_sb_use", kAsync, {}, call_on<LocalBackend>(local_sb_use), kBlocking, kAnswerOnly},
        {"local_sb_update_schema", kAsync, {}, call_on<LocalBackend>(local_sb_update_schema), kBlocking, kAnswerOnly},
        {"local_sb_users", kAsync, {}, call_on<LocalBackend>(local_sb_users), kBlocking, kAnswerOnly},
        {"local_sb_set_password", kAsync, {text("email"), text("password")},
         call_on<LocalBackend>(local_sb_set_password), kBlocking},
    };
}

}  // namespace savrun::local_supabase
