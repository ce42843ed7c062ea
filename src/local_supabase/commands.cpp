#include "local_supabase/commands.h"

namespace savrun::local_supabase {

Result<nlohmann::ordered_json> local_sb_cancel(SetupFlags& flags) {
    flags.cancel.store(true);
    return nlohmann::ordered_json(nullptr);
}

}  // namespace savrun::local_supabase
