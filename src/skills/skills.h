// The face of skills: what other subsystems may use of the skill folders
// (where they live, their manifest, their files within the limits, a skill
// as a listing shows it). The commands of the front end are in commands.h,
// which only the shell includes.
#pragma once

#include "skills/skill_store.h"
