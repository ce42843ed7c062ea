// A start on a pseudo-terminal fails before its program does when the
// terminal itself cannot be opened: that failure carries this category (its
// value is the system's error number, its message the system's text), so
// that the caller can tell it from a program that would not start.
#pragma once

#include <system_error>

namespace savrun::platform {

const std::error_category& terminal_open_category();

}  // namespace savrun::platform
