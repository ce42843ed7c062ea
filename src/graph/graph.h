// What other subsystems may use of the code map: where a project's map lives
// and its safe opening, the tool's lookup, and the file mentions read from
// the map's call reports. The code map's process-wide state and commands are
// the shell's, through graph/commands.h.
#pragma once

#include "graph/file_mentions.h"
#include "graph/graph_file.h"
#include "graph/tool_lookup.h"
