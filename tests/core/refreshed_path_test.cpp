#include "core/refreshed_path.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;
using namespace savrun::core;
using savrun::platform::EnvironmentFiles;
using savrun::testing::ScopedEnv;
using savrun::testing::TempDir;
using savrun::testing::write_file;

namespace {

// Leaves only the variables a test names among those the known tool folders
// read.
ScopedEnv& without_tool_folder_variables(ScopedEnv& env) {
    for (const char* name : {"USERPROFILE", "HOME", "LOCALAPPDATA", "APPDATA"}) env.unset(name);
    return env;
}

}  // namespace

TEST(ExpandEnvRefs, ReplacesDefinedReferencesAndKeepsTheRest) {
    ScopedEnv env;
    env.set("SAVRUN_T_HOME", "/home/ana").unset("SAVRUN_T_UNDEFINED");
    struct Case {
        const char* raw;
        const char* expanded;
    } cases[] = {
        {"$SAVRUN_T_HOME/bin", "/home/ana/bin"},
        {"${SAVRUN_T_HOME}/bin", "/home/ana/bin"},
        {"/a/${SAVRUN_T_HOME}x", "/a//home/anax"},
        {"$SAVRUN_T_UNDEFINED/bin", "$SAVRUN_T_UNDEFINED/bin"},
        {"${SAVRUN_T_UNDEFINED}/bin", "${SAVRUN_T_UNDEFINED}/bin"},
        {"/opt/$", "/opt/$"},
        {"/opt/$$", "/opt/$$"},
        {"/opt/$1", "/opt/$1"},
        {"${SAVRUN_T_HOME", "${SAVRUN_T_HOME"},
        {"${}", "${}"},
        {"${SAVRUN T}", "${SAVRUN T}"},
        {"/plain", "/plain"},
    };
    for (const auto& c : cases) EXPECT_EQ(expand_env_refs(c.raw), c.expanded) << c.raw;
}

TEST(EnvFilePathEntries, TakesEveryPathLineQuotedOrNot) {
    TempDir dir;
    ScopedEnv env;
    env.set("SAVRUN_T_HOME", "/home/ana");
    auto file = write_file(dir / "10-path.conf",
                           "# PATH=/commented\n"
                           "LANG=es_MX.UTF-8\n"
                           "PATHX=/not-path\n"
                           "PATH=\"/opt/a:$SAVRUN_T_HOME/bin::/opt/b:\"\n"
                           "  PATH='/single'  \r\n"
                           "PATH=/bare\n");
    EXPECT_EQ(env_file_path_entries(file),
              (std::vector<std::string>{"/opt/a", "/home/ana/bin", "/opt/b", "/single", "/bare"}));
}

TEST(EnvFilePathEntries, MissingOrUnparsableSourceGivesNothing) {
    TempDir dir;
    EXPECT_TRUE(env_file_path_entries(dir / "missing.conf").empty());
    EXPECT_TRUE(env_file_path_entries(dir.path()).empty());
    auto open_quote = write_file(dir / "bad.conf", "PATH=/fine\nPATH=\"/left/open\n");
    EXPECT_TRUE(env_file_path_entries(open_quote).empty());
}

TEST(BuildRefreshedPath, KeepsFirstOfDuplicatesAndDropsEmptyAndRelativeEntries) {
    TempDir dir;
    ScopedEnv env;
    without_tool_folder_variables(env).set("HOME", "/home/ana").set("APPDATA", "/home/ana/ad");
    store_refreshed_path("/usr/bin::relative/bin:/usr/bin:./x:/opt/x:");
    EnvironmentFiles sources;
    sources.user = {write_file(dir / "a.conf", "PATH=/u1:/usr/bin:rel"), write_file(dir / "b.conf", "PATH=/u2")};
    sources.machine = write_file(dir / "environment", "PATH=\"/m1:/opt/x:/home/ana/.local/bin\"\n");
    EXPECT_EQ(build_refreshed_path(sources), "/usr/bin:/opt/x:/u1:/u2:/m1:/home/ana/.local/bin:/home/ana/ad/npm");
}

TEST(BuildRefreshedPath, ComparesEntriesExactly) {
    ScopedEnv env;
    without_tool_folder_variables(env);
    store_refreshed_path("/Opt/Tools:/opt/tools:/opt/tools/:/opt/tools");
    EXPECT_EQ(build_refreshed_path(EnvironmentFiles{}), "/Opt/Tools:/opt/tools:/opt/tools/");
}

TEST(BuildRefreshedPath, DropsAnEntryThatCannotBeWrittenIntoPath) {
    TempDir dir;
    ScopedEnv env;
    without_tool_folder_variables(env).set("SAVRUN_T_LIST", "/a:/b");
    store_refreshed_path("/usr/bin");
    EnvironmentFiles sources;
    sources.machine = write_file(dir / "environment", "PATH=${SAVRUN_T_LIST}:/m\n");
    EXPECT_EQ(build_refreshed_path(sources), "/usr/bin:/m");
}

TEST(BuildRefreshedPath, FailingSourcesStillGiveCurrentEntriesAndToolFolders) {
    TempDir dir;
    ScopedEnv env;
    without_tool_folder_variables(env)
        .set("USERPROFILE", "/profile")
        .set("HOME", "/home/ana")
        .set("LOCALAPPDATA", "/lad");
    store_refreshed_path("/usr/bin");
    EnvironmentFiles sources;
    sources.user = {dir / "missing.conf", write_file(dir / "bad.conf", "PATH='/x\n")};
    sources.machine = dir / "no-environment";
    EXPECT_EQ(build_refreshed_path(sources),
              "/usr/bin:/profile/.local/bin:/lad/Microsoft/WinGet/Links:/lad/agy/bin:/lad/Programs/Ollama");
}

TEST(BuildRefreshedPath, NothingUsableGivesNoValue) {
    ScopedEnv env;
    without_tool_folder_variables(env).set("HOME", "relative-home");
    store_refreshed_path("::rel");
    EXPECT_EQ(build_refreshed_path(EnvironmentFiles{}), std::nullopt);
}

TEST(RefreshedPath, StoredValueWinsOverTheProcessPath) {
    ScopedEnv env;
    env.set("PATH", "/process/bin");
    store_refreshed_path("/stored/bin");
    EXPECT_EQ(refreshed_path(), "/stored/bin");
}

class FindInPath : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* d : {"d1", "d2", "d3"}) fs::create_directories(dir / d);
        fs::create_directories(dir / "d1" / "tool");                      // a folder with the name
        write_file(dir / "d1" / "plain", "data", 0644);                    // not executable
        write_file(dir / "d2" / "tool", "#!/bin/sh\n", 0755);
        write_file(dir / "d2" / "plain", "#!/bin/sh\n", 0755);
        write_file(dir / "d3" / "tool", "#!/bin/sh\n", 0755);
        fs::create_symlink(dir / "d2" / "tool", dir / "d3" / "linked");
        write_file(dir / "tool", "#!/bin/sh\n", 0755);                    // in the working folder
        fs::create_directories(dir / "rel");
        write_file(dir / "rel" / "local", "#!/bin/sh\n", 0755);
        store_refreshed_path("rel:" + (dir / "d1").string() + "::" + (dir / "d2").string() + ":" +
                             (dir / "d3").string());
        ASSERT_EQ(::chdir(dir.path().c_str()), 0);
    }
    void TearDown() override { (void)::chdir("/"); }
    TempDir dir;
};

TEST_F(FindInPath, ReturnsTheFirstRegularExecutableFile) {
    EXPECT_EQ(find_in_path("tool"), dir / "d2" / "tool");
    EXPECT_EQ(find_in_path("plain"), dir / "d2" / "plain");
    EXPECT_EQ(find_in_path("linked"), dir / "d3" / "linked");
}

TEST_F(FindInPath, NeverLooksInTheWorkingFolderOrOutsideThePath) {
    EXPECT_EQ(find_in_path("local"), std::nullopt);      // only under the relative entry "rel"
    EXPECT_EQ(find_in_path("rel/local"), std::nullopt);  // a name with a separator
    EXPECT_EQ(find_in_path("../d2/tool"), std::nullopt);
    EXPECT_EQ(find_in_path(""), std::nullopt);
    EXPECT_EQ(find_in_path("missing"), std::nullopt);
}
