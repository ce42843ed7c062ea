#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "account/session_slots.h"
#include "base/utf8.h"
#include "support/backend_stand_in.h"
#include "support/error_text.h"

namespace savrun::account {
namespace session_slots_test {

using savrun::testing::MemoryKeyring;
using savrun::testing::BackendStandIn;
using Op = MemoryKeyring::Op;
using platform::KeyringFailure;

// Slot ids are matched in lower case: this spelling is accepted, while the same id in upper case
// is refused in SlotIdsAndOwners.
constexpr const char* kUser = "0b0c6f1e-8d1c-4b8e-9a51-6f1e2f3a4b5c";
constexpr const char* kOtherUser = "11111111-2222-4333-8444-555555555555";
const std::string kService(kLocalSessionService);  // the stand-in is a local backend

// The slots measure parts in UTF-16 units, not bytes, so an emoji of four UTF-8 bytes counts as
// two. value() throws when the text has no length to give, which fails the calling test.
std::size_t utf16_length(std::string_view text) { return base::utf16_length(text).value(); }

// A session whose JSON text is exactly `units` UTF-16 code units long, the
// access token ending with `tail`.
Session session_of_units(std::size_t units, const std::string& tail = "") {
    // The JSON is first measured with just the tail as token, so field names, the other fields and
    // any escaping are already counted. Each added "a" is one unit: with a base of 300, a request
    // for 1000 units adds 700 letters. units must not be below the base, or the unsigned
    // subtraction wraps around.
    Session session = savrun::testing::test_session(kUser);
    session.access_token = tail;
    std::size_t base = utf16_length(*session_to_json(session));
    session.access_token = std::string(units - base, 'a') + tail;
    return session;
}

// Gives the tests two views of the same data: the slot calls under test, and direct access to the
// store that holds their entries.
class SlotStore : public ::testing::Test {
protected:
    void SetUp() override { BackendStandIn::get().reset(); }
    MemoryKeyring& store() { return BackendStandIn::get().credentials(); }
    SessionSlots& slots() { return BackendStandIn::get().accounts().slots; }
    // Returns the raw text stored under one user name, without the joining of parts or the checks
    // that a slot read makes. Account slots need their "account:" prefix spelled out here.
    std::optional<std::string> entry(const std::string& user) { return store().peek(kService, user); }
    Result<std::optional<Session>> read_session_slot(std::string_view slot) { return slots().read(slot); }
    Result<void> write_session_slot(std::string_view slot, const Session& session) { return slots().write(slot, session); }
    Result<void> delete_session_slot(std::string_view slot) { return slots().remove(slot); }
};

// Pins the upper edge of the single-entry form: at exactly 1000 units the entry is the JSON
// itself, with no header.
TEST_F(SlotStore, UpTo1000UnitsIsOneEntry) {
    Session session = session_of_units(1000);
    ASSERT_EQ(utf16_length(*session_to_json(session)), 1000u);
    ASSERT_TRUE(write_session_slot(kCurrentSlot, session));
    EXPECT_EQ(store().user_names(kService), std::vector<std::string>{"current"});
    EXPECT_EQ(entry("current"), session_to_json(session));
    EXPECT_EQ(read_session_slot(kCurrentSlot).value(), session);
}

// One unit past the limit changes the format: 1001 units become a header naming two parts, one of
// 1000 units and one of a single unit, so three entries in all.
TEST_F(SlotStore, Over1000UnitsIsAHeaderAndParts) {
    Session session = session_of_units(1001);
    ASSERT_TRUE(write_session_slot(kCurrentSlot, session));
    EXPECT_EQ(entry("current"), "savrun-partes:2");
    EXPECT_EQ(utf16_length(*entry("current__P0")), 1000u);
    EXPECT_EQ(utf16_length(*entry("current__P1")), 1u);
    EXPECT_EQ(store().user_names(kService).size(), 3u);
    EXPECT_EQ(read_session_slot(kCurrentSlot).value(), session);
}

TEST_F(SlotStore, ASurrogatePairIsNeverSplit) {
    // "😀" takes two units; placed so that it would take units 1000 and 1001.
    const std::string emoji = "\xF0\x9F\x98\x80";
    Session session = savrun::testing::test_session(kUser);
    // The count relies on access_token being the first field of the JSON. These 17 characters and
    // 982 letters fill units 1 to 999, so the emoji would straddle the boundary at 1000. Part 0
    // therefore has to stop at 999 units and leave the whole character to part 1. If the field
    // order changes, this sum must change too.
    const std::size_t before_token = std::string_view(R"({"access_token":")").size();
    session.access_token = std::string(999 - before_token, 'a') + emoji + "bcd";
    ASSERT_TRUE(write_session_slot(kCurrentSlot, session));
    auto part0 = *entry("current__P0");
    auto part1 = *entry("current__P1");
    EXPECT_FALSE(part0.ends_with("\xF0\x9F\x98")) << "part 0 must end on a whole character";
    EXPECT_EQ(utf16_length(part0), 999u);
    EXPECT_TRUE(part1.starts_with(emoji));
    EXPECT_EQ(read_session_slot(kCurrentSlot).value(), session);

}

TEST_F(SlotStore, AtMost1024PartsAndARefusalKeepsTheOldContent) {
    Session old = savrun::testing::test_session(kUser, "old");
    ASSERT_TRUE(write_session_slot(kCurrentSlot, old));
    // 1024 parts of 1000 units make 1,024,000 units, all ASCII here, so each part is exactly full.
    Session largest = session_of_units(1024 * 1000);
    ASSERT_TRUE(write_session_slot(kCurrentSlot, largest));
    EXPECT_EQ(entry("current"), "savrun-partes:1024");
    // Going from 1024 parts back to a single entry must also delete the old parts. A write that
    // replaced just the main entry would leave them in the store.
    ASSERT_TRUE(write_session_slot(kCurrentSlot, old));
    EXPECT_EQ(store().user_names(kService), std::vector<std::string>{"current"}) << "no part left behind";

    // One more unit would need part 1025. The size has to be checked before anything is stored or
    // deleted, since the old session must still be readable after the refusal.
    auto refused = write_session_slot(kCurrentSlot, session_of_units(1024 * 1000 + 1));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().into_string(), "La sesión supera el límite del almacenamiento en llavero");
    EXPECT_EQ(read_session_slot(kCurrentSlot).value(), old);
}

// Puts hand-made entries straight into the store, because a slot write would not produce them.
// Each row damages one thing, so the detail after the colon shows which check caught it.
TEST_F(SlotStore, DamagedRecordsAreReportedWithTheirDetail) {
    const std::string json = *session_to_json(savrun::testing::test_session(kUser));
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, std::string>> entries;
        std::string expected;  // empty: reads the session
    };
    // The rows mark the limits of what a read accepts. A header count must lie between 1 and 1024,
    // and a part must hold between 1 and 1000 units; the long part has 1001 spaces before its
    // JSON. The last two rows are readable: a single part is allowed even though a short session
    // is normally stored whole, a leading plus sign still parses as 2, and parts need not be full,
    // as the split after 10 characters shows.
    const Case cases[] = {
        {"zero parts", {{"current", "savrun-partes:0"}}, "Registro de sesión dañado o incompleto: cabecera inválida"},
        {"1025 parts",
         {{"current", "savrun-partes:1025"}},
         "Registro de sesión dañado o incompleto: cabecera inválida"},
        {"a letter", {{"current", "savrun-partes:x"}}, "Registro de sesión dañado o incompleto: cabecera inválida"},
        {"nothing after", {{"current", "savrun-partes:"}}, "Registro de sesión dañado o incompleto: cabecera inválida"},
        {"missing part",
         {{"current", "savrun-partes:2"}, {"current__P0", json}},
         "Registro de sesión dañado o incompleto: falta una parte"},
        {"empty part",
         {{"current", "savrun-partes:2"}, {"current__P0", json}, {"current__P1", ""}},
         "Registro de sesión dañado o incompleto: parte inválida"},
        {"long part",
         {{"current", "savrun-partes:1"}, {"current__P0", std::string(1001, ' ') + json}},
         "Registro de sesión dañado o incompleto: parte inválida"},
        {"not a session",
         {{"current", R"({"access_token":"a"})"}},
         "Registro de sesión dañado o incompleto: JSON inválido"},
        {"one part", {{"current", "savrun-partes:1"}, {"current__P0", json}}, ""},
        {"plus sign",
         {{"current", "savrun-partes:+2"}, {"current__P0", json.substr(0, 10)}, {"current__P1", json.substr(10)}},
         ""},
    };
    for (const auto& c : cases) {
        // Entries of the previous row would otherwise remain, and a left-over current__P1 could
        // hide the missing part that a later row relies on.
        store().wipe();
        for (const auto& [user, value] : c.entries) store().put(kService, user, value);
        auto result = read_session_slot(kCurrentSlot);
        if (c.expected.empty()) {
            ASSERT_TRUE(result) << c.name << ": " << result.error().into_string();
            EXPECT_EQ(result->value().user_id, kUser) << c.name;
        } else {
            ASSERT_FALSE(result) << c.name;
            EXPECT_EQ(result.error().into_string(), c.expected) << c.name;
        }
    }
}

// Where read answers with an error, inspect succeeds and describes the slot, so a caller can tell
// an empty slot from one whose content cannot be used. An empty slot, a damaged one, one with
// another account's session and a usable one are put in the same place in turn.
TEST_F(SlotStore, AnUnusableSlotIsToldByWhatItHolds) {
    using State = SlotContent::State;
    EXPECT_EQ(slots().inspect(kUser).value().state, State::empty);
    store().put(kService, std::string("account:") + kUser, "savrun-partes:x");
    auto damaged = slots().inspect(kUser).value();
    EXPECT_EQ(damaged.state, State::damaged);
    EXPECT_TRUE(damaged.unusable());
    EXPECT_EQ(damaged.problem.into_string(), "Registro de sesión dañado o incompleto: cabecera inválida");

    // This entry is well-formed JSON under the wrong id, so what makes it unusable is its owner
    // and not its format.
    store().put(kService, std::string("account:") + kUser, *session_to_json(savrun::testing::test_session(kOtherUser)));
    auto foreign = slots().inspect(kUser).value();
    EXPECT_EQ(foreign.state, State::other_account);
    EXPECT_TRUE(foreign.unusable());

    // The write goes over the foreign session without complaint: the owner check on writing
    // concerns the new session, not what the slot held before.
    ASSERT_TRUE(write_session_slot(kUser, savrun::testing::test_session(kUser)));
    auto usable = slots().inspect(kUser).value();
    EXPECT_EQ(usable.state, State::session);
    EXPECT_FALSE(usable.unusable());
    EXPECT_EQ(usable.session->user_id, kUser);
}

// The header says 0 parts, so its count cannot guide the deletion. Parts 0, 7 and 1023 must go
// despite the gaps between them, which means that a missing part may not end the search. Part 1024
// lies outside the valid range of 0 to 1023 and stays.
TEST_F(SlotStore, DeletingADamagedSlotRemovesEveryPartThatExists) {
    store().put(kService, "current", "savrun-partes:0");
    store().put(kService, "current__P0", "a");
    store().put(kService, "current__P7", "b");
    store().put(kService, "current__P1023", "c");
    store().put(kService, "current__P1024", "beyond");
    ASSERT_TRUE(delete_session_slot(kCurrentSlot));
    EXPECT_EQ(store().user_names(kService), std::vector<std::string>{"current__P1024"});
}

// Removing what is not there counts as success: first with nothing stored, then with a header for
// five parts of which number 3 is absent.
TEST_F(SlotStore, DeletingEmptyAndIncompleteSlotsSucceeds) {
    EXPECT_TRUE(delete_session_slot(kCurrentSlot));
    store().put(kService, "current", "savrun-partes:5");
    for (int i : {0, 1, 2, 4}) store().put(kService, "current__P" + std::to_string(i), "x");
    EXPECT_TRUE(delete_session_slot(kCurrentSlot));
    EXPECT_TRUE(store().user_names(kService).empty());
}

TEST_F(SlotStore, SlotIdsAndOwners) {
    const std::string upper = "0B0C6F1E-8D1C-4B8E-9A51-6F1E2F3A4B5C";
    // Accepted are the fixed name and lower-case ids, compared exactly. A capital letter, an empty
    // name or a trailing space is refused, for reading and deleting alike.
    for (const std::string& bad : {upper, std::string("Current"), std::string(""), std::string(kUser) + " "}) {
        EXPECT_EQ(read_session_slot(bad).error().into_string(), "Identificador de ranura de sesión inválido") << bad;
        EXPECT_EQ(delete_session_slot(bad).error().into_string(), "Identificador de ranura de sesión inválido") << bad;
    }
    Session mine = savrun::testing::test_session(kUser);
    ASSERT_TRUE(write_session_slot(kUser, mine));
    EXPECT_TRUE(entry(std::string("account:") + kUser));
    EXPECT_EQ(read_session_slot(kUser).value(), mine);

    // The call count is taken just before the refused write, so an equal count afterwards proves
    // that ownership was checked without asking the store.
    auto calls = store().call_count();
    EXPECT_EQ(write_session_slot(kOtherUser, mine).error().into_string(), "La sesión no pertenece a la ranura");
    EXPECT_EQ(store().call_count(), calls) << "refused before touching the store";

    // Ownership is checked again on reading, because an entry can reach the store by another way
    // than a slot write. Its text differs from that of the refused write, which tells the two
    // cases apart.
    store().put(kService, std::string("account:") + kOtherUser, *session_to_json(mine));
    EXPECT_EQ(read_session_slot(kOtherUser).error().into_string(), "La sesión del llavero no pertenece a la ranura");
    EXPECT_TRUE(write_session_slot(kCurrentSlot, mine)) << "any session goes into current";
}

TEST_F(SlotStore, StoreFailuresAreNamedAndAFailedWriteCleansUp) {
    // 2500 units make three parts, so a failure at part 1 comes in the middle of the write, with
    // other entries already stored that have to be taken back.
    Session session = session_of_units(2500);
    store().fail(Op::Store, MemoryKeyring::user_named("current__P1"), KeyringFailure::Failed);
    EXPECT_EQ(write_session_slot(kCurrentSlot, session).error().into_string(), "Llavero de sesión: falló la escritura");
    EXPECT_TRUE(store().user_names(kService).empty()) << "header and part 0 removed again";

    store().clear_failures();
    store().fail(Op::Store, MemoryKeyring::user_named("current__P1"), KeyringFailure::Unreachable);
    // Now the clean-up fails as well. The error must carry both causes, the write's first, since
    // the slot may be left with pieces of the session.
    store().fail(Op::Remove, MemoryKeyring::user_named("current__P0"), KeyringFailure::Failed);
    EXPECT_EQ(
        write_session_slot(kCurrentSlot, session).error().into_string(),
        "Llavero de sesión: no se pudo abrir la entrada; no se pudo limpiar: Llavero de sesión: falló el borrado");

    store().clear_failures();
    // The clean-up that just failed can leave entries behind; they are cleared before the next
    // case.
    store().wipe();
    store().fail(Op::Read, [](const auto&) { return true; }, KeyringFailure::Failed);
    EXPECT_EQ(read_session_slot(kCurrentSlot).error().into_string(), "Llavero de sesión: falló la lectura");

    store().clear_failures();
    store().put(kService, "current", "x");
    // The entry outlives its removal here, so delete has to look again afterwards. This gets a
    // text of its own, different from that of a removal that reports failure.
    store().keep_on_remove("current");
    EXPECT_EQ(delete_session_slot(kCurrentSlot).error().into_string(), "Llavero de sesión: la entrada persiste tras borrarla");
}

TEST_F(SlotStore, ASecondOperationWhileOneWorksFailsAtOnce) {
    store().stall();
    // The async policy forces a thread of its own. A deferred call would not start until get(),
    // and nothing would be holding the store in the meantime.
    auto first = std::async(std::launch::async, [this] { return read_session_slot(kCurrentSlot); });
    // Waits until the first read is really inside the store. Without this the write below could
    // get there first and be the one that stalls.
    ASSERT_TRUE(store().wait_for_stalled_call(std::chrono::seconds(5)));
    auto start = std::chrono::steady_clock::now();
    auto second = write_session_slot(kCurrentSlot, savrun::testing::test_session(kUser));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error().into_string(), "Llavero de sesión ocupado o no disponible");
    // The release has to come before first.get(), which waits for the stalled read to finish.
    store().release();
    EXPECT_TRUE(first.get());
}

// An operation must give up its hold on the store before its caller gets the result. If it let go
// slightly later, the next call could be told that the store is busy; 600 calls in a row make such
// a gap likely to show.
TEST_F(SlotStore, BackToBackOperationsNeverFindTheStoreBusy) {
    Session session = savrun::testing::test_session(kUser);
    for (int i = 0; i < 200; ++i) {
        ASSERT_TRUE(write_session_slot(kCurrentSlot, session)) << "round " << i;
        auto read = read_session_slot(kCurrentSlot);
        ASSERT_TRUE(read) << "round " << i << ": " << read.error().into_string();
        ASSERT_TRUE(delete_session_slot(kCurrentSlot)) << "round " << i;
    }
}

TEST_F(SlotStore, AWriteWhoseCallerGaveUpLeavesTheSlotEmpty) {
    ASSERT_TRUE(write_session_slot(kCurrentSlot, savrun::testing::test_session(kUser, "old")));
    store().stall();
    auto start = std::chrono::steady_clock::now();
    auto written = write_session_slot(kCurrentSlot, savrun::testing::test_session(kUser, "new"));
    auto waited = std::chrono::steady_clock::now() - start;
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error().into_string(), "El llavero de sesión no respondió a tiempo");
    // The caller gives up after about 8 seconds. The lower bound leaves 100 ms for timer
    // tolerance, the upper one 2 seconds for a slow machine.
    EXPECT_GE(waited, std::chrono::milliseconds(7900));
    EXPECT_LT(waited, std::chrono::seconds(10));
    store().release();
    // The abandoned thread finishes alone: it empties the slot, then lets go.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    // Starts as an error, so the assertion after the loop fails if no read ever succeeds.
    Result<std::optional<Session>> after = std::unexpected(base::AppError::plain("not read"));
    while (std::chrono::steady_clock::now() < deadline) {
        after = read_session_slot(kCurrentSlot);
        // While the abandoned write still holds the store, reads answer busy, and that alone is
        // worth another try. Success or a different error ends the wait at once.
        if (after || after.error().message() != kSessionStoreBusyText) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_TRUE(after) << after.error().into_string();
    // Neither the old nor the new session may remain: the caller was told that the write failed,
    // so a session that appeared later would contradict that answer.
    EXPECT_EQ(*after, std::nullopt);
    EXPECT_TRUE(store().user_names(kService).empty());
}

TEST_F(SlotStore, LocalSessionsAreClearedInOrderUntilTheFirstFailure) {
    Session mine = savrun::testing::test_session(kUser);
    ASSERT_TRUE(write_session_slot(kCurrentSlot, mine));
    ASSERT_TRUE(write_session_slot(kUser, mine));
    // Same user name under the hosted service: clearing must be bound to the local service and
    // leave this entry alone.
    store().put(std::string(kSessionService), "current", "hosted session stays");
    auto later = std::chrono::steady_clock::now() + std::chrono::seconds(8);

    // The answer has two layers. The outer one is empty if the deadline passed, and the inner one
    // holds the result of the clearing, so both are checked.
    auto cleared = slots().clear_local({"current", kUser}, later);
    ASSERT_TRUE(cleared && *cleared);
    EXPECT_TRUE(store().user_names(kService).empty());
    EXPECT_TRUE(store().peek(std::string(kSessionService), "current"));

    ASSERT_TRUE(write_session_slot(kCurrentSlot, mine));
    // The invalid id comes first on purpose: the valid slot after it must remain untouched.
    cleared = slots().clear_local({"NOT-AN-ID", "current"}, later);
    ASSERT_TRUE(cleared);
    EXPECT_EQ(cleared->error().into_string(), "Identificador de ranura de sesión inválido");
    EXPECT_TRUE(entry("current")) << "stopped at the first failure";

    EXPECT_FALSE(slots().clear_local({"current"}, std::chrono::steady_clock::now() - std::chrono::seconds(1)))
        << "past its deadline nothing is answered";
}

}  // namespace session_slots_test
}  // namespace savrun::account
