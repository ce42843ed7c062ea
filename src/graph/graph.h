// What other subsystems may use of the code map: where a project's map lives,
// its safe reading and validation, and the file mentions read from the map's
// call reports.
#pragma once

#include "graph/file_mentions.h"
#include "graph/graph_file.h"
