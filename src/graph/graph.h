// What other subsystems may use of the code map: where a project's map lives
// and its safe opening, the code map's process-wide state and commands (for
// the shell), the tool's lookup, and the file mentions read from the map's
// call reports.
#pragma once

#include "graph/commands.h"
#include "graph/file_mentions.h"
#include "graph/graph_file.h"
#include "graph/tool_lookup.h"
