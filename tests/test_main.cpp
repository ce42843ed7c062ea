// The entry point of every test binary: the helper roles first, as the
// application's own executable plays them (a process tree started without
// a control group runs under this binary as its supervisor), then the tests.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/process_info.h"
#include "platform/process_tree.h"
#include "shell/shell.h"

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv, argv + argc);
    if (auto code = savrun::shell::run_helper_role(args)) return *code;
    if (auto own = savrun::platform::own_executable_path()) savrun::platform::use_tree_supervisor(*own);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
