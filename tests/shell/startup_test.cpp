/*
 * Checks the decisions taken at program start: the helper role chosen by the arguments, whether
 * the launch is an autostart, whether the main window is shown, and the window's configured
 * values. The first three run through tables of inputs and expected answers. In both argument
 * tests the first element is the program path and does not count as an option.
 */
#include "shell/startup.h"

#include <gtest/gtest.h>

#include "shell/app_config.h"
#include "shell/helper_roles.h"
#include "shell/setup_hook.h"

using namespace savrun::shell;

using Args = std::vector<std::string>;

// Only index 1 is compared, whole and case-sensitive. What follows it is not checked here:
// "--supervisor-arbol" without its operands still selects TreeSupervisor. An empty list gives
// None.
TEST(RoleSelection, OnlyTheExactFirstArgumentSelectsAHelperRole) {
    struct Case {
        Args args;
        HelperRole role;
    } cases[] = {
        {{"savrun", "--motor-voz"}, HelperRole::VoiceEngine},
        {{"savrun", "--motor-voz", "--autostart"}, HelperRole::VoiceEngine},
        {{"savrun", "--MOTOR-VOZ"}, HelperRole::None},
        {{"savrun", "--motor-vozx"}, HelperRole::None},
        {{"savrun", "--motor-voz "}, HelperRole::None},
        {{"savrun", "--autostart", "--motor-voz"}, HelperRole::None},
        {{"--motor-voz"}, HelperRole::None},
        {{"savrun", "--supervisor-arbol", "1", "/bin/true", "true"}, HelperRole::TreeSupervisor},
        {{"savrun", "--supervisor-arbol"}, HelperRole::TreeSupervisor},
        {{"savrun", "--tree-watcher", "1"}, HelperRole::TreeWatcher},
        {{"savrun", "--supervisor-arbolx"}, HelperRole::None},
        {{"savrun", "--autostart", "--supervisor-arbol"}, HelperRole::None},
        {{"savrun"}, HelperRole::None},
        {{}, HelperRole::None},
    };
    for (const auto& c : cases) EXPECT_EQ(helper_role_of(c.args), c.role) << ::testing::PrintToString(c.args);
}

// Unlike the role, this flag is found at any index from 1 on: index 3 in the "--motor-vozx" row
// counts, while index 0 in {"--autostart", "x"} does not.
TEST(RoleSelection, AutostartCountsAnywhereAfterTheProgramPath) {
    struct Case {
        Args args;
        bool autostart;
    } cases[] = {
        {{"savrun", "--autostart"}, true},
        {{"savrun", "x", "--autostart"}, true},
        {{"savrun", "--motor-vozx", "y", "--autostart"}, true},
        {{"savrun", "--autostartx"}, false},
        {{"savrun", "--AUTOSTART"}, false},
        {{"savrun", "-autostart"}, false},
        {{"--autostart"}, false},
        {{"--autostart", "x"}, false},
        {{}, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(launched_by_autostart(c.args), c.autostart) << ::testing::PrintToString(c.args);
}

// The rows agree with !autostart || restarted || !tray. Only {true, false, true} hides the window;
// with no tray there would be no icon to open it from.
TEST(SetupHook, MainWindowStaysHiddenOnlyForAnAutostartIntoTheTray) {
    struct Case {
        bool autostart, restarted, tray, shown;
    } cases[] = {
        {false, false, false, true}, {false, false, true, true}, {false, true, true, true},
        {true, false, true, false},  {true, true, true, true},   {true, false, false, true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(should_show_main_window(c.autostart, c.restarted, c.tray), c.shown)
            << c.autostart << c.restarted << c.tray;
}

TEST(AppConfig, MainWindowIsCreatedHidden) {
    auto config = build_context();
    // Has to stop the test on failure, since the lines below dereference the result.
    ASSERT_TRUE(config.has_value());
    EXPECT_EQ(config->main_window.spec.label, "main");
    EXPECT_EQ(config->main_window.spec.title, "Savrun");
    EXPECT_EQ(config->main_window.spec.width, 1280);
    EXPECT_EQ(config->main_window.spec.height, 820);
    EXPECT_EQ(config->main_window.spec.min_width, 1000);
    EXPECT_EQ(config->main_window.spec.min_height, 620);
    // Showing is left to the later decision; a window visible from creation would appear even for
    // an autostart into the tray.
    EXPECT_FALSE(config->main_window.visible_at_creation);
}
