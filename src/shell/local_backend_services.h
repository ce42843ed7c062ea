// The local backend's state object with the account services it uses,
// built once at start-up around the registry and flags the shutdown holds.
#pragma once

#include <memory>

#include "local_supabase/local_backend.h"

namespace savrun::shell {

std::shared_ptr<local_supabase::LocalBackend> local_backend(std::shared_ptr<local_supabase::LocalSbPids> pids,
                                                            std::shared_ptr<local_supabase::SetupFlags> setup);

}  // namespace savrun::shell
