// Comparing secrets without giving their content away through timing.
#pragma once

#include <string_view>

namespace savrun::platform {

// True when both hold the same bytes. For equal lengths the time taken does
// not depend on where they differ; the length itself is not hidden.
bool equal_in_constant_time(std::string_view given, std::string_view expected);

}  // namespace savrun::platform
