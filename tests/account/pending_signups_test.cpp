/*
 * Checks the timestamp parser, the e-mail normalization and the in-memory store of sign-ups that
 * wait for their confirmation. A record is stored under its normalized e-mail together with a
 * registration, and taking it removes it. Age comes from a clock that the fixture replaces, so
 * records grow old without any sleep.
 */
#include "account/pending_signups.h"

#include <gtest/gtest.h>

namespace savrun::account {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Fractions are dropped and offsets subtracted: midnight at +01:00 is 23:00 UTC of the day before,
// 1704067200 - 3600 = 1704063600. February 30 of 2024 runs on into March 1, and second 60 equals
// the first second of the next minute. A small z is accepted but a small t is not.
TEST(Rfc3339Seconds, ReadsTheTimestampsOfTheAuthenticationService) {
    const std::pair<const char*, std::optional<std::int64_t>> cases[] = {
        {"1970-01-01T00:00:00Z", 0},
        {"2024-01-01T00:00:00Z", 1704067200},
        {"2024-01-01T00:00:00.123456z", 1704067200},
        {"2024-01-01 00:00:00.5+01:00", 1704063600},
        {"2023-12-31T19:00:00-05:00", 1704067200},
        {"2024-02-30T10:00:00Z", 1709287200},  // the day is not checked against the month
        {"2016-12-31T23:59:60Z", 1483228800},
        {"1969-12-31T23:59:59Z", -1},
        {"2024-01-01T00:00:00", std::nullopt},
        {"2024-01-01T00:00:00.Z", std::nullopt},
        {"2024-01-01T00:00:00Z ", std::nullopt},
        {"2024-01-01t00:00:00Z", std::nullopt},
        {"2024-13-01T00:00:00Z", std::nullopt},
        {"2024-01-01T24:00:00Z", std::nullopt},
        {"2024-01-01T00:00:61Z", std::nullopt},
        {"2024-01-01T00:00:00+24:00", std::nullopt},
        {"2024-01-01T00:00:00+0100", std::nullopt},
        {"24-01-01T00:00:00Z", std::nullopt},
    };
    for (auto [text, expected] : cases) EXPECT_EQ(parse_rfc3339_seconds(text), expected) << text;
}

class PendingSignUpRecords : public ::testing::Test {
protected:
    void SetUp() override {
        // The clock reads now_ at each call, so a test ages the records by moving that field.
        records_.set_clock([this] { return now_; });
    }

    Clock::time_point now_ = Clock::now();
    PendingSignUps records_;
};

TEST_F(PendingSignUpRecords, AreKeyedByTheTrimmedLowerCaseEmail) {
    EXPECT_EQ(normalize_email("  Ana.Ruiz@Example.MX\n"), "ana.ruiz@example.mx");
    EXPECT_EQ(normalize_email("\u00a0ÑANDÚ@x.mx"), "ñandú@x.mx");
    records_.store("  Ana@X.mx ", "secreta 1", "reg1");
    // A registration that does not match gets nothing and leaves the record, which the next call
    // still finds.
    EXPECT_FALSE(records_.take_for("ana@x.mx", "other"));
    auto taken = records_.take_for("ana@x.mx", "reg1");
    ASSERT_TRUE(taken);
    EXPECT_EQ(taken->password, "secreta 1");
    EXPECT_FALSE(records_.take("ana@x.mx")) << "taken once";
}

TEST_F(PendingSignUpRecords, AnEmptyRegistrationStoresNothing) {
    records_.store("ana@x.mx", "pw", "");
    EXPECT_FALSE(records_.take("ana@x.mx"));
}

TEST_F(PendingSignUpRecords, ANinthEmailEmptiesAFullMap) {
    for (int i = 1; i <= 8; ++i) records_.store("u" + std::to_string(i) + "@x.mx", "pw", "r");
    // The same e-mail again only replaces its own record.
    records_.store("u3@x.mx", "new", "r3");
    // Finding u1 proves that storing u3 twice did not empty the full map. Taking it leaves seven
    // records, so it is stored again to have eight before u9 arrives.
    EXPECT_TRUE(records_.take("u1@x.mx"));
    records_.store("u1@x.mx", "pw", "r");
    records_.store("u9@x.mx", "pw", "r9");
    for (int i = 1; i <= 8; ++i) EXPECT_FALSE(records_.take("u" + std::to_string(i) + "@x.mx")) << i;
    EXPECT_TRUE(records_.take("u9@x.mx"));
}

TEST_F(PendingSignUpRecords, RecordsOfThirtyMinutesAreSweptAtTheNextStore) {
    records_.store("old@x.mx", "pw", "r1");
    records_.store("young@x.mx", "pw", "r2");
    // One second short of the limit the record is still there. The next step reaches 1800 seconds,
    // and the store of another e-mail then sweeps the old one.
    now_ += 1799s;
    auto young = records_.take("young@x.mx");
    ASSERT_TRUE(young);
    EXPECT_EQ(records_.age_seconds(*young), 1799);
    now_ += 1s;
    records_.store("new@x.mx", "pw", "r3");
    EXPECT_FALSE(records_.take("old@x.mx"));
    EXPECT_TRUE(records_.take("new@x.mx"));
}

}  // namespace
}  // namespace savrun::account
