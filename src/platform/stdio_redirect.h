// Keeping standard output for one writer: a program whose protocol runs over
// its standard output moves that stream to a private descriptor and sends
// whatever else writes to descriptor 1 (libraries, stray prints) to standard
// error, so nothing foreign ever lands between its lines.
#pragma once

#include <expected>
#include <system_error>

#include "platform/unique_fd.h"

namespace savrun::platform {

// A new descriptor (closed on exec) for what standard output was; descriptor
// 1 then writes to standard error.
std::expected<UniqueFd, std::error_code> take_standard_output();

}  // namespace savrun::platform
