// The savrun executable: the desktop application, or one of its helper
// roles (the voice engine, a process tree's supervisor).
#include <string>
#include <vector>

#include "shell/startup.h"

int main(int argc, char** argv) {
    std::vector<std::string> args(argv, argv + argc);
    if (auto code = savrun::shell::run_helper_role(args)) return *code;
    return savrun::shell::run_app();
}
