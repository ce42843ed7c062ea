#include "account/backend_check.h"

#include "account/active_backend.h"
#include "core/data_dir.h"

namespace savrun::account {

void register_backend_check() { core::set_local_backend_check(&active_backend_is_local); }

}  // namespace savrun::account
