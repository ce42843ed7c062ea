// Hands core the check of whether the local backend is in use, which picks
// the account scope of the data folder: registered once at start-up.
#pragma once

namespace savrun::account {

void register_backend_check();

}  // namespace savrun::account
