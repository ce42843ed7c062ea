#include "local_supabase/shutdown_marks.h"

namespace savrun::local_supabase {

core::PidRegistry& local_sb_pids() {
    static core::PidRegistry registry;
    return registry;
}

SetupFlags& setup_flags() {
    static SetupFlags flags;
    return flags;
}

}  // namespace savrun::local_supabase
