// Adoption and take-over of the machine's single Antigravity session, with
// the fake `agy` of tests/fakes answering the sign-in status, the keyring in
// memory and the process inventory handed over by each test.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "auth/agy_owner_writer.h"
#include "auth/agy_owner_writer_internal.h"
#include "auth/agy_ownership.h"
#include "auth/agy_take_over.h"
#include "auth/auth_caches.h"
#include "core/atomic_write.h"
#include "platform/file_lock.h"
#include "support/error_text.h"
#include "support/memory_keyring.h"
#include "support/run_process.h"
#include "support/signed_in.h"
#include "support/temp_dir.h"
#include "support/temp_home.h"

namespace savrun::auth {
namespace {

namespace fs = std::filesystem;
using core::AgentKind;
using platform::InventoriedProcess;
using namespace std::chrono_literals;

// Printed by the fake program, together with exit code 1, to stand for a signed-out session.
constexpr const char* kSignedOut = "Error: Please sign in to view available models";
// The lock's error with its code in brackets, the form in which it is embedded in the "motivo" of
// a failed undo or restore.
const std::string kBusyText = "[PROFILE_BUSY] Otra instancia está usando los perfiles; vuelve a intentar";

// Code and message without the parameters, for tests that check the parameters separately.
std::string head(const base::AppError& error) { return "[" + error.code() + "] " + error.message(); }

// Each test starts with a signed-in caller, no recorded owner, a stored credential, an empty
// process inventory and a fake program that reports a live session. Tests then change only the
// piece they are about.
class SessionOwnerTest : public testing::SignedInTest {
protected:
    void SetUp() override {
        SignedInTest::SetUp();
        clear_agent_auth_caches();
        fs::create_symlink(testing::fake_binary("agy"), bin_.path() / "agy");
        // The folder is captured by value, so the finder does not depend on the fixture's members.
        // Other agents are reported as not installed.
        auth_.tools.find_agent_cli = [bin = bin_.path()](AgentKind kind) -> std::optional<fs::path> {
            if (kind != AgentKind::Antigravity) return std::nullopt;
            return bin / "agy";
        };
        // No process of the user runs unless a test says so.
        auth_.inventory_processes = [] { return platform::InventoryResult(std::vector<InventoriedProcess>{}); };
        // The same service and user name pair that credential_kept() looks up, so a test can tell
        // whether the command got as far as deleting it.
        keyring_->put(platform::KeyringItem{"gemini", "antigravity", {}}, "token de Google");
    }

    // The answer is read from agy.json beside the link. Without this call the fake reports a
    // signed-in session, whatever the keyring in memory holds.
    void agy_answers_signed_out() {
        std::ofstream(bin_.path() / "agy.json") << nlohmann::json{{"status", {{"out", kSignedOut}, {"exit", 1}}}}.dump();
    }
    // The probe answers `status` after taking the profile lock for good:
    // whatever the command writes afterwards finds it busy.
    void probe_answers_holding_the_lock(std::optional<bool> logged_in) {
        // The moment matters: the command has already written its claim when it probes, so that
        // first write succeeds and only the later undo or restore meets the lock.
        auth_.probe = [this, logged_in](const AuthProbeTools&, AgentKind agent, const core::Identity&) {
            auto file = platform::open_lock_file(tmp_.data() / "perfiles.lock");
            EXPECT_TRUE(file);
            // Moved into the fixture because a local descriptor would close on return and release
            // the lock before the command tries to write again.
            held_ = std::move(*file);
            EXPECT_EQ(platform::try_lock_exclusive(*held_).value(), platform::LockAttempt::Acquired);
            AuthStatus status{.agent = agent};
            // An empty optional means the state is unknown, which the commands treat differently
            // from signed out.
            status.logged_in = logged_in;
            return status;
        };
    }
    void record_owner(const std::string& id) { ASSERT_TRUE(save_agy_owner(tmp_.data(), id)); }
    fs::path owner_file() const { return tmp_.data() / "agy-dueno.json"; }
    // Raw bytes rather than the parsed owner, so that a rewrite with the same meaning but another
    // spelling would also show, and a damaged file can be compared.
    std::string owner_bytes() const { return testing::slurp(owner_file()); }
    bool credential_kept() const { return keyring_->peek("gemini", "antigravity").has_value(); }

    testing::TempDir bin_;
    testing::ScopedMemoryKeyring keyring_;
    AgentAuth auth_;
    Logins logins_;
    // Empty except in tests that use probe_answers_holding_the_lock(); from then on it keeps the
    // lock until the fixture is destroyed.
    std::optional<platform::UniqueFd> held_;
};

// --- adoption ---

TEST_F(SessionOwnerTest, AdoptionOfASignedInSessionRecordsTheCaller) {
    auto answer = agy_adopt(auth_, me_);
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(*answer, "Antigravity quedó conectado a tu cuenta de Savrun.");
    // Two layers are unwrapped: value() for the read having worked, and the arrow for an owner
    // being recorded at all.
    EXPECT_EQ(core::read_agy_owner_file(tmp_.data()).value()->owner, me_.user_id);
}

// Adoption records the caller before it asks for the sign-in status, so a signed-out answer has to
// take that record away again.
TEST_F(SessionOwnerTest, AdoptionWithoutASessionLeavesNoOwner) {
    agy_answers_signed_out();
    auto answer = agy_adopt(auth_, me_);
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(),
              "[AGY_NO_SESSION_TO_ADOPT] No hay ninguna sesión de Antigravity que usar. Conecta la tuya.");
    EXPECT_FALSE(fs::exists(owner_file()));
}

// Only the agent is filled in, leaving both the sign-in state and its detail unset. The fallback
// "estado desconocido." then serves as the reason, with its full stop included, and the claim is
// undone as for a signed-out answer.
TEST_F(SessionOwnerTest, AdoptionOfAnUnknownStateWithoutDetailIsUnconfirmed) {
    auth_.probe = [](const AuthProbeTools&, AgentKind agent, const core::Identity&) { return AuthStatus{.agent = agent}; };
    auto answer = agy_adopt(auth_, me_);
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().code(), "AGY_SESSION_UNCONFIRMED");
    EXPECT_EQ(answer.error().message(),
              "No se pudo confirmar la sesión de Antigravity: estado desconocido. Puedes reintentar.");
    EXPECT_EQ(answer.error().params(), (base::Params{{"motivo", "estado desconocido."}}));
    EXPECT_FALSE(fs::exists(owner_file()));
}

// The probe says signed out, which calls for the undo, and holds the lock, which stops it. The
// caller stays recorded without a session, so the error must carry both the original result and
// why the undo failed.
TEST_F(SessionOwnerTest, AnUndoBlockedByTheLockIsReportedWithTheLocksError) {
    probe_answers_holding_the_lock(false);
    auto answer = agy_adopt(auth_, me_);
    ASSERT_FALSE(answer);
    const std::string result = "No hay ninguna sesión de Antigravity que usar. Conecta la tuya.";
    EXPECT_EQ(head(answer.error()),
              "[AGY_OWNER_ROLLBACK_FAILED] " + result + " Además no se pudo deshacer el registro: " + kBusyText);
    // "resultado" is the original message without its code, while "motivo" keeps the lock's code
    // in brackets.
    EXPECT_EQ(answer.error().params(), (base::Params{{"resultado", result}, {"motivo", kBusyText}}));
    EXPECT_EQ(core::read_agy_owner_file(tmp_.data()).value()->owner, me_.user_id) << "the claim stays";
}

// Even the caller's own id refuses adoption, in either letter case: the command works only when no
// owner is recorded. Comparing bytes shows that the upper-case spelling is not normalised on the
// way.
TEST_F(SessionOwnerTest, AnyRecordedOwnerRefusesAdoptionAndStays) {
    for (const std::string owner : {testing::kTestOther, testing::kTestUser, testing::kTestUserUpper}) {
        record_owner(owner);
        const auto before = owner_bytes();
        auto answer = agy_adopt(auth_, me_);
        ASSERT_FALSE(answer) << owner;
        EXPECT_EQ(answer.error(),
                  "[AGY_OWNER_REQUIRED] Antigravity ya está conectado con otra cuenta de Savrun en este equipo");
        EXPECT_EQ(owner_bytes(), before);
    }
}

// The JSON is well formed but the owner is not a UUID. This must not be read as "no owner", which
// would let adoption overwrite the file.
TEST_F(SessionOwnerTest, ADamagedOwnerFileRefusesAdoptionAndStays) {
    ASSERT_TRUE(core::write_atomic(owner_file(), "{\"owner\": \"no soy un uuid\"}"));
    auto answer = agy_adopt(auth_, me_);
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().code(), "AGY_OWNER_CORRUPT");
    EXPECT_EQ(owner_bytes(), "{\"owner\": \"no soy un uuid\"}");
}

// The identity is copied before the sign-in changes, so the command is handed an account that is
// no longer the current one. It has to notice before it writes any claim.
TEST_F(SessionOwnerTest, AdoptionForAnotherAccountIsRefusedUntouched) {
    auto stale = me_;
    sign_in(testing::kTestOther);
    auto answer = agy_adopt(auth_, stale);
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), testing::kIdentityChangedText);
    EXPECT_FALSE(fs::exists(owner_file()));
}

// --- take-over ---

TEST_F(SessionOwnerTest, TakeOverFreesTheSessionForTheCaller) {
    record_owner(testing::kTestOther);
    // Needed for success: deleting the credential does not change what the fake answers, and a
    // session still reported as active would make the take-over fail.
    agy_answers_signed_out();
    auto answer = agy_take_over(auth_, logins_, me_);
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(*answer, "Antigravity quedó libre para tu cuenta. Inicia sesión con Google para conectarlo.");
    EXPECT_EQ(core::read_agy_owner_file(tmp_.data()).value()->owner, me_.user_id);
    EXPECT_FALSE(credential_kept());
}

// A keyring with nothing to delete counts as done, not as a failure. No owner is recorded
// beforehand either, so this is also a take-over from nobody.
TEST_F(SessionOwnerTest, TakeOverWithoutCredentialGoesOn) {
    keyring_->wipe();
    agy_answers_signed_out();
    auto answer = agy_take_over(auth_, logins_, me_);
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(core::read_agy_owner_file(tmp_.data()).value()->owner, me_.user_id);
}

// The fake keeps its default signed-in answer, so the session seems to outlive the deleted
// credential. The owner file must return to what it was: the other account in the first block, no
// file in the second.
TEST_F(SessionOwnerTest, ASurvivingSessionPutsThePreviousOwnerBack) {
    const std::string previous_session =
        "[AGY_PREVIOUS_SESSION_ACTIVE] Antigravity sigue conectado: otra instancia o un almacén alternativo conserva "
        "la sesión anterior. Cierra las otras instancias de agy y reintenta.";
    {
        record_owner(testing::kTestOther);
        auto answer = agy_take_over(auth_, logins_, me_);
        ASSERT_FALSE(answer);
        EXPECT_EQ(answer.error(), previous_session);
        EXPECT_EQ(core::read_agy_owner_file(tmp_.data()).value()->owner, testing::kTestOther);
        EXPECT_FALSE(credential_kept()) << "the deletion is not undone";
    }
    {
        // Starts the second block without an owner. The credential is already gone from the first
        // one, and the outcome is the same error.
        fs::remove(owner_file());
        auto answer = agy_take_over(auth_, logins_, me_);
        ASSERT_FALSE(answer);
        EXPECT_EQ(answer.error(), previous_session);
        EXPECT_FALSE(fs::exists(owner_file()));
    }
}

// The code differs from the adoption case because here the credential has already been deleted,
// and the message has to say so while leaving the result open.
TEST_F(SessionOwnerTest, AnUnknownStateAfterTakeOverIsUnconfirmed) {
    auth_.probe = [](const AuthProbeTools&, AgentKind agent, const core::Identity&) { return AuthStatus{.agent = agent}; };
    auto answer = agy_take_over(auth_, logins_, me_);
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().code(), "AGY_DISCONNECT_UNCONFIRMED");
    EXPECT_EQ(answer.error().message(),
              "Se eliminó la credencial local, pero no se pudo confirmar la desconexión: estado desconocido. Puedes "
              "reintentar.");
}

// The mirror of the blocked undo in adoption: the claim is written, the probe reports a live
// session and holds the lock, and putting the previous owner back fails.
TEST_F(SessionOwnerTest, ARestoreBlockedByTheLockIsReportedWithTheLocksError) {
    record_owner(testing::kTestOther);
    probe_answers_holding_the_lock(true);
    auto answer = agy_take_over(auth_, logins_, me_);
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().code(), "AGY_OWNER_RESTORE_FAILED");
    // The parameters keep their order, and the second one carries the lock's error, the same text
    // that closes the message.
    EXPECT_EQ(answer.error().params().at(1), (std::pair<std::string, std::string>{"motivo", kBusyText}));
    EXPECT_TRUE(answer.error().message().ends_with(" Además no se pudo restaurar el dueño anterior: " + kBusyText));
}

// Process 700 could not be opened either but has a harmless name, so the error has to name 701.
// Credential and owner file are intact, which shows that the process check comes before the first
// change.
TEST_F(SessionOwnerTest, AnUninspectableSuspectProcessRefusesTakeOverUntouched) {
    record_owner(testing::kTestOther);
    const auto before = owner_bytes();
    auth_.inventory_processes = [] {
        std::vector<InventoriedProcess> snapshot(2);
        snapshot[0].pid = 700, snapshot[0].name = "svchost", snapshot[0].view = InventoriedProcess::View::NotOpened;
        snapshot[1].pid = 701, snapshot[1].name = "agy-legacy", snapshot[1].view = InventoriedProcess::View::NotOpened;
        return platform::InventoryResult(std::move(snapshot));
    };
    auto answer = agy_take_over(auth_, logins_, me_);
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().code(), "AGY_EXCLUSION_UNVERIFIED");
    EXPECT_EQ(answer.error().message(),
              "No se pudo inspeccionar del proceso 701 (agy-legacy); cierra Antigravity y las otras instancias y reintenta");
    EXPECT_TRUE(credential_kept());
    EXPECT_EQ(owner_bytes(), before);
}

// A program started for one test, killed when it ends with the process group
// it leads: a shell's `sleep` left behind would hold the test's output open
// until it ends, and the test's runner waits for that.
class Running {
public:
    // The arguments are taken by value because execv wants writable char pointers, and the strings
    // must outlive the call. The array is built before the fork, so the child has only system
    // calls left to make. The first argument is the program's own name, supplied by the caller.
    Running(const fs::path& program, std::vector<std::string> args) {
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        pid_ = ::fork();
        if (pid_ == 0) {
            ::setpgid(0, 0);
            ::execv(program.c_str(), argv.data());
            ::_exit(127);
        }
        // Both sides, so that the group exists whichever runs first.
        if (pid_ > 0) ::setpgid(pid_, pid_);
    }
    // The negative pid addresses the whole group, which reaches a shell's children too. The wait
    // then collects the child, so no zombie is left for the next case.
    ~Running() {
        ::kill(-pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    std::uint32_t pid() const { return static_cast<std::uint32_t>(pid_); }
    // Signal 0 delivers nothing; the call only checks that the pid can be signalled.
    bool alive() const { return ::kill(pid_, 0) == 0; }

private:
    pid_t pid_ = -1;
};

// The real inventory, narrowed to one process so that other programs of the
// machine's user cannot change the outcome.
platform::InventoryResult only(std::uint32_t pid) {
    // A failed inventory is passed on as it is. Otherwise the list shrinks to the one process, or
    // to none if that pid is not in it.
    auto all = platform::inventory_processes();
    if (!all) return all;
    std::erase_if(*all, [pid](const auto& p) { return p.pid != pid; });
    return all;
}

// Three ways of being recognised, each with a real process: by its program file, by a script path
// among the arguments of an interpreter, and by a word inside a single shell argument.
TEST_F(SessionOwnerTest, RunningProgramsOfTheUserNamingItRefuseTakeOver) {
    testing::TempDir place;
    // A copy and not a link, so that the running image itself is called agy.
    fs::copy_file("/bin/sleep", place.path() / "agy");
    fs::permissions(place.path() / "agy", fs::perms::owner_all);
    // An empty name means that it is not pinned, since the system may report an interpreter under
    // another name than the path used to start it. In the shell case, "; true" gives the shell
    // something to do after sleep, so it stays alive with its arguments instead of being replaced
    // by sleep.
    struct Case {
        fs::path program;
        std::vector<std::string> args;
        std::string name;
    } cases[] = {
        {place.path() / "agy", {"agy", "30"}, "agy"},
        {"/usr/bin/python3", {"python3", "-c", "import time; time.sleep(30)", "/x/agy.js"}, ""},
        {"/bin/sh", {"sh", "-c", "sleep 30; true", "agy login"}, ""},
    };
    record_owner(testing::kTestOther);
    const auto before = owner_bytes();
    for (auto& c : cases) {
        // Lives for one turn of the loop, so each program is killed before the next one starts.
        Running child(c.program, c.args);
        auth_.inventory_processes = [pid = child.pid()] { return only(pid); };
        // Until the child runs its own program, it is this test's copy.
        for (int i = 0; i < 200; ++i) {
            auto seen = only(child.pid());
            // Matching arguments prove that execv has happened. The wait is bounded at 200 turns
            // of 10 ms, about two seconds; after that the assertions below decide.
            if (seen && seen->size() == 1 && seen->front().arguments == c.args) break;
            std::this_thread::sleep_for(10ms);
        }
        auto answer = agy_take_over(auth_, logins_, me_);
        ASSERT_FALSE(answer) << c.program;
        EXPECT_EQ(answer.error().code(), "AGY_EXTERNAL_PROCESSES") << c.program;
        // Taken from the error itself so that the message can be checked in full even where the
        // table leaves the name open.
        const auto name = answer.error().params().at(0).second;
        if (!c.name.empty()) EXPECT_EQ(name, c.name);
        EXPECT_EQ(answer.error().params(),
                  (base::Params{{"proceso", name}, {"pid", std::to_string(child.pid())}}));
        EXPECT_EQ(answer.error().message(),
                  "Antigravity sigue abierto en este equipo (" + name + ", PID " + std::to_string(child.pid()) +
                      "). Ciérralo por completo (la app de Antigravity y cualquier terminal con agy) y reintenta; "
                      "Savrun no cierra procesos ajenos.");
        // The take-over must refuse and leave the program running, with nothing deleted or
        // rewritten.
        EXPECT_TRUE(child.alive()) << "never signalled";
        EXPECT_TRUE(credential_kept());
        EXPECT_EQ(owner_bytes(), before);
    }
}

// clear_agy_owner() takes no folder, so the test relies on TempDataDir having redirected the data
// folder to the one that save_agy_owner() is given. The first call runs before any file exists.
TEST(ClearAgyOwner, RemovesTheFileAndAMissingOneIsFine) {
    testing::TempDataDir tmp;
    ASSERT_TRUE(clear_agy_owner()) << "no file, nothing to do";
    ASSERT_TRUE(save_agy_owner(tmp.data(), testing::kTestUser));
    ASSERT_TRUE(clear_agy_owner());
    EXPECT_FALSE(fs::exists(tmp.data() / "agy-dueno.json"));
}

}  // namespace
}  // namespace savrun::auth
