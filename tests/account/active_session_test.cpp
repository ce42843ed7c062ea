#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "account/active_session.h"
#include "account/session_slots.h"
#include "core/data_dir.h"
#include "base/error.h"
#include "support/backend_stand_in.h"
#include "support/scoped_env.h"

namespace savrun::account {
namespace {

using savrun::testing::BackendStandIn;
using savrun::testing::MemoryCredentials;
using savrun::testing::test_session;
using Op = MemoryCredentials::Op;

constexpr const char* kUser = "0b0c6f1e-8d1c-4b8e-9a51-6f1e2f3a4b5c";
constexpr const char* kOtherUser = "11111111-2222-4333-8444-555555555555";
const std::string kService(kLocalSessionService);

std::string code_of(const std::string& text) {
    auto parsed = base::parse_error_text(text);
    return parsed ? parsed->code : "<no code: " + text + ">";
}

class ActiveSession : public ::testing::Test {
protected:
    void SetUp() override { BackendStandIn::get().reset(); }
    MemoryCredentials& store() { return BackendStandIn::get().credentials(); }
    std::filesystem::path session_file() { return *core::scoped_data_dir() / "session.json"; }
    void write_session_file(const Session& session) {
        ASSERT_FALSE(core::create_private_dir(session_file().parent_path()));
        std::ofstream(session_file()) << *session_to_json(session);
    }
    std::optional<Session> slot() { return read_session_slot(kCurrentSlot).value(); }
};

TEST_F(ActiveSession, TheSessionFileLivesInTheLocalScope) {
    EXPECT_EQ(session_file(), BackendStandIn::get().data_dir() / "local" / "session.json");
}

TEST_F(ActiveSession, PersistStoresInTheSlotAndDropsTheFile) {
    write_session_file(test_session(kUser, "filed"));
    Session session = test_session(kUser, "stored");
    ASSERT_TRUE(persist_active_session(session));
    EXPECT_EQ(slot(), session);
    EXPECT_FALSE(std::filesystem::exists(session_file()));
}

TEST_F(ActiveSession, WhenTheStoreRefusesTheSessionGoesToAPrivateFileAndBackAtTheNextLoad) {
    store().fail(Op::write, CredentialFailure::open_failed);
    Session session = test_session(kUser, "filed");
    ASSERT_TRUE(persist_active_session(session));
    ASSERT_TRUE(std::filesystem::exists(session_file()));
    struct stat info {};
    ASSERT_EQ(::stat(session_file().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat(session_file().parent_path().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    EXPECT_EQ(read_session_file(session_file()), session);

    store().clear_failures();
    EXPECT_EQ(load_active_session(), session);
    EXPECT_EQ(slot(), session);
    EXPECT_FALSE(std::filesystem::exists(session_file()));
}

TEST_F(ActiveSession, TheLoadPrefersAStrictlyNewerFileOfTheSameUser) {
    Session stored = test_session(kUser, "stored");
    ASSERT_TRUE(write_session_slot(kCurrentSlot, stored));

    Session same_expiry = test_session(kUser, "filed");
    same_expiry.expires_at = stored.expires_at;
    write_session_file(same_expiry);
    EXPECT_EQ(load_active_session(), stored);
    EXPECT_FALSE(std::filesystem::exists(session_file()));

    Session other_user = test_session(kOtherUser, "other");
    other_user.expires_at = stored.expires_at + 100;
    write_session_file(other_user);
    EXPECT_EQ(load_active_session(), stored);
    EXPECT_FALSE(std::filesystem::exists(session_file()));

    Session newer = test_session(kUser, "newer");
    newer.expires_at = stored.expires_at + 1;
    write_session_file(newer);
    EXPECT_EQ(load_active_session(), newer);
    EXPECT_EQ(slot(), newer);
    EXPECT_FALSE(std::filesystem::exists(session_file()));
}

TEST_F(ActiveSession, AFiledSessionIsActiveEvenWhenTheStoreStillRefusesIt) {
    Session filed = test_session(kUser, "filed");
    write_session_file(filed);
    store().fail(Op::write, CredentialFailure::failed);
    EXPECT_EQ(load_active_session(), filed);
    EXPECT_TRUE(std::filesystem::exists(session_file())) << "kept until the store takes it";
}

TEST_F(ActiveSession, UnusableFilesAndAnUnreadableStoreGiveNoSession) {
    ASSERT_FALSE(core::create_private_dir(session_file().parent_path()));
    std::ofstream(session_file()) << "not a session";
    EXPECT_EQ(load_active_session(), std::nullopt);
    store().fail(Op::read, CredentialFailure::failed);
    EXPECT_EQ(load_active_session(), std::nullopt);
}

TEST_F(ActiveSession, PersistingNoneRemovesSlotAndFile) {
    EXPECT_TRUE(persist_active_session(std::nullopt)) << "nothing to remove";

    ASSERT_TRUE(write_session_slot(kCurrentSlot, test_session(kUser)));
    write_session_file(test_session(kUser));
    ASSERT_TRUE(persist_active_session(std::nullopt));
    EXPECT_EQ(slot(), std::nullopt);
    EXPECT_FALSE(std::filesystem::exists(session_file()));

    store().put(kService, "current", "x");
    store().fail(Op::remove, CredentialFailure::failed);
    EXPECT_EQ(persist_active_session(std::nullopt).error(),
              "[ACCOUNT_KEYRING_DELETE_UNCONFIRMED] No se pudo comprobar el borrado de la sesión del llavero");

    std::filesystem::create_directories(session_file() / "blocker");
    EXPECT_EQ(persist_active_session(std::nullopt).error(),
              "[ACCOUNT_SESSION_DELETE_UNCONFIRMED] No se pudo comprobar el borrado de la sesión del llavero ni del "
              "archivo");
    store().clear_failures();
    auto file_only = persist_active_session(std::nullopt);
    ASSERT_FALSE(file_only);
    auto parsed = base::parse_error_text(file_only.error());
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->code, "PROFILE_WRITE_FAILED");
    EXPECT_EQ(parsed->params["motivo"], "No se pudo eliminar la sesión guardada");
    std::filesystem::remove_all(session_file());
}

TEST_F(ActiveSession, WithoutAnAccountScopeFolder) {
    savrun::testing::ScopedEnv env;
    env.unset("APPDATA").unset("HOME");
    ASSERT_TRUE(write_session_slot(kCurrentSlot, test_session(kUser)));
    auto removed = persist_active_session(std::nullopt);
    ASSERT_FALSE(removed);
    EXPECT_EQ(code_of(removed.error()), "PROFILE_STORAGE_UNAVAILABLE");
    EXPECT_EQ(std::string(base::error_message(removed.error())), "No hay almacenamiento de sesión");
    EXPECT_EQ(slot(), std::nullopt) << "the slot is cleared all the same";

    store().fail(Op::write, CredentialFailure::failed);
    EXPECT_EQ(code_of(persist_active_session(test_session(kUser)).error()), "PROFILE_STORAGE_UNAVAILABLE");
}

}  // namespace
}  // namespace savrun::account
