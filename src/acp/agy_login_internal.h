// The steps of Antigravity's sign-in through its server (acp/agy_login.h): its
// own and its tests', no other subsystem's.
#pragma once

#include "acp/agy_login.h"

namespace savrun::acp {

// Printed by the server before its sign-in link.
inline constexpr std::string_view kAgyLoginMarker = "Open the following link to authenticate the ACP server:";

// What a link must begin with: Google's account sign-in pages.
inline constexpr std::string_view kAgyLoginLinkPrefix = "https://accounts.google.com/";
inline constexpr std::string_view kAgyLoginStartText = "Inicia sesión con Google en tu navegador…";

// What becomes of a server line that is no protocol message.
struct AgyLoginLineHandler {
    std::function<void(std::string_view)> on_link;
    std::function<void(std::string_view)> on_output;
};

// A line with the marker gives its link (trimmed, when it is one of
// Google's) and nothing else; any other line is output.
void route_agy_login_line(const AgyLoginLineHandler& handler, std::string_view line);

}  // namespace savrun::acp
