#include "acp/agy_acp.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include "acp/agy_acp_internal.h"
#include "agy_build.h"
#include "support/run_process.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "support/temp_home.h"
#include "support/error_text.h"

namespace fs = std::filesystem;
using namespace savrun::acp;
using savrun::testing::ScopedEnv;
using savrun::testing::TempDir;
using savrun::testing::write_file;
using savrun::acp::testing::test_agy_build;

namespace {

constexpr const char* kUser = "0F8FAD5B-D9CB-469F-A165-70867728950E";

class AgyAcp : public ::testing::Test {
protected:
    void SetUp() override { env.set("APPDATA", dir.path().string()); }
    fs::path agy() const { return dir / "Savrun" / "agy-acp"; }
    TempDir dir;
    ScopedEnv env;
};

void sized_file(const fs::path& file, std::uint64_t size) {
    write_file(file, "");
    fs::resize_file(file, size);  // sparse: no real space used
}

}  // namespace

TEST_F(AgyAcp, FolderNeedsTheDataFolder) {
    EXPECT_EQ(agy_acp_dir(), agy());
    env.unset("APPDATA").unset("HOME");
    EXPECT_EQ(agy_acp_dir().error().into_string(), "[AGY_ACP_DATA_DIR_MISSING] No hay carpeta de datos disponible");
    EXPECT_FALSE(agy_acp_enabled());
    EXPECT_FALSE(agy_acp_token_present(kUser));
}

TEST_F(AgyAcp, EnabledOnlyByARegularFlagFile) {
    EXPECT_FALSE(agy_acp_enabled());
    fs::create_directories(agy() / "activo");
    EXPECT_FALSE(agy_acp_enabled());
    fs::remove(agy() / "activo");
    write_file(dir / "elsewhere", "1\n");
    fs::create_symlink(dir / "elsewhere", agy() / "activo");
    EXPECT_FALSE(agy_acp_enabled());
    fs::remove(agy() / "activo");
    write_file(agy() / "activo", "1\n");
    EXPECT_TRUE(agy_acp_enabled());
}

TEST_F(AgyAcp, TokenPresentWhenLargerThanSixteenBytes) {
    auto token = agy() / "perfiles" / "0f8fad5b-d9cb-469f-a165-70867728950e" / "antigravity-acp" / "acp_token.json";
    EXPECT_EQ(agy_acp_profile_dir(kUser), token.parent_path().parent_path());
    EXPECT_FALSE(agy_acp_token_present(kUser));
    write_file(token, std::string(16, 'x'));
    EXPECT_FALSE(agy_acp_token_present(kUser));
    write_file(token, std::string(17, 'x'));
    EXPECT_TRUE(agy_acp_token_present(kUser));
    EXPECT_FALSE(agy_acp_token_present("not-a-uuid"));
    EXPECT_EQ(agy_acp_profile_dir("../x").error().into_string(),
              "[AGY_ACP_PROFILE_IDENTITY_INVALID] Identidad inválida para el perfil de Antigravity");
    fs::remove(token);
    fs::create_directories(token);  // a folder is never the token, whatever size it reports
    EXPECT_FALSE(agy_acp_token_present(kUser));
}

TEST_F(AgyAcp, ServerReadyNeedsBothProgramsAtTheirSizesAndTheMarker) {
    AgyServerBuild build{.version = "9.9.9", .server_exe = "server", .server_size = 1000, .harness_exe = "harness",
                         .harness_size = 2000};
    auto folder = agy() / "servidor" / "9.9.9";
    EXPECT_EQ(acp_server_ready(build), std::nullopt);
    sized_file(folder / "server", 1000);
    sized_file(folder / "harness", 2000);
    EXPECT_EQ(acp_server_ready(build), std::nullopt);  // no marker yet
    write_file(folder / ".completo", "9.9.9\nabc\n");
    EXPECT_EQ(acp_server_ready(build), folder / "server");
    sized_file(folder / "harness", 1999);
    EXPECT_EQ(acp_server_ready(build), std::nullopt);
    sized_file(folder / "harness", 2000);
    fs::remove(folder / ".completo");
    fs::create_directories(folder / ".completo");
    EXPECT_EQ(acp_server_ready(build), std::nullopt);
}

TEST_F(AgyAcp, ThisSystemHasNoBuildAndAnInjectedOneIsReadyOnlyWhenInstalled) {
    EXPECT_EQ(platform_agy_server_build(), std::nullopt);
    auto folder = agy() / "servidor" / "1.3.0";
    const auto build = test_agy_build();
    sized_file(folder / "agy_acp_server.exe", build.server_size);
    sized_file(folder / "localharness_external.exe", build.harness_size);
    write_file(folder / ".completo", "1.3.0\n");
    EXPECT_EQ(acp_server_ready(platform_agy_server_build()), std::nullopt) << "a complete folder without a record";
    EXPECT_EQ(acp_server_ready(build), folder / "agy_acp_server.exe");
    sized_file(folder / "agy_acp_server.exe", build.server_size - 1);
    EXPECT_EQ(acp_server_ready(build), std::nullopt);
    EXPECT_EQ(agy_acp_command(build, kUser).error(),
              "[AGY_ACP_NOT_INSTALLED] El servidor de Antigravity no está instalado");
    EXPECT_EQ(agy_acp_command(kUser).error(), "[AGY_ACP_NOT_INSTALLED] El servidor de Antigravity no está instalado");
}

namespace {

// A build whose server program is the probe that reports its environment
// and working folder.
class AgyAcpLaunch : public AgyAcp {
protected:
    void SetUp() override {
        AgyAcp::SetUp();
        env.set("TMPDIR", (dir / "tmp").string()).set("SAVRUN_SECRETO", "no").set("HOME", (dir / "home").string());
        fs::create_directories(dir / "tmp");
        const auto probe = savrun::testing::fake_binary("child_probe");
        build = test_agy_build(fs::file_size(probe), 3);
        fs::create_directories(folder());
        fs::copy_file(probe, folder() / "agy_acp_server.exe");
        sized_file(folder() / "localharness_external.exe", 3);
        write_file(folder() / ".completo", "1.3.0\n");
    }
    fs::path folder() const { return agy() / "servidor" / "1.3.0"; }
    fs::path profile() const { return agy() / "perfiles" / "0f8fad5b-d9cb-469f-a165-70867728950e"; }
    fs::path settings() const { return profile() / "antigravity-acp" / "settings.json"; }

    std::string started_report() {
        auto command = agy_acp_command(build, kUser);
        if (!command) return "failed: " + command.error().into_string();
        command->stdin_mode(savrun::platform::StdioMode::Null)
            .stdout_mode(savrun::platform::StdioMode::Pipe)
            .stderr_mode(savrun::platform::StdioMode::Pipe);
        auto child = savrun::platform::spawn(command->spawn_spec());
        if (!child) return "spawn failed";
        return savrun::testing::collect(std::move(*child), std::chrono::seconds(20)).out;
    }

    AgyServerBuild build;
};

}  // namespace

TEST_F(AgyAcpLaunch, TheServerRunsInTheAccountsProfileWithItsOwnTemporaryFolder) {
    const auto report = started_report();
    const auto temp = (dir / "tmp" / ("sva-" + std::to_string(::getuid()))).string();
    EXPECT_NE(report.find("cwd " + profile().string() + "\n"), std::string::npos) << report;
    for (const auto& line : {"env GEMINI_HOME=" + profile().string(), "env TEMP=" + temp, "env TMP=" + temp,
                             std::string("env AGY_ACP_FORCE_FILE_STORAGE=1"), std::string("env PYTHONUNBUFFERED=1"),
                             "env ANTIGRAVITY_HARNESS_PATH=" + (folder() / "localharness_external.exe").string()})
        EXPECT_NE(report.find(line + "\n"), std::string::npos) << line << "\n" << report;
    EXPECT_EQ(report.find("SAVRUN_SECRETO"), std::string::npos) << "only the allowed variables reach it";
    EXPECT_EQ((fs::status(temp).permissions() & fs::perms::all), fs::perms::owner_all);
    EXPECT_EQ(savrun::testing::slurp(settings()), kAgyAcpSettings);
    EXPECT_EQ(kAgyAcpSettings.size(), 35u);
}

TEST_F(AgyAcpLaunch, SettingsAreRewrittenOnlyWhenTheyDiffer) {
    write_file(settings(), std::string(kAgyAcpSettings.substr(0, 34)));
    ASSERT_TRUE(agy_acp_command(build, kUser));
    EXPECT_EQ(savrun::testing::slurp(settings()), kAgyAcpSettings);

    const auto before = fs::last_write_time(settings());
    fs::last_write_time(settings(), before - std::chrono::hours(1));
    ASSERT_TRUE(agy_acp_command(build, kUser));
    EXPECT_EQ(fs::last_write_time(settings()), before - std::chrono::hours(1)) << "the same content is left alone";
}

TEST_F(AgyAcpLaunch, AMissingOrFolderMarkerIsNotInstalled) {
    fs::remove(folder() / ".completo");
    EXPECT_EQ(agy_acp_command(build, kUser).error(), "[AGY_ACP_NOT_INSTALLED] El servidor de Antigravity no está instalado");
    fs::create_directories(folder() / ".completo");
    EXPECT_EQ(agy_acp_command(build, kUser).error(), "[AGY_ACP_NOT_INSTALLED] El servidor de Antigravity no está instalado");
    EXPECT_FALSE(fs::exists(profile())) << "nothing is prepared for a build that is not there";
}

TEST_F(AgyAcpLaunch, AnInvalidAccountIdIsRefused) {
    EXPECT_EQ(agy_acp_command(build, "0F8FAD5BD9CB469FA16570867728950E").error(),
              "[AGY_ACP_PROFILE_IDENTITY_INVALID] Identidad inválida para el perfil de Antigravity");
}
