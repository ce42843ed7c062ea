// The voice engine's role, chosen before anything of the application starts;
// shared by savrun and savrun-bridge.
#include "shell/shell.h"

namespace savrun::shell {

bool selects_voice_engine(std::span<const std::string> args) { return args.size() > 1 && args[1] == "--motor-voz"; }

}  // namespace savrun::shell
