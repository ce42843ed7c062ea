// What other subsystems may use of the meetings: their shared state and the
// voice engine's entry point.
#pragma once

#include "voz/engine.h"
#include "voz/juntas.h"
