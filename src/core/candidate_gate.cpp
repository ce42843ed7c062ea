#include "core/candidate_gate.h"

#include <fmt/format.h>

namespace savrun::core {

Result<void> provider_pending_gate(AgentKind kind) {
    if (!is_candidate(kind)) return {};
    return std::unexpected(base::AppError(
        "AGENTS_PROVIDER_PENDING",
        fmt::format("{} bloqueado: faltan pruebas de ACL, aislamiento de credenciales y permisos del CLI en Windows. "
                    "Todavía no se puede usar en Savrun.",
                    agent_display_name(kind))));
}

}  // namespace savrun::core
