#include "setup/agent_builds.h"
#include "setup/agent_builds_internal.h"

#include <gtest/gtest.h>

#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;
using namespace savrun::setup;
using savrun::core::AgentKind;
using savrun::testing::ScopedEnv;
using savrun::testing::TempDir;
using savrun::testing::write_file;

TEST(InstalledExe, NeedsTheMarkerAndTheProgramAsRegularFiles) {
    TempDir dir;
    auto folder = dir / "1.0";
    fs::create_directories(folder);
    EXPECT_EQ(installed_exe(folder, "tool"), std::nullopt);
    write_file(folder / "tool", "bin", 0755);
    EXPECT_EQ(installed_exe(folder, "tool"), std::nullopt);  // no marker: an interrupted install
    fs::create_directories(folder / ".completo");
    EXPECT_EQ(installed_exe(folder, "tool"), std::nullopt);  // a folder is no marker
    fs::remove(folder / ".completo");
    write_file(dir / "marker", "1.0\n");
    fs::create_symlink(dir / "marker", folder / ".completo");  // links are followed
    EXPECT_EQ(installed_exe(folder, "tool"), folder / "tool");
    EXPECT_EQ(installed_exe(folder, "other"), std::nullopt);
    fs::create_directories(folder / "sub");
    EXPECT_EQ(installed_exe(folder, "sub"), std::nullopt);
}

TEST(AcpAgentExe, AsksForTheBuildOfThisPlatform) {
    TempDir dir;
    ScopedEnv env;
    env.set("APPDATA", dir.path().string());
    const savrun::core::AgentBuild builds[] = {
        {"windows", "x86_64", "tool.exe"},
        {"linux", "aarch64", "tool-arm"},
        {"linux", "x86_64", "tool"},
        {"linux", "x86_64", "second"},
    };
    const savrun::core::ApiProvider providers[] = {{"p", "K", "N", std::nullopt, std::nullopt}};
    savrun::core::ProviderSpec spec{AgentKind::Vibe, "vibe", "Vibe", savrun::core::BuildLaunch{"2.0", builds},
                                   providers};
    auto folder = dir / "Savrun" / "acp-agentes" / "vibe" / "2.0";
    EXPECT_EQ(acp_agent_dir(spec), folder);
    EXPECT_EQ(acp_agent_exe(spec), std::nullopt);
    write_file(folder / "tool", "bin", 0755);
    write_file(folder / "tool.exe", "bin", 0755);
    write_file(folder / ".completo", "2.0\n");
    EXPECT_EQ(acp_agent_exe(spec), folder / "tool");

    savrun::core::ProviderSpec npm{AgentKind::Qwen, "qwen", "Qwen", savrun::core::NpmLaunch{"pkg", "1", {}}, providers};
    EXPECT_EQ(acp_agent_exe(npm), std::nullopt);

    env.unset("APPDATA").unset("HOME");
    EXPECT_EQ(acp_agent_exe(spec), std::nullopt);
}

TEST(AcpAgentExe, TheCatalogueHasNoBuildForThisPlatformYet) {
    TempDir dir;
    ScopedEnv env;
    env.set("APPDATA", dir.path().string());
    for (auto kind : {AgentKind::Vibe, AgentKind::Opencode}) {
        const auto& spec = *savrun::core::provider_spec(kind);
        auto folder = *acp_agent_dir(spec);
        for (const auto& build : spec.build_launch()->builds) write_file(folder / std::string(build.exe), "x", 0755);
        write_file(folder / ".completo", "x\n");
        EXPECT_EQ(acp_agent_exe(spec), std::nullopt) << spec.id;
    }
}

TEST(PlatformBuildRow, AGivenRowServesUntilTakenBack) {
    const auto& opencode = *savrun::core::provider_spec(AgentKind::Opencode);
    EXPECT_EQ(platform_build(opencode), nullptr);  // the published table has no row for this system
    set_platform_build_row(AgentKind::Opencode, savrun::core::AgentBuild{"linux", "x86_64", "opencode"});
    ASSERT_NE(platform_build(opencode), nullptr);
    EXPECT_EQ(platform_build(opencode)->exe, "opencode");
    EXPECT_EQ(platform_build(*savrun::core::provider_spec(AgentKind::Vibe)), nullptr);
    set_platform_build_row(AgentKind::Opencode, std::nullopt);
    EXPECT_EQ(platform_build(opencode), nullptr);
}
