// What other subsystems may use of the meetings: their shared state and
// the voice engine's entry point. The commands of meetings, their audio and
// the voice models are the meetings' own rows (voz/commands.h).
#pragma once

#include "voz/engine/engine.h"
#include "voz/meetings_state.h"
