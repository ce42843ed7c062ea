// What other subsystems may use of the local backend: the registry of its
// processes and the flags of its set-up, which the shutdown closes.
#pragma once

#include "local_supabase/shutdown_marks.h"
