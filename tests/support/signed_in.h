// A test signed in to a fresh data folder, as the processes started for an
// account need: this process adopts orphaned descendants, the current
// account is kTestUser, and the test signs out when it ends.
#pragma once

#include <string>

#include <gtest/gtest.h>

#include "core/atomic_write.h"
#include "core/identity.h"
#include "platform/process_tree.h"
#include "support/temp_data_dir.h"

namespace savrun::testing {

inline constexpr const char* kTestUser = "6f1c2a3b-4d5e-4f60-8a9b-0c1d2e3f4a5b";
inline constexpr const char* kTestUserUpper = "6F1C2A3B-4D5E-4F60-8A9B-0C1D2E3F4A5B";
inline constexpr const char* kTestOther = "11111111-2222-4333-8444-555555555555";

inline const std::string kAccountRequiredText = "[ACCOUNT_REQUIRED] Inicia sesión para usar Savrun";
inline const std::string kIdentityChangedText = "[IDENTITY_CHANGED] La cuenta cambió; operación invalidada";

class SignedInTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(platform::become_child_subreaper());
        sign_in(kTestUser);
    }
    void TearDown() override { (void)core::set_current_account(std::nullopt); }

    void sign_in(const std::string& user) {
        ASSERT_TRUE(core::set_current_account(user));
        me_ = core::current_account().value();
    }
    // Antigravity's program is reserved for the signed-in test account.
    void claim_antigravity() {
        ASSERT_TRUE(core::write_atomic(tmp_.data() / "agy-dueno.json",
                                       std::string("{\"owner\":\"") + kTestUser + "\"}"));
    }

    TempDataDir tmp_;
    core::Identity me_;
};

}  // namespace savrun::testing
