// The application's own environment, read whole: for the few children that
// inherit more than the short list of core/child_env.h.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace savrun::platform {

// Every "NAME=value" entry of the process environment at this moment, split
// at its first "=", in the system's order. Entries without "=" are skipped.
std::vector<std::pair<std::string, std::string>> environment_entries();

}  // namespace savrun::platform
