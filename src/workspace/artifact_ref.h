// Private results ("resultados privados") are rows of the backend's
// savrun_artifacts, named by "savrun-artifact:" and the row's id.
#pragma once

#include <string_view>

#include "base/error.h"

namespace savrun::workspace {

inline constexpr std::string_view kArtifactRefPrefix = "savrun-artifact:";

// 36 bytes, each an ASCII hexadecimal digit (either case) or "-"; where the
// dashes stand is not checked. Else WORKSPACE_ARTIFACT_NEEDS_UPDATE.
Result<void> require_project_id(std::string_view text);

}  // namespace savrun::workspace
