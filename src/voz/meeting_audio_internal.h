// The parts of voz/meeting_audio.h that only the meetings' code and its
// tests use.
#pragma once

#include <string_view>

#include "voz/meeting_audio.h"

namespace savrun::voz {

// A session id's shape: 1 to 12 ASCII digits, "-", 8 hexadecimal digits.
bool is_session_name(std::string_view name);

}  // namespace savrun::voz
