// The meetings' commands of the front end, as rows of the shell's table;
// their bodies are the meetings', the models' and the saved audio's.
#pragma once

#include "core/command_row.h"

namespace savrun::voz {

// The rows of this subsystem's commands, for the shell's table.
core::rows::CommandRows command_rows(const core::rows::StateRegistry& states);

}  // namespace savrun::voz
