#include "local_supabase/commands.h"

#include "local_supabase/shutdown_marks.h"

namespace savrun::local_supabase {

TextResult<nlohmann::ordered_json> local_sb_cancel() {
    setup_flags().cancel.store(true);
    return nlohmann::ordered_json(nullptr);
}

}  // namespace savrun::local_supabase
