#include "core/data_dir.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;
using namespace savrun::core;
using savrun::testing::ScopedEnv;
using savrun::testing::TempDir;

namespace {

mode_t mode_of(const fs::path& p) {
    struct stat st {};
    ::stat(p.c_str(), &st);
    return st.st_mode & 07777;
}

}  // namespace

TEST(DataDir, AppDataFirstThenHomeConfig) {
    ScopedEnv env;
    env.set("APPDATA", "/roaming").set("HOME", "/home/ana");
    EXPECT_EQ(data_dir(), fs::path("/roaming/Savrun"));
    EXPECT_EQ(env_file_path(), fs::path("/roaming/Savrun/.env"));
    env.unset("APPDATA");
    EXPECT_EQ(data_dir(), fs::path("/home/ana/.config/Savrun"));
    EXPECT_EQ(tools_bin_dir(), fs::path("/home/ana/.config/Savrun/tools/bin"));
    env.unset("HOME");
    EXPECT_EQ(data_dir(), std::nullopt);
    EXPECT_EQ(scoped_data_dir(), std::nullopt);
    EXPECT_EQ(ui_state_path().error(), "No hay almacenamiento local disponible");
}

// The backend choice is read once per process; this test is the first to ask.
TEST(DataDir, LocalBackendScopeIsTheLocalSubFolder) {
    TempDir dir;
    ScopedEnv env;
    env.set("APPDATA", dir.path().string());
    savrun::testing::write_file(dir / "Savrun" / "backend.json", R"({"mode":"local","url":"http://127.0.0.1:54321","publishableKey":"k"})");
    EXPECT_EQ(scoped_data_dir(), dir / "Savrun" / "local");
    EXPECT_EQ(ui_state_path(), dir / "Savrun" / "ui-state.json");
}

TEST(DataDir, EnsurePrivateDirCreatesAndTightens) {
    TempDir dir;
    auto fresh = dir / "a" / "Savrun";
    EXPECT_FALSE(ensure_private_dir(fresh));
    EXPECT_EQ(mode_of(fresh), 0700u);

    auto open = dir / "open";
    fs::create_directories(open);
    ::chmod(open.c_str(), 0755);
    EXPECT_FALSE(ensure_private_dir(open));
    EXPECT_EQ(mode_of(open), 0700u);

    auto file = savrun::testing::write_file(dir / "file", "x");
    EXPECT_TRUE(ensure_private_dir(file / "sub"));
}
