// Decoding of percent-encoded text (URL paths and query values).
#pragma once

#include <string>
#include <string_view>

namespace savrun::core {

// "%41" becomes "A"; a "%" not followed by two hex digits stays as it is.
// With `plus_as_space`, "+" becomes a blank (query values).
std::string percent_decode(std::string_view text, bool plus_as_space = false);

}  // namespace savrun::core
