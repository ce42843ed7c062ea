// save_markdown: a markdown document written to a file the user picks in
// the host's save chooser.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "shell/host_chooser.h"

namespace savrun::shell {

// The chosen file's path, or null when the choice was cancelled (nothing is
// written then). The size is checked before any chooser shows; the
// suggested name is the document's safe file name; the chosen file is
// created or rewritten whole. Waits for the user: not on the main thread.
Result<nlohmann::ordered_json> save_markdown(const HostChooser& chooser, const std::string& name,
                                             const std::string& content);

}  // namespace savrun::shell
