// Tests state failures by their wire text, the text a caller of the command
// sees: `EXPECT_EQ(result.error(), "[CODE] mensaje")`. The program itself
// never compares error texts; it decides by code.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"
#include "support/error_text.h"

namespace savrun::base {

inline bool operator==(const AppError& error, std::string_view text) { return error.into_string() == text; }
inline bool operator==(const AppError& error, const std::string& text) { return error.into_string() == text; }
inline bool operator==(const AppError& error, const char* text) { return error.into_string() == text; }

}  // namespace savrun::base
