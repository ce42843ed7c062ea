// The face of skills: what other subsystems may use of the skill folders
// (where they live, their files within the limits, a skill as a listing
// shows it). The shell composes the rest: the skill and organization
// commands (commands.h, org_commands.h), the proposal and draft records
// (records/) and the Dornell reader and export (dornell/).
#pragma once

#include "skills/skill_store.h"
