// What other subsystems may use of the code map: the file mentions read from
// the map's call reports.
#pragma once

#include "graph/file_mentions.h"
