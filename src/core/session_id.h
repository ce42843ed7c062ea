// The session ids agents hand back for resuming, as Savrun accepts them.
#pragma once

#include <string_view>

namespace savrun::core {

// At most 128 bytes of ASCII letters, digits, "-" and "_", not starting
// with "-" (so an id never reads as an option on a command line).
bool is_valid_session_id(std::string_view id);

}  // namespace savrun::core
