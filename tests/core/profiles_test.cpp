#include "core/profiles.h"

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "support/temp_data_dir.h"
#include "support/error_text.h"

namespace fs = std::filesystem;
using savrun::core::current_account;
using savrun::core::Identity;
using savrun::core::profile_agent_env;
using savrun::core::muse_profile_env;
using savrun::core::profile_dir;
using savrun::core::set_current_account;

namespace {

constexpr const char* kUser = "6f1c2a3b-4d5e-4f60-8a9b-0c1d2e3f4a5b";

class ProfilesTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(set_current_account(std::string(kUser)));
        identity_ = current_account().value();
    }
    void TearDown() override { (void)set_current_account(std::nullopt); }

    savrun::testing::TempDataDir tmp_;
    Identity identity_;
};

}  // namespace

TEST_F(ProfilesTest, ProfileNamesAreLowerCaseLettersAndDashesOnly) {
    for (const char* name : {"muse", "-", "a-b"}) {
        auto dir = profile_dir(identity_, name);
        ASSERT_TRUE(dir) << name;
        EXPECT_EQ(*dir, tmp_.data() / "perfiles" / kUser / name);
    }
    const std::string refused = "[PROFILE_INVALID_ID] Nombre de perfil inválido\n\x1f"
                                "params={\"motivo\":\"Nombre de perfil inválido\"}";
    for (const char* name : {"", "Muse", "..", "ñ", "muse2", "mu.se", "a/b", "a\\b"}) {
        auto dir = profile_dir(identity_, name);
        ASSERT_FALSE(dir) << name;
        EXPECT_EQ(dir.error(), refused) << name;
    }
    EXPECT_FALSE(fs::exists(tmp_.data() / "perfiles"));
}

TEST_F(ProfilesTest, StaleIdentityIsRefusedBeforeTheNameIsLookedAt) {
    Identity stale{identity_.user_id, identity_.generation - 1};
    auto dir = profile_dir(stale, "..");
    ASSERT_FALSE(dir);
    EXPECT_EQ(dir.error().into_string(), "[IDENTITY_CHANGED] La cuenta cambió; operación invalidada");
}

TEST_F(ProfilesTest, AgentEnvCreatesBothFoldersInOrderAndRepeats) {
    for (int round = 0; round < 2; ++round) {
        auto env = profile_agent_env(identity_);
        ASSERT_TRUE(env) << env.error();
        ASSERT_EQ(env->size(), 2u);
        auto base = tmp_.data() / "perfiles" / kUser;
        EXPECT_EQ((*env)[0].first, "CLAUDE_CONFIG_DIR");
        EXPECT_EQ((*env)[0].second, base / "claude");
        EXPECT_EQ((*env)[1].first, "CODEX_HOME");
        EXPECT_EQ((*env)[1].second, base / "codex");
        EXPECT_TRUE(fs::is_directory(base / "claude"));
        EXPECT_TRUE(fs::is_directory(base / "codex"));
    }
}

TEST_F(ProfilesTest, AgentEnvReportsAFolderThatCannotBeMade) {
    fs::create_directories(tmp_.data() / "perfiles" / kUser);
    { std::ofstream(tmp_.data() / "perfiles" / kUser / "claude") << "x"; }
    auto env = profile_agent_env(identity_);
    ASSERT_FALSE(env);
    EXPECT_EQ(env.error().into_string(), "[PROFILE_STORAGE_UNAVAILABLE] File exists (os error 17)\n\x1f"
                           "params={\"detalle\":\"File exists (os error 17)\",\"motivo\":\"File exists (os error 17)\"}");
    EXPECT_FALSE(fs::exists(tmp_.data() / "perfiles" / kUser / "codex"));
}

TEST_F(ProfilesTest, MuseCommandLivesInTheAccountsMuseFolder) {
    auto command = muse_profile_env("/opt/muse/muse", identity_);
    ASSERT_TRUE(command) << command.error();
    auto dir = tmp_.data() / "perfiles" / kUser / "muse";
    EXPECT_TRUE(fs::is_directory(dir));
    EXPECT_EQ(command->program(), fs::path("/opt/muse/muse"));
    EXPECT_TRUE(command->args().empty());
    EXPECT_FALSE(command->inherits_env());
    EXPECT_EQ(command->cwd(), dir);
    EXPECT_EQ(command->env_value("HOME"), dir.string());
    EXPECT_EQ(command->env_value("USERPROFILE"), dir.string());
    EXPECT_EQ(command->env_value("MUSE_NO_AUTO_UPDATE"), "1");
    EXPECT_EQ(command->env_value("AGY_CLI_DISABLE_AUTO_UPDATE"), "1");
}

TEST_F(ProfilesTest, MuseFolderThatCannotBeMadeIsNamedForMuse) {
    fs::create_directories(tmp_.data() / "perfiles" / kUser);
    { std::ofstream(tmp_.data() / "perfiles" / kUser / "muse") << "x"; }
    auto command = muse_profile_env("/opt/muse/muse", identity_);
    ASSERT_FALSE(command);
    EXPECT_EQ(command.error().into_string(),
              "[ACP_HOME_FAILED] No se pudo preparar la carpeta de Muse Code: File exists (os error 17)\n\x1f"
              "params={\"agente\":\"Muse Code\",\"motivo\":\"File exists (os error 17)\"}");

    Identity stale{identity_.user_id, identity_.generation - 1};
    auto refused = muse_profile_env("/opt/muse/muse", stale);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().into_string(), "[IDENTITY_CHANGED] La cuenta cambió; operación invalidada");
}
