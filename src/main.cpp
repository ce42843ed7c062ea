// The savrun executable: the desktop application, or one of its helper
// roles (the voice engine, a process tree's supervisor).
#include <string>
#include <vector>

#include "shell/shell.h"

#if defined(__SANITIZE_ADDRESS__)
// Sanitized builds (scripts/sanitize.sh): the GUI libraries keep their
// allocations until exit, so leaks are not reported, also when the program
// is started with an environment of its own that names no ASAN_OPTIONS.
extern "C" const char* __asan_default_options() { return "detect_leaks=0"; }
#endif

int main(int argc, char** argv) {
    std::vector<std::string> args(argv, argv + argc);
    if (auto code = savrun::shell::run_helper_role(args)) return *code;
    return savrun::shell::run_app();
}
