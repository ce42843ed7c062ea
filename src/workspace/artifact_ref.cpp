/*
 * Checks the form of an id before it goes into a backend query, for project ids and for the row
 * ids taken from references alike.
 */
#include "workspace/artifact_ref.h"

#include <algorithm>

namespace savrun::workspace {

Result<void> require_project_id(std::string_view text) {
    const bool ok = text.size() == 36 && std::ranges::all_of(text, [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') || c == '-';
    });
    if (!ok)
        return std::unexpected(base::AppError(
            "WORKSPACE_ARTIFACT_NEEDS_UPDATE", "Actualiza Savrun: los artefactos privados requieren el ID del proyecto"));
    return {};
}

}  // namespace savrun::workspace
