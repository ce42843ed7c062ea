// What other subsystems may use of the code map: where a project's map lives,
// its safe reading and validation, the loaded model with its cache, the
// tool's lookup and installation, the build and status, the window's
// questions about the map, and the file mentions read from the map's call
// reports.
#pragma once

#include "graph/commands.h"
#include "graph/file_mentions.h"
#include "graph/graph_file.h"
#include "graph/graph_model.h"
#include "graph/queries.h"
#include "graph/tool_lookup.h"
