// The roles the executable plays besides its own, chosen by the argument
// right after the program path, exactly: "--motor-voz" makes the process
// the voice engine, "--supervisor-arbol" the supervisor of one process tree
// (platform/process_tree.h), which the application starts itself.
#pragma once

#include <span>
#include <string>

namespace savrun::shell {

enum class HelperRole { None, VoiceEngine, TreeSupervisor, TreeWatcher };
HelperRole helper_role_of(std::span<const std::string> args);

}  // namespace savrun::shell
