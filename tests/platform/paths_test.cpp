#include "platform/paths.h"

#include <pwd.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "support/scoped_env.h"

namespace savrun::platform {
namespace {

namespace fs = std::filesystem;
using savrun::test::ScopedEnv;

fs::path database_home() {
    const passwd* entry = ::getpwuid(::getuid());
    return entry && entry->pw_dir ? fs::path(entry->pw_dir) : fs::path();
}

TEST(Paths, TheDataFolderFollowsAppDataThenHomeButNeverXdg) {
    ScopedEnv env;
    env.set("APPDATA", "/roaming").set("HOME", "/home/ana").set("XDG_CONFIG_HOME", "/xdg");
    EXPECT_EQ(app_data_dir("Savrun"), fs::path("/roaming/Savrun"));
    env.unset("APPDATA");
    EXPECT_EQ(app_data_dir("Savrun"), fs::path("/home/ana/.config/Savrun"));
    EXPECT_EQ(user_config_dir(), fs::path("/xdg"));
    env.set("XDG_CONFIG_HOME", "relative");
    EXPECT_EQ(user_config_dir(), fs::path("/home/ana/.config")) << "a relative XDG_CONFIG_HOME is ignored";
    env.unset("HOME");
    EXPECT_EQ(home_dir(), std::nullopt);
    EXPECT_EQ(app_data_dir("Savrun"), std::nullopt);
}

TEST(Paths, AnEmptyOrRelativeHomeIsTakenFromTheUserDatabase) {
    const auto expected = database_home();
    ASSERT_FALSE(expected.empty());
    ScopedEnv env;
    env.unset("XDG_CONFIG_HOME");
    for (const char* home : {"", "rel", "./x"}) {
        env.set("HOME", home);
        EXPECT_EQ(home_dir(), expected) << "HOME=" << home;
        EXPECT_EQ(user_config_dir(), expected / ".config") << "HOME=" << home;
    }
}

}  // namespace
}  // namespace savrun::platform
