/*
 * Checks how the list of saved accounts is read from accounts.json, written to it and edited in
 * memory. Reading tells apart a missing file, which is an empty list, a file that cannot be read,
 * content of the wrong shape, and ids that are malformed or repeated. Writing applies the same
 * rule for ids, so a refused list leaves the stored one as it was. The outcome helpers turn
 * results into std::expected, which lets a test compare a list or an error text in one step.
 */
#include "account/saved_accounts.h"

#include <gtest/gtest.h>

#include <fstream>

#include "fifo.h"
#include "support/temp_data_dir.h"
#include "support/temp_dir.h"

namespace savrun::account {
namespace {

using testing::TempDir;
using testing::write_file;

constexpr const char* kA = "0b6a3f1e-2c4d-4e5f-8a9b-0c1d2e3f4a5b";
constexpr const char* kB = "9f8e7d6c-5b4a-4392-8170-6f5e4d3c2b1a";
constexpr const char* kDamaged = "accounts.json está dañado o contiene campos no permitidos";
constexpr const char* kInvalidIds = "accounts.json contiene identificadores inválidos o duplicados";

// The list, or the failure's text: what a read or a write came to.
std::expected<SavedAccounts, std::string> outcome(const Result<SavedAccounts>& result) {
    // The error is reduced to its text, so that both sides of a comparison are of plain comparable
    // types.
    if (!result) return std::unexpected(result.error().into_string());
    return *result;
}
std::expected<void, std::string> outcome(const Result<void>& result) {
    if (!result) return std::unexpected(result.error().into_string());
    return {};
}

std::string entry(const std::string& id, const std::string& email = "a@x.mx", const std::string& extra = "") {
    return R"({"id":")" + id + R"(","email":")" + email + R"(","name":""})" + extra;
}

// The shape is strict: exactly id, email and name, each a string and each given once, with nothing
// after the array. Ids are looked at separately and have their own message: capitals, missing
// hyphens or the same id twice are refused even if the e-mails differ. An empty file is damaged,
// unlike a missing one.
TEST(SavedAccountsFile, ReadsTheListOrRefusesIt) {
    struct Case {
        std::string content;
        std::expected<SavedAccounts, std::string> expected;
    };
    const std::string upper = "0B6A3F1E-2C4D-4E5F-8A9B-0C1D2E3F4A5B";
    const Case cases[] = {
        {"[]", SavedAccounts{}},
        {" [ " + entry(kA) + " ]\n", SavedAccounts{{kA, "a@x.mx", ""}}},
        {"[" + entry(kB) + "," + entry(kA) + "]", SavedAccounts{{kB, "a@x.mx", ""}, {kA, "a@x.mx", ""}}},
        {R"([{"id":")" + std::string(kA) + R"(","email":"a@x.mx","name":"","at":1}])", std::unexpected(kDamaged)},
        {R"([{"id":")" + std::string(kA) + R"(","email":"a@x.mx"}])", std::unexpected(kDamaged)},
        {R"([{"id":")" + std::string(kA) + R"(","email":"a@x.mx","name":null}])", std::unexpected(kDamaged)},
        {R"([{"id":")" + std::string(kA) + R"(","id":")" + std::string(kA) + R"(","email":"","name":""}])",
         std::unexpected(kDamaged)},
        {"[" + entry(kA) + "] x", std::unexpected(kDamaged)},
        {"{}", std::unexpected(kDamaged)},
        {"", std::unexpected(kDamaged)},
        {"[" + entry(upper) + "]", std::unexpected(kInvalidIds)},
        {"[" + entry("0b6a3f1e2c4d4e5f8a9b0c1d2e3f4a5b") + "]", std::unexpected(kInvalidIds)},
        {"[" + entry(kA, "a@x.mx") + "," + entry(kA, "b@x.mx") + "]", std::unexpected(kInvalidIds)},
    };
    for (const auto& c : cases) {
        // A new folder for each case keeps one content from being read as the next.
        TempDir dir;
        write_file(dir / "accounts.json", c.content);
        EXPECT_EQ(outcome(read_saved_accounts(dir / "accounts.json")), c.expected) << c.content;
    }
}

TEST(SavedAccountsFile, AMissingFileIsAnEmptyListAndAFolderIsUnreadable) {
    TempDir dir;
    EXPECT_EQ(outcome(read_saved_accounts(dir / "accounts.json")), SavedAccounts{});
    // The path now exists but is no regular file, so it must not pass for a missing list.
    std::filesystem::create_directories(dir / "accounts.json");
    EXPECT_EQ(outcome(read_saved_accounts(dir / "accounts.json")), std::unexpected("No se pudo leer accounts.json"));
}

TEST(SavedAccountsFile, AFifoIsUnreadableWithoutWaiting) {
    TempDir dir;
    const auto path = dir / "accounts.json";
    ASSERT_TRUE(test_fifo::make_fifo(path));
    // Opening a FIFO to read normally blocks until a writer opens it. A read that does so is
    // released after five seconds and gives no value, which the next check reports as a wait.
    auto read = test_fifo::within(path, std::chrono::seconds(5), [&] { return read_saved_accounts(path); });
    ASSERT_TRUE(read) << "reading accounts.json waited on the FIFO";
    EXPECT_EQ(outcome(*read), std::unexpected("No se pudo leer accounts.json"));
}

TEST(SavedAccountsFile, IsWrittenCompactlyAndOnlyWithValidIds) {
    // Must exist before the first write: it moves the data folder to a temporary place, and the
    // path check below confirms that the list is written there.
    testing::TempDataDir data;
    SavedAccounts list{{kA, "ana@x.mx", "Ana \"A\""}};
    ASSERT_TRUE(write_saved_accounts(list));
    const auto path = accounts_file_path().value();
    EXPECT_TRUE(path.string().starts_with(data.data().string()));
    std::ifstream in(path, std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text, R"([{"id":")" + std::string(kA) + R"(","email":"ana@x.mx","name":"Ana \"A\""}])");
    EXPECT_EQ(outcome(read_saved_accounts(path)), list);

    EXPECT_EQ(outcome(write_saved_accounts({{kA, "", ""}, {kA, "", ""}})), std::unexpected(kInvalidIds));
    // The duplicate ids were refused before the file was touched, so the earlier list is read back
    // unchanged.
    EXPECT_EQ(outcome(read_saved_accounts(path)), list) << "an invalid list is never stored";
    ASSERT_TRUE(write_saved_accounts({}));
    EXPECT_EQ(outcome(read_saved_accounts(path)), SavedAccounts{});
}

TEST(SavedAccountsList, UpsertMovesTheAccountToTheEnd) {
    SavedAccounts list{{kA, "old@x.mx", ""}, {kB, "b@x.mx", "B"}};
    // The old entry of the same id is dropped and a new one is appended with the e-mail and name
    // of the session, so A, B becomes B, A. Tokens have no place in the list.
    upsert_saved_account(list, Session{"t", "r", 0, kA, "new@x.mx", "Ana"});
    EXPECT_EQ(list, (SavedAccounts{{kB, "b@x.mx", "B"}, {kA, "new@x.mx", "Ana"}}));
    remove_saved_account(list, kB);
    EXPECT_EQ(list, (SavedAccounts{{kA, "new@x.mx", "Ana"}}));
}

}  // namespace
}  // namespace savrun::account
