// The face of skills: what other subsystems may use of the skill folders
// (where they live, their manifest, their files within the limits, a skill
// as a listing shows it), and Dornell project folders (read, and written by
// the export through its session). The skill commands of the front end are
// in commands.h, which only the shell includes.
#pragma once

#include "skills/dornell_export.h"
#include "skills/dornell_project.h"
#include "skills/records.h"
#include "skills/skill_store.h"
