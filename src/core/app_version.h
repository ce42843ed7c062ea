// The application's version, where the floors below the shell need it too
// (the ACP client names itself with it).
#pragma once

#include <string_view>

namespace savrun::core {

inline constexpr std::string_view kAppVersion = "0.49.0";

}  // namespace savrun::core
