// The backend selection in force for this run: loaded once, kept until exit.
#pragma once

namespace savrun::account {

// True while the local backend is the one in use.
bool active_backend_is_local();

}  // namespace savrun::account
