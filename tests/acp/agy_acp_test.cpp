#include "acp/agy_acp.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "support/error_text.h"

namespace fs = std::filesystem;
using namespace savrun::acp;
using savrun::testing::ScopedEnv;
using savrun::testing::TempDir;
using savrun::testing::write_file;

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
    AgyServerBuild build{"9.9.9", "server", 1000, "harness", 2000};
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

TEST_F(AgyAcp, TheUsedBuildIsReadyOnlyWhenInstalled) {
    EXPECT_EQ(acp_server_ready(kAgyServerBuild), std::nullopt);
    auto folder = agy() / "servidor" / "1.3.0";
    sized_file(folder / std::string(kAgyServerBuild.server_exe), kAgyServerBuild.server_size);
    sized_file(folder / std::string(kAgyServerBuild.harness_exe), kAgyServerBuild.harness_size);
    write_file(folder / ".completo", "1.3.0\n");
    EXPECT_EQ(acp_server_ready(kAgyServerBuild), folder / "agy_acp_server");
}
