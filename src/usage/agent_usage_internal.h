// The steps of `agent_usage` (usage/agent_usage.h): its own and its tests',
// no other subsystem's.
#pragma once

#include <string_view>

#include "usage/agent_usage.h"

namespace savrun::usage {

// The notice for Antigravity outside its ACP server.
inline constexpr const char* kAgyQuotaUnsafeNotice =
    "La cuota automática de Antigravity no está disponible de forma segura: la consulta podría iniciar "
    "autenticación. Savrun no la ejecuta. El saldo y el reinicio son desconocidos; esto no indica cuota agotada ni "
    "sesión vencida.";

// Whether an error text shows that the agent's saved sign-in has expired.
bool shows_expired_login(std::string_view error_text);

}  // namespace savrun::usage
