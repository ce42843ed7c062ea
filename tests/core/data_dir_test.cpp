#include "core/data_dir.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>

#include <gtest/gtest.h>

#include "core/atomic_write.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "support/error_text.h"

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
    EXPECT_EQ(ui_state_path().error().into_string(), "No hay almacenamiento local disponible");
}

// An empty or relative HOME would put the data folder (and the
// single-instance lock) under the working folder.
TEST(DataDir, EmptyOrRelativeHomeTakesTheHomeFolderOfTheUserDatabase) {
    const passwd* entry = ::getpwuid(::getuid());
    ASSERT_TRUE(entry && entry->pw_dir && entry->pw_dir[0] == '/');
    const fs::path expected = fs::path(entry->pw_dir) / ".config" / "Savrun";
    ScopedEnv env;
    env.unset("APPDATA");
    for (const char* home : {"", "relative/home", "."}) {
        env.set("HOME", home);
        EXPECT_EQ(data_dir(), expected) << "HOME=" << home;
    }
    env.set("HOME", "/home/ana").set("APPDATA", "");
    EXPECT_EQ(data_dir(), fs::path("Savrun")) << "APPDATA stays the override it is, as given";
}

// The scope follows the check the start-up hands over; the check is this
// test's own, so what earlier tests of the process loaded does not matter.
TEST(DataDir, LocalBackendScopeIsTheLocalSubFolder) {
    TempDir dir;
    ScopedEnv env;
    env.set("APPDATA", dir.path().string());
    const auto previous = set_local_backend_check(+[] { return true; });
    EXPECT_EQ(scoped_data_dir(), dir / "Savrun" / "local");
    EXPECT_EQ(ui_state_path(), dir / "Savrun" / "ui-state.json");
    set_local_backend_check(+[] { return false; });
    EXPECT_EQ(scoped_data_dir(), dir / "Savrun");
    set_local_backend_check(previous);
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

TEST(DataDir, ALinkInPlaceOfAFolderIsNeverFollowed) {
    TempDir dir;
    auto elsewhere = dir / "elsewhere";
    fs::create_directories(elsewhere);
    ::chmod(elsewhere.c_str(), 0755);
    fs::create_directory_symlink(elsewhere, dir / "linked");
    EXPECT_EQ(create_private_dir(dir / "linked"), std::errc::too_many_symbolic_link_levels);
    EXPECT_EQ(ensure_private_dir(dir / "linked"), std::errc::too_many_symbolic_link_levels);
    EXPECT_EQ(mode_of(elsewhere), 0755u) << "the link's target is never narrowed";
}

// The start-up check of the data folder says what is wrong and where.
TEST(DataDir, PrepareRefusesALinkedOrPlainDataFolderWithAClearText) {
    TempDir dir;
    auto elsewhere = dir / "elsewhere";
    fs::create_directories(elsewhere);
    ::chmod(elsewhere.c_str(), 0755);
    struct Case {
        const char* what;
        std::function<fs::path()> make;  // the data folder, damaged
        std::function<fs::path(const fs::path&)> culprit;
        const char* problem;
    };
    const Case cases[] = {
        {"data folder is a link",
         [&] {
             fs::create_directory_symlink(elsewhere, dir / "a");
             return dir / "a";
         },
         [](const fs::path& data) { return data; }, " es un enlace simbólico; Savrun no sigue enlaces en su carpeta de datos"},
        {"data folder is a file", [&] { return savrun::testing::write_file(dir / "b", "x"); },
         [](const fs::path& data) { return data; }, " no es una carpeta; Savrun necesita ahí una carpeta para sus datos"},
        {"a known sub-folder is a link",
         [&] {
             fs::create_directories(dir / "c");
             fs::create_directory_symlink(elsewhere, dir / "c" / "perfiles");
             return dir / "c";
         },
         [](const fs::path& data) { return data / "perfiles"; },
         " es un enlace simbólico; Savrun no sigue enlaces en su carpeta de datos"},
        {"the local scope's profiles are a link",
         [&] {
             fs::create_directories(dir / "d" / "local");
             fs::create_directory_symlink(elsewhere, dir / "d" / "local" / "perfiles");
             return dir / "d";
         },
         [](const fs::path& data) { return data / "local" / "perfiles"; },
         " es un enlace simbólico; Savrun no sigue enlaces en su carpeta de datos"},
    };
    for (const auto& c : cases) {
        const auto data = c.make();
        auto prepared = prepare_data_dir(data);
        ASSERT_FALSE(prepared) << c.what;
        EXPECT_TRUE(prepared.error().is_plain()) << c.what;
        EXPECT_EQ(prepared.error().message(), c.culprit(data).string() + c.problem) << c.what;
    }
    EXPECT_EQ(mode_of(elsewhere), 0755u) << "no link's target is narrowed";

    auto fresh = dir / "fresh" / "Savrun";
    ASSERT_TRUE(prepare_data_dir(fresh));
    EXPECT_EQ(mode_of(fresh), 0700u);
}

// A write killed between creating its temporary file and the rename leaves
// the temporary behind; the next start removes it.
TEST(DataDir, StaleTemporariesOfAtomicWritesAreRemovedAtStart) {
    TempDir dir;
    const auto data = dir / "Savrun";
    const auto account = data / "local" / "perfiles" / "6f1c2a3b-4d5e-4f60-8a9b-0c1d2e3f4a5b";
    fs::create_directories(account);
    fs::create_directories(data / "agy-acp");
    fs::create_directories(data / "chats");
    const std::string hex(32, 'a');
    const std::string own = ".perfiles-" + hex + ".tmp";
    const auto started = std::chrono::system_clock::now();
    const auto long_ago = fs::file_time_type::clock::now() - std::chrono::hours(1);
    auto place = [&](const fs::path& file, bool old) {
        savrun::testing::write_file(file, "partial");
        if (old) fs::last_write_time(file, long_ago);
        return file;
    };
    const std::vector<fs::path> removed = {place(data / own, true), place(account / own, true),
                                           place(data / "agy-acp" / own, true), place(data / "local" / own, true)};
    const std::vector<fs::path> kept = {
        place(data / (".perfiles-" + hex + ".tmp.keep"), true),      // not the pattern
        place(data / (".perfiles-" + std::string(31, 'a') + ".tmp"), true),
        place(data / (".perfiles-" + std::string(32, 'A') + ".tmp"), true),
        place(data / "ui-state.json", true),                          // a record
        place(data / "chats" / own, true),                            // no atomic write goes there
        place(data / (".perfiles-" + std::string(32, 'b') + ".tmp"), false),  // a write under way
    };
    fs::create_directories(data / (".perfiles-" + std::string(32, 'c') + ".tmp"));  // a folder
    EXPECT_EQ(remove_stale_temporaries(data, started), removed.size());
    for (const auto& file : removed) EXPECT_FALSE(fs::exists(file)) << file;
    for (const auto& file : kept) EXPECT_TRUE(fs::exists(file)) << file;
    EXPECT_TRUE(fs::is_directory(data / (".perfiles-" + std::string(32, 'c') + ".tmp")));
    EXPECT_EQ(remove_stale_temporaries(dir / "missing", started), 0u);
}
