#include <gtest/gtest.h>

#include <filesystem>

#include "acp/commands.h"
#include "agy_build.h"
#include "auth/auth_caches.h"
#include "auth/auth_caches_internal.h"
#include "core/agy_owner.h"
#include "support/accounts.h"
#include "support/temp_dir.h"
#include "support/temp_home.h"
#include "support/error_text.h"

namespace savrun::acp {
namespace {

namespace fs = std::filesystem;
using nlohmann::ordered_json;
using savrun::testing::slurp;

class AgyAcpCommandsTest : public ::testing::Test {
protected:
    fs::path flag() const { return home_.data_dir() / "agy-acp" / "activo"; }

    savrun::testing::TempHome home_;
    savrun::testing::SignedInAccount account_;
    core::Identity me_ = account_.identity();
    AgyServerBuild build_ = testing::test_agy_build(5, 7);
};

TEST_F(AgyAcpCommandsTest, SwitchingOnTwiceLeavesTheTwoByteFlag) {
    EXPECT_EQ(agy_acp_set_enabled_for(build_, true, me_), ordered_json(nullptr));
    EXPECT_EQ(agy_acp_set_enabled_for(build_, true, me_), ordered_json(nullptr));
    EXPECT_EQ(slurp(flag()), "1\n");
    EXPECT_EQ(agy_acp_status_for(build_, me_).value()["enabled"], true);

    EXPECT_EQ(agy_acp_set_enabled(false, me_), ordered_json(nullptr));
    EXPECT_FALSE(fs::exists(flag()));
    EXPECT_EQ(agy_acp_set_enabled(false, me_), ordered_json(nullptr)) << "a missing flag counts as removed";
}

TEST_F(AgyAcpCommandsTest, ASwitchForgetsAntigravitysSignInStateAndRaisesTheOwnerGeneration) {
    const auto owner_before = core::agy_owner_generation();
    const auto agy_before = auth::auth_status_cache().agent_generation(core::AgentKind::Antigravity);
    const auto claude_before = auth::auth_status_cache().agent_generation(core::AgentKind::Claude);
    ASSERT_TRUE(agy_acp_set_enabled_for(build_, true, me_));
    EXPECT_EQ(core::agy_owner_generation(), owner_before + 1);
    EXPECT_EQ(auth::auth_status_cache().agent_generation(core::AgentKind::Antigravity), agy_before + 1);
    EXPECT_EQ(auth::auth_status_cache().agent_generation(core::AgentKind::Claude), claude_before);
}

TEST_F(AgyAcpCommandsTest, AFolderInPlaceOfTheFlagIsNeitherOnNorRemoved) {
    fs::create_directories(flag());
    EXPECT_EQ(agy_acp_status(me_).value()["enabled"], false);
    const auto owner_before = core::agy_owner_generation();
    auto off = agy_acp_set_enabled(false, me_);
    ASSERT_FALSE(off);
    EXPECT_EQ(off.error().into_string(), "Is a directory (os error 21)");
    EXPECT_EQ(core::agy_owner_generation(), owner_before) << "a failed switch changes nothing";
}

TEST_F(AgyAcpCommandsTest, WithoutABuildForThisSystemTheRouteIsUnavailable) {
    EXPECT_EQ(agy_acp_status(me_).value().dump(),
              R"({"available":false,"enabled":false,"installed":false,"signedIn":false,"version":"1.3.0","downloadBytes":null})");
    const auto owner_before = core::agy_owner_generation();
    EXPECT_EQ(agy_acp_set_enabled(true, me_).error(),
              "[ACP_PLATFORM_UNSUPPORTED] Antigravity no está disponible para este sistema\n\x1f"
              "params={\"agente\":\"Antigravity\"}");
    EXPECT_FALSE(fs::exists(flag()));
    EXPECT_FALSE(fs::exists(flag().parent_path())) << "nothing is written";
    EXPECT_EQ(core::agy_owner_generation(), owner_before);

    // A flag left from before can still be switched off.
    savrun::testing::write_file(flag(), "1\n");
    EXPECT_EQ(agy_acp_status(me_).value()["enabled"], true);
    EXPECT_EQ(agy_acp_set_enabled(false, me_), ordered_json(nullptr));
    EXPECT_FALSE(fs::exists(flag()));
    EXPECT_EQ(core::agy_owner_generation(), owner_before + 1);
}

TEST_F(AgyAcpCommandsTest, StatusBeforeAndAfterInstallation) {
    auto build = testing::test_agy_build(5, 7);
    EXPECT_EQ(agy_acp_status_for(build, std::nullopt).value().dump(),
              R"({"available":true,"enabled":false,"installed":false,"signedIn":false,"version":"1.3.0","downloadBytes":124509787})");
    const auto folder = home_.data_dir() / "agy-acp" / "servidor" / "1.3.0";
    savrun::testing::write_file(folder / "agy_acp_server.exe", "12345");
    savrun::testing::write_file(folder / "localharness_external.exe", "1234567");
    savrun::testing::write_file(folder / ".completo", "1.3.0\n");
    const auto status = agy_acp_status_for(build, me_).value();
    EXPECT_EQ(status["installed"], true);
    EXPECT_TRUE(status["downloadBytes"].is_null());
}

TEST_F(AgyAcpCommandsTest, SignedInNeedsATokenLargerThanSixteenBytes) {
    auto upper = me_.user_id;
    for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    ASSERT_TRUE(core::set_current_account(upper));
    const auto account = core::current_account().value();
    const auto token = home_.data_dir() / "agy-acp" / "perfiles" / me_.user_id / "antigravity-acp" / "acp_token.json";
    savrun::testing::write_file(token, std::string(16, 'x'));
    EXPECT_EQ(agy_acp_status(account).value()["signedIn"], false);
    savrun::testing::write_file(token, std::string(17, 'x'));
    EXPECT_EQ(agy_acp_status(account).value()["signedIn"], true) << "the profile folder uses the lower-case id";
}

TEST_F(AgyAcpCommandsTest, WithoutADataFolder) {
    unsetenv("HOME");
    EXPECT_EQ(agy_acp_set_enabled_for(build_, true, me_).error().into_string(), "[AGY_ACP_DATA_DIR_MISSING] No hay carpeta de datos disponible");
    EXPECT_EQ(agy_acp_set_enabled(false, me_).error().into_string(), "[AGY_ACP_DATA_DIR_MISSING] No hay carpeta de datos disponible");
}

}  // namespace
}  // namespace savrun::acp
