#include <gtest/gtest.h>

#include <filesystem>

#include "acp/commands.h"
#include "auth/auth_caches.h"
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
};

TEST_F(AgyAcpCommandsTest, SwitchingOnTwiceLeavesTheTwoByteFlag) {
    EXPECT_EQ(agy_acp_set_enabled(true, me_), ordered_json(nullptr));
    EXPECT_EQ(agy_acp_set_enabled(true, me_), ordered_json(nullptr));
    EXPECT_EQ(slurp(flag()), "1\n");
    EXPECT_EQ(agy_acp_status(me_).value()["enabled"], true);

    EXPECT_EQ(agy_acp_set_enabled(false, me_), ordered_json(nullptr));
    EXPECT_FALSE(fs::exists(flag()));
    EXPECT_EQ(agy_acp_set_enabled(false, me_), ordered_json(nullptr)) << "a missing flag counts as removed";
}

TEST_F(AgyAcpCommandsTest, ASwitchForgetsAntigravitysSignInStateAndRaisesTheOwnerGeneration) {
    const auto owner_before = core::agy_owner_generation();
    const auto agy_before = auth::auth_status_cache().agent_generation(core::AgentKind::Antigravity);
    const auto claude_before = auth::auth_status_cache().agent_generation(core::AgentKind::Claude);
    ASSERT_TRUE(agy_acp_set_enabled(true, me_));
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

TEST_F(AgyAcpCommandsTest, StatusBeforeInstallation) {
    const auto status = agy_acp_status(std::nullopt).value();
    EXPECT_EQ(status.dump(),
              R"({"available":true,"enabled":false,"installed":false,"signedIn":false,"version":"1.3.0","downloadBytes":124509787})");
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
    EXPECT_EQ(agy_acp_set_enabled(true, me_).error().into_string(), "[AGY_ACP_DATA_DIR_MISSING] No hay carpeta de datos disponible");
}

}  // namespace
}  // namespace savrun::acp
