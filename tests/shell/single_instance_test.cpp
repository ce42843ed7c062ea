/*
 * Checks how one process becomes the primary instance for a program path, using files in a
 * temporary folder. claim_instance gives a record that holds the lock, or nothing when another
 * holder exists; a claim that is not an autostart first leaves a show request and waits for it to
 * be taken. The holder's record goes into an InstanceSlot, and consume_show_request and
 * write_restart_marker work only while it is there. The remaining tests cover the restart marker:
 * its text, its age limit and its removal when the primary instance starts.
 */
#include "shell/single_instance.h"

#include <sys/stat.h>

#include <atomic>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "support/temp_dir.h"
#include "support/error_text.h"

using namespace savrun::shell;
using savrun::testing::TempDir;
using savrun::testing::write_file;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

namespace {

// Looks every 20 ms and gives up after 400 ms, so a request that nobody takes costs a test under
// half a second.
constexpr ClaimTiming kQuick{std::chrono::milliseconds(20), std::chrono::milliseconds(400)};

// Tries the condition before looking at the clock, so it runs at least once and returns at once if
// it already holds. Otherwise it tries again every 10 ms for up to 3 s.
template <class Pred>
bool eventually(Pred pred) {
    auto until = Clock::now() + std::chrono::seconds(3);
    while (!pred()) {
        if (Clock::now() >= until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

// A file that cannot be opened reads as an empty string, the same as an empty file.
std::string read_file(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// A record in SINGLE_INSTANCE for one test, taken out again at its end.
struct InstalledInstance {
    InstalledInstance(InstanceSlot& slot, SingleInstance record) : slot(slot) { slot.install(std::move(record)); }
    // Runs as well when a failed ASSERT leaves the test early, so the record does not stay in the
    // slot.
    ~InstalledInstance() { slot.take(); }
    InstanceSlot& slot;
};

// Each test gets a fresh fixture, and so its own folder and slot. The member order matters: paths
// is computed from data, which has to be constructed first.
class SingleInstanceFiles : public ::testing::Test {
protected:
    TempDir data;
    InstancePaths paths = instance_paths(data.path(), "/opt/Savrun/savrun");
    std::shared_ptr<InstanceSlot> slot = std::make_shared<InstanceSlot>();

    // The outer level of the result reports an error, the inner one whether this claim got the
    // lock; the double dereference unwraps both.
    SingleInstance claim_primary() {
        auto claim = claim_instance(paths, false, kQuick);
        EXPECT_TRUE(claim.has_value() && claim->has_value());
        return std::move(**claim);
    }
};

}  // namespace

// Eight bytes are written as 16 hex digits. That key, after "app-", is the common stem of the
// lock, show request and restart marker files, so another program path gets another set of files.
TEST(InstanceKey, FirstEightBytesOfTheDigestOfTheResolvedPath) {
    EXPECT_EQ(instance_key("/opt/Savrun/savrun"), "2ff44d673cde0694");
    EXPECT_EQ(instance_key("/home/ana/Savrun 2/savrun"), "8b963892118d1716");
    auto paths = instance_paths("/datos/Savrun", "/opt/Savrun/savrun");
    EXPECT_EQ(paths.instance_dir, fs::path("/datos/Savrun/instancias"));
    EXPECT_EQ(paths.instance_name, "app-2ff44d673cde0694");
    EXPECT_EQ(paths.lock_file, fs::path("/datos/Savrun/instancias/app-2ff44d673cde0694.lock"));
    EXPECT_EQ(paths.show_request, fs::path("/datos/Savrun/instancias/app-2ff44d673cde0694.mostrar"));
    EXPECT_EQ(paths.restart_marker, fs::path("/datos/Savrun/instancias/app-2ff44d673cde0694.reinicio"));
}

TEST_F(SingleInstanceFiles, TheFirstClaimHoldsTheLockAndCreatesThePrivateFolder) {
    auto primary = claim_primary();
    EXPECT_TRUE(primary.lock_file);
    EXPECT_EQ(primary.instance_name, paths.instance_name);
    EXPECT_EQ(primary.show_request_path, paths.show_request);
    struct stat st {};
    ASSERT_EQ(::stat(paths.instance_dir.c_str(), &st), 0);
    // st_mode also holds the file type, so the mask leaves just the permission bits.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_TRUE(fs::exists(paths.lock_file));
}

TEST_F(SingleInstanceFiles, AnAutostartWhileAnotherRunsEndsAtOnceWithoutARequest) {
    auto primary = claim_primary();
    auto start = Clock::now();
    // Both claims come from the same process, so the lock has to conflict even there; fcntl record
    // locks, which belong to a process, would let the second one through.
    auto second = claim_instance(paths, true);
    ASSERT_TRUE(second.has_value());
    EXPECT_FALSE(second->has_value());
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(2)) << "no waiting";
    EXPECT_FALSE(fs::exists(paths.show_request));
}

TEST_F(SingleInstanceFiles, ASecondStartAsksAndEndsOnceTheRequestIsTaken) {
    auto primary = claim_primary();
    InstalledInstance installed(*slot, std::move(primary));
    std::atomic<int> shown = 0;
    std::thread watcher([&] {
        // Plays the part of the running instance: at most 100 turns of 30 ms, about 3 s, which
        // ends before the second claim's 5 s limit.
        for (int i = 0; i < 100 && !shown; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(30));
            slot->consume_show_request([] { return true; }, [&] { ++shown; });
        }
    });
    auto second = claim_instance(paths, false, {std::chrono::milliseconds(20), std::chrono::seconds(5)});
    // Joined before the first ASSERT, because an early return with the thread still joinable would
    // end the process.
    watcher.join();
    ASSERT_TRUE(second.has_value());
    EXPECT_FALSE(second->has_value());
    EXPECT_EQ(shown, 1);
    EXPECT_FALSE(fs::exists(paths.show_request));
}

TEST_F(SingleInstanceFiles, ASecondStartGivesUpAndLeavesItsRequestWhileTheWindowMayNotShow) {
    auto primary = claim_primary();
    InstalledInstance installed(*slot, std::move(primary));
    // Nobody polls the slot, so this waits the full 400 ms. Giving up is not an error: the result
    // is still an empty claim.
    auto second = claim_instance(paths, false, kQuick);
    ASSERT_TRUE(second.has_value());
    EXPECT_FALSE(second->has_value());
    // A stop has begun: the request stays for later.
    int shown = 0;
    // The return value tells whether the slot still has a record, not whether the window was
    // shown: it is true for a refused request and also when there is no request.
    EXPECT_TRUE(slot->consume_show_request([] { return false; }, [&] { ++shown; }));
    EXPECT_TRUE(fs::exists(paths.show_request));
    EXPECT_EQ(shown, 0);
    EXPECT_TRUE(slot->consume_show_request([] { return true; }, [&] { ++shown; }));
    EXPECT_FALSE(fs::exists(paths.show_request));
    EXPECT_EQ(shown, 1);
    // Nothing to take: nothing shown.
    EXPECT_TRUE(slot->consume_show_request([] { return true; }, [&] { ++shown; }));
    EXPECT_EQ(shown, 1);
}

TEST_F(SingleInstanceFiles, TheWatcherTakesARequestWithinItsTurnAndEndsWithTheRecord) {
    // Optional so that the record can be taken out in the middle of the test.
    std::optional<InstalledInstance> installed(std::in_place, *slot, claim_primary());
    // The callback shares ownership of the counter, so it stays valid even if the watcher outlives
    // the test body.
    auto shown = std::make_shared<std::atomic<int>>(0);
    start_show_request_watcher(slot, [] { return true; }, [shown] { ++*shown; });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));

    write_file(paths.show_request, "");
    auto start = Clock::now();
    while (fs::exists(paths.show_request) && Clock::now() - start < std::chrono::seconds(3))
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    auto took = Clock::now() - start;
    EXPECT_FALSE(fs::exists(paths.show_request));
    EXPECT_LT(took, std::chrono::milliseconds(700)) << "one 300 ms turn, with room for a loaded machine";
    // The file being gone does not prove that the callback has run yet, so the count is polled.
    EXPECT_TRUE(eventually([&] { return *shown == 1; }));

    installed.reset();  // the final exit: the watcher ends at its next turn
    EXPECT_FALSE(slot->consume_show_request([] { return true; }, [] {}));
    // Longer than one 300 ms turn, so the watcher has had time to find the record gone. The 700 ms
    // after the new request cover two more turns in which a live watcher would have taken it.
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    write_file(paths.show_request, "");
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
    EXPECT_TRUE(fs::exists(paths.show_request));
    EXPECT_EQ(*shown, 1);
}

TEST_F(SingleInstanceFiles, ClosingTheLockFileLetsTheNextStartBecomePrimaryAtOnce) {
    std::optional<SingleInstance> primary = claim_primary();
    // Destroying the record is all that releases the lock. The next claim is an autostart, which
    // would come back empty at once if the lock were still held.
    primary.reset();
    auto next = claim_instance(paths, true);
    ASSERT_TRUE(next.has_value());
    EXPECT_TRUE(next->has_value());
}

TEST_F(SingleInstanceFiles, AFolderThatCannotBeCreatedIsAStartUpFailure) {
    write_file(paths.instance_dir, "");  // a file where the folder goes
    auto claim = claim_instance(paths, false, kQuick);
    // A failure sits in the outer level, unlike "another instance runs", which is a success with
    // an empty claim.
    ASSERT_FALSE(claim.has_value());
    EXPECT_NE(claim.error().into_string().find("(os error "), std::string::npos) << claim.error().into_string();
    EXPECT_TRUE(claim.error().is_plain());
}

// Blanks around the number and a single leading plus are accepted. 18446744073709551615 is the
// largest 64-bit value; one more must give nothing instead of wrapping round to 0.
TEST(RestartMarker, ParsesTrimmedUnsignedDecimal) {
    struct Case {
        const char* text;
        std::optional<std::uint64_t> value;
    } cases[] = {
        {"1700000000", 1700000000},
        {"  1700000000 \n", 1700000000},
        {"+42", 42},
        {"0", 0},
        {"18446744073709551615", UINT64_MAX},
        {"18446744073709551616", std::nullopt},
        {"-5", std::nullopt},
        {"12a", std::nullopt},
        {"1 2", std::nullopt},
        {"+", std::nullopt},
        {"++1", std::nullopt},
        {"", std::nullopt},
        {" \n", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_restart_marker(c.text), c.value) << '"' << c.text << '"';
}

// The limit is inclusive: a marker 600 s old counts, one 601 s old does not. A marker one second
// ahead is refused, although an unsigned now - marker would wrap to a huge number.
TEST(RestartMarker, CountsUpToSixHundredSecondsAndNeverFromTheFuture) {
    const std::uint64_t now = 1'700'000'000;
    EXPECT_TRUE(is_recent_restart(now, now));
    EXPECT_TRUE(is_recent_restart(now - 600, now));
    EXPECT_FALSE(is_recent_restart(now - 601, now));
    EXPECT_FALSE(is_recent_restart(now + 1, now));
    EXPECT_FALSE(is_recent_restart(std::nullopt, now));
}

TEST_F(SingleInstanceFiles, ThePrimaryInstanceReadsAndRemovesTheMarkerInEveryCase) {
    const std::uint64_t now = 1'700'000'000;
    struct Case {
        std::string marker;
        bool restarted;
    } cases[] = {
        {std::to_string(now - 600), true},
        {std::to_string(now - 601), false},
        {std::to_string(now + 5), false},
        {" " + std::to_string(now - 10) + "\n", true},
        {"ayer", false},
        {"", false},
    };
    for (const auto& c : cases) {
        // Claimed anew each round: the previous record ends with the loop body and frees the lock,
        // without which this claim would find it taken.
        auto primary = claim_primary();
        write_file(paths.restart_marker, c.marker);
        write_file(paths.show_request, "");
        // The time is passed in, so the ages are exact: now - 600 is recent, now - 601 is not. A
        // show request left from before is dropped along with the marker.
        prepare_primary_instance(primary, now);
        EXPECT_EQ(primary.restarted, c.restarted) << c.marker;
        EXPECT_FALSE(fs::exists(paths.restart_marker)) << c.marker;
        EXPECT_FALSE(fs::exists(paths.show_request)) << c.marker;
    }
    auto primary = claim_primary();
    prepare_primary_instance(primary, now);  // no marker at all
    EXPECT_FALSE(primary.restarted);
}

TEST_F(SingleInstanceFiles, TheRestartMarkerIsWrittenOnlyWhileTheRecordIsKept) {
    slot->write_restart_marker();
    EXPECT_FALSE(fs::exists(paths.restart_marker));
    {
        InstalledInstance installed(*slot, claim_primary());
        auto before = unix_now();
        slot->write_restart_marker();
        auto written = parse_restart_marker(read_file(paths.restart_marker));
        ASSERT_TRUE(written);
        EXPECT_GE(*written, before);
        EXPECT_LE(*written, unix_now());
        // The parser would also accept blanks or a plus, so the raw text is compared with the
        // number written back.
        EXPECT_EQ(read_file(paths.restart_marker), std::to_string(*written));  // digits only
        // Removed so that the last check can only find a marker written after the record was taken
        // out.
        fs::remove(paths.restart_marker);
    }
    slot->write_restart_marker();
    EXPECT_FALSE(fs::exists(paths.restart_marker));
}
