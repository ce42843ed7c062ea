#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <thread>
#include <vector>

#include "core/keyring_entry.h"
#include "core/secret_index.h"
#include "support/memory_keyring.h"
#include "support/temp_dir.h"
#include "support/temp_home.h"
#include "support/error_text.h"

namespace savrun::core {
namespace {

namespace fs = std::filesystem;
using savrun::testing::slurp;

class SecretIndexTest : public ::testing::Test {
protected:
    fs::path folder() const { return home_.data_dir() / "perfiles" / account_; }
    fs::path file() const { return folder() / "secretos.json"; }
    void put_file(const std::string& text) { savrun::testing::write_file(file(), text); }

    savrun::testing::TempHome home_;
    savrun::testing::ScopedMemoryKeyring store_;
    std::string account_ = "0A1B2C3D-4E5F-6789-ABCD-EF0123456789";
};

TEST_F(SecretIndexTest, NoFileReadsAsEmptyAndTheFirstWriteCreatesIt) {
    EXPECT_EQ(read_secret_index(account_).value(), SecretIndex{});
    ASSERT_TRUE(write_secret(account_, "Jira", "token", "v"));
    EXPECT_EQ(slurp(file()), R"([["Jira","TOKEN"]])") << "upper-case id used unchanged in the path";
    struct stat st {};
    ASSERT_EQ(::stat(file().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(SecretIndexTest, MalformedAccountIdsAreRefusedBeforeAnyFolder) {
    unsetenv("HOME");  // no data folder at all: the id is still looked at first
    for (const char* id : {"0a1b2c3d4e5f-6789-abcd-ef0123456789-", "0a1b2c3d-4e5f-6789-abcd-ef012345678",
                           "0a1b2c3d-4e5f-6789-abcd-ef012345678g", "../../../../../../../etc/passwd----"}) {
        auto read = read_secret_index(id);
        ASSERT_FALSE(read);
        EXPECT_EQ(read.error().into_string(), "[ACCOUNT_INVALID_ID] Identificador de cuenta inválido") << id;
        EXPECT_EQ(write_secret_index(id, {}).error().into_string(), "[ACCOUNT_INVALID_ID] Identificador de cuenta inválido");
    }
    EXPECT_EQ(read_secret_index(account_).error().into_string(), "[PROFILE_STORAGE_UNAVAILABLE] No hay almacenamiento de perfiles");
}

TEST_F(SecretIndexTest, ShapesOtherThanPairsReadAsEmpty) {
    for (const char* text : {R"({"a":"b"})", R"([["a"]])", R"([["a","b","c"]])", R"([["a","b"]] x)", R"([["a",1]])", ""}) {
        put_file(text);
        EXPECT_EQ(read_secret_index(account_).value(), SecretIndex{}) << text;
    }
    put_file(" \n[[\"a\",\"B\"],[\"a\",\"B\"]]\n");
    EXPECT_EQ(read_secret_index(account_).value(), (SecretIndex{{"a", "B"}, {"a", "B"}}));
}

TEST_F(SecretIndexTest, AnUnreadableIndexIsAReadError) {
    fs::create_directories(file());  // a folder where the file belongs
    auto read = read_secret_index(account_);
    ASSERT_FALSE(read);
    EXPECT_TRUE(read.error().into_string().starts_with("[ACCOUNT_SECRET_INDEX_READ_FAILED] Is a directory (os error 21)"))
        << read.error();
}

TEST_F(SecretIndexTest, ADamagedIndexIsMovedAsideBeforeANewOneIsWritten) {
    put_file(R"([["Jira","TOKEN"],["savrun-api")");
    ::testing::internal::CaptureStderr();
    ASSERT_TRUE(write_secret(account_, "ns", "NEW", "v"));
    const auto said = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
    EXPECT_NE(said.find("secretos.json.dañado"), std::string::npos) << said;
    EXPECT_EQ(slurp(folder() / "secretos.json.dañado"), R"([["Jira","TOKEN"],["savrun-api")");
    EXPECT_EQ(slurp(file()), R"([["ns","NEW"]])");
}

TEST_F(SecretIndexTest, ForgettingFoldsTheNameButNotTheNamespace) {
    put_file(R"([["Jira","TOKEN"],["jira","TOKEN"],["Jira","OTHER"]])");
    forget_secret_index_entry(account_, "Jira", "token");
    EXPECT_EQ(slurp(file()), R"([["jira","TOKEN"],["Jira","OTHER"]])");
}

TEST_F(SecretIndexTest, ForgettingAnUnlistedPairLeavesTheFileAlone) {
    put_file("[[\"a\", \"B\"]]");  // spacing a rewrite would lose
    forget_secret_index_entry(account_, "a", "C");
    EXPECT_EQ(slurp(file()), "[[\"a\", \"B\"]]");
}

TEST_F(SecretIndexTest, WithoutADataFolderForgettingReportsOnStandardError) {
    unsetenv("HOME");
    ::testing::internal::CaptureStderr();
    forget_secret_index_entry(account_, "a", "B");
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "[PROFILE_STORAGE_UNAVAILABLE] No hay almacenamiento de perfiles\n");
}

// Writers on several threads lose no pair: every read-modify-write of the
// index runs under one lock.
TEST_F(SecretIndexTest, ConcurrentWritersKeepEveryPair) {
    constexpr int kThreads = 8;
    constexpr int kEach = 10;
    std::vector<std::thread> writers;
    for (int t = 0; t < kThreads; ++t) {
        writers.emplace_back([&, t] {
            for (int i = 0; i < kEach; ++i)
                ignore_failure(write_secret(account_, "ns", "K" + std::to_string(t) + "_" + std::to_string(i), "v"), "the test checks the index, not each write");
        });
    }
    for (auto& w : writers) w.join();
    EXPECT_EQ(read_secret_index(account_).value().size(), static_cast<std::size_t>(kThreads * kEach));
}

}  // namespace
}  // namespace savrun::core
