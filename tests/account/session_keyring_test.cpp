// The session slots in the real Secret Service (started by tests/run-native.sh).
#include <gtest/gtest.h>

#include "account/accounts.h"
#include "account/session_slots.h"
#include "platform/keyring.h"
#include "support/accounts.h"
#include "support/backend_stand_in.h"
#include "support/secret_service.h"

namespace savrun::account {
namespace {

using savrun::testing::BackendStandIn;

class SessionSlotsInTheSecretService : public ::testing::Test {
protected:
    void SetUp() override {
        SAVRUN_REQUIRE_SECRET_SERVICE();
        BackendStandIn::get().reset();
    }

    // The slots over the process's store: the Secret Service.
    SessionSlots slots_;

    // The user names stored for the slot's entry, parts included.
    std::vector<std::string> stored_names(const std::string& entry) {
        std::vector<std::string> names;
        auto found = platform::make_secret_service_keyring()->search({{"service", std::string(session_service())}});
        EXPECT_TRUE(found);
        if (!found) return names;
        for (const auto& attributes : *found) {
            const auto& name = attributes.at("username");
            if (name == entry || name.starts_with(entry + "__P")) names.push_back(name);
        }
        std::sort(names.begin(), names.end());
        return names;
    }
};

TEST_F(SessionSlotsInTheSecretService, ALongSessionIsStoredInPartsReadBackAndRemovedWhole) {
    // A slot of a fresh account id: parallel test processes share one store.
    const std::string id = savrun::testing::random_account_id();
    const std::string entry = "account:" + id;
    Session session = savrun::testing::test_session(id, std::string(2300, 'a') + "ñ🙂");

    ASSERT_TRUE(slots_.write(id, session));
    EXPECT_EQ(stored_names(entry), (std::vector<std::string>{entry, entry + "__P0", entry + "__P1", entry + "__P2"}));
    auto header = platform::make_secret_service_keyring()->read({std::string(session_service()), entry, {}});
    ASSERT_TRUE(header && *header);
    EXPECT_EQ(**header, "savrun-partes:3");
    EXPECT_EQ(slots_.read(id).value(), session);

    Session shorter = savrun::testing::test_session(id, "short");
    ASSERT_TRUE(slots_.write(id, shorter));
    EXPECT_EQ(stored_names(entry), std::vector<std::string>{entry}) << "no part of the longer session is left";

    ASSERT_TRUE(slots_.remove(id));
    EXPECT_TRUE(stored_names(entry).empty());
    EXPECT_EQ(slots_.read(id).value(), std::nullopt);
}

}  // namespace
}  // namespace savrun::account
