/*
 * Checks that chat_dir creates one owner-only folder per user id under the data folder, returns
 * the same path when called again, and reports an error when the folder cannot be made, and that
 * ids unfit as folder names are refused.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>

#include "support/accounts.h"
#include "support/temp_dir.h"
#include "support/temp_home.h"
#include "workspace/commands.h"
#include "support/error_text.h"

namespace savrun::workspace {
namespace {

namespace fs = std::filesystem;

class ChatDirTest : public ::testing::Test {
protected:
    savrun::testing::TempHome home_;
    savrun::testing::SignedInAccount account_;
    // Initialised from account_, so it must stay declared after it.
    core::Identity me_ = account_.identity();
};

TEST_F(ChatDirTest, TwoCallsGiveOneFolderInTheDataFolder) {
    auto first = chat_dir(me_);
    ASSERT_TRUE(first) << first.error().into_string();
    const fs::path expected = home_.data_dir() / "chats" / me_.user_id;
    EXPECT_EQ(first->get<std::string>(), expected.string());
    EXPECT_TRUE(fs::is_directory(expected));
    struct stat st {};
    ASSERT_EQ(::stat(expected.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    // Without an identity the signed-in account is used, hence the same folder.
    EXPECT_EQ(chat_dir(std::nullopt).value(), first.value());
}

TEST_F(ChatDirTest, FailuresAnswerTheirTexts) {
    // A regular file named "chats" makes creating the folder beneath it fail.
    savrun::testing::write_file(home_.data_dir() / "chats", "a file in the way");
    auto blocked = chat_dir(me_);
    ASSERT_FALSE(blocked);
    EXPECT_TRUE(blocked.error().into_string().starts_with("No se pudo preparar la carpeta de chats: "))
        << blocked.error().into_string();

    unsetenv("HOME");
    EXPECT_EQ(chat_dir(me_).error().into_string(), "[WORKSPACE_DATA_DIR_MISSING] No se encontró la carpeta de datos de Savrun");
}

TEST(ChatUserId, OnlyPlainNonEmptyIdsNameAFolder) {
    for (const char* id : {"6f1c2a3b-4d5e-4f60-8a9b-0c1d2e3f4a5b", "ABC-123"}) EXPECT_TRUE(check_chat_user_id(id)) << id;
    // Letters, digits and dashes pass; ".." or a slash would lead to a different folder.
    for (const char* id : {"", "..", "a/b", "a b", "ñ", "a_b"})
        EXPECT_EQ(check_chat_user_id(id).error(), "[WORKSPACE_ACCOUNT_INVALID] Cuenta no válida") << id;
}

}  // namespace
}  // namespace savrun::workspace
