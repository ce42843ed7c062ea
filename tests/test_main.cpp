// The entry point of every test binary: the helper roles first, as the
// application's own executable plays them (a process tree started without
// a control group runs under this binary as its supervisor), then the tests.
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "platform/process_tree.h"
#include "shell/shell.h"

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv, argv + argc);
    if (auto code = savrun::shell::run_helper_role(args)) return *code;
    savrun::platform::use_own_executable_as_tree_supervisor();
    // SAVRUN_TEST_NO_TREE_GROUPS=1 runs a whole suite on the path of systems
    // that give no cgroup, as the kill tests' fallback rows do.
    if (const char* off = std::getenv("SAVRUN_TEST_NO_TREE_GROUPS"); off && std::string_view(off) == "1")
        savrun::platform::use_tree_groups(false);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
