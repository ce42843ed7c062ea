// The parts of voz/meetings.h that only the meetings' code and its tests use.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "voz/meetings.h"

namespace savrun::voz {

inline constexpr std::string_view kMeetingEvent = "juntas-evento";
// The longest wait for the engine to take an order line.
inline constexpr auto kOrderWriteLimit = std::chrono::seconds(5);

// "<seconds since 1970>-<8 lower-case hex digits>".
std::string new_session_id();

}  // namespace savrun::voz
