// What other subsystems may use of the meetings: their shared state, the
// voice engine's entry point, and the commands of meetings, their audio and
// the voice models.
#pragma once

#include "voz/engine/engine.h"
#include "voz/meetings_state.h"
#include "voz/meeting_audio.h"
#include "voz/meetings.h"
#include "voz/models.h"
