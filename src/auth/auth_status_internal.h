// The parts of auth/auth_status.h that only the auth code and its tests use.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "auth/auth_status.h"

namespace savrun::auth {

// A refused access, the answer says nothing more: the refusal's reason (or
// "Acceso denegado") as detail.
AuthStatus refused_status(core::AgentKind agent, core::AgyAccess access);

// The human message inside a detail or an error text: what follows "] " when
// the text is an error text, else the text itself; cut at the params line
// either way.
std::string auth_detail_message(std::string_view text);

}  // namespace savrun::auth
