#include "core/agy_owner.h"

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>

#include <gtest/gtest.h>

#include "auth/agy_owner_writer.h"
#include "auth/agy_owner_writer_internal.h"
#include "auth/auth_caches.h"
#include "auth/auth_caches_internal.h"
#include "core/identity.h"
#include "support/temp_data_dir.h"
#include "support/error_text.h"

namespace fs = std::filesystem;
using savrun::core::agy_owner_generation;
using savrun::core::AgyAccess;
using savrun::core::check_agy_owner;
using savrun::core::ensure_agy_owner_unchanged;
using savrun::core::load_agy_owner;
using savrun::core::read_agy_owner_file;

namespace {

constexpr const char* kOwner = "6f1c2a3b-4d5e-4f60-8a9b-0c1d2e3f4a5b";
constexpr const char* kOwnerUpper = "6F1C2A3B-4D5E-4F60-8A9B-0C1D2E3F4A5B";
constexpr const char* kOther = "11111111-2222-4333-8444-555555555555";

const std::string kCorrupt =
    "agy-dueno.json está dañado; Antigravity queda bloqueado hasta desconectarlo y conectarlo de nuevo";
const std::string kNotAccount =
    "agy-dueno.json no contiene una cuenta válida; Antigravity queda bloqueado hasta desconectarlo y conectarlo de nuevo";

class AgyOwnerTest : public ::testing::Test {
protected:
    void SetUp() override { fs::create_directories(tmp_.data()); }
    void write_owner_file(const std::string& text) { std::ofstream(tmp_.data() / "agy-dueno.json") << text; }
    void set_acp_flag() {
        fs::create_directories(tmp_.data() / "agy-acp");
        std::ofstream(tmp_.data() / "agy-acp" / "activo") << "";
    }
    std::string joined(const AgyAccess& a) { return "[" + a.code.value_or("") + "] " + a.reason.value_or(""); }

    savrun::testing::TempDataDir tmp_;
};

}  // namespace

TEST_F(AgyOwnerTest, NoOwnerFileIsUnclaimed) {
    auto access = check_agy_owner(kOwner);
    EXPECT_EQ(access.state, AgyAccess::State::Restricted);
    EXPECT_EQ(access.code, "AGY_OWNER_UNCLAIMED");
    EXPECT_EQ(access.reason, "Antigravity no está conectado a ninguna cuenta de Savrun en este equipo");
}

TEST_F(AgyOwnerTest, OwnerMatchesIgnoringLetterCaseOnly) {
    write_owner_file(std::string("{\"owner\": \"") + kOwnerUpper + "\", \"extra\": [1]}");
    EXPECT_TRUE(check_agy_owner(kOwner).allowed());
    EXPECT_TRUE(check_agy_owner(kOwnerUpper).allowed());
    for (std::string other : {std::string(kOther), std::string(kOwner) + "0", std::string(kOwner).substr(1)}) {
        auto access = check_agy_owner(other);
        EXPECT_EQ(access.state, AgyAccess::State::Restricted) << other;
        EXPECT_EQ(access.code, "AGY_OWNER_REQUIRED");
        EXPECT_EQ(access.reason, "Antigravity está conectado con otra cuenta de Savrun en este equipo");
    }
}

TEST_F(AgyOwnerTest, DamagedOwnerFilesAreStorageErrorsWithTheirOwnTexts) {
    struct Case {
        std::string file;
        std::string message;
    };
    const Case cases[] = {
        {"", kCorrupt},
        {"[]", kCorrupt},
        {"not json", kCorrupt},
        {"{}", kCorrupt},
        {"{\"owner\": 5}", kCorrupt},
        {std::string("{\"owner\": \"") + kOwner + "\"} x", kCorrupt},
        {std::string("{\"owner\": \"") + kOwner + "\", \"owner\": \"" + kOwner + "\"}", kCorrupt},
        {"{\"owner\": \"not-a-uuid\"}", kNotAccount},
        {"[\"not-a-uuid\"]", kNotAccount},
    };
    for (const auto& c : cases) {
        write_owner_file(c.file);
        auto access = check_agy_owner(kOwner);
        EXPECT_EQ(access.state, AgyAccess::State::StorageError) << c.file;
        EXPECT_EQ(access.code, "AGY_OWNER_CORRUPT") << c.file;
        EXPECT_EQ(joined(access), "[AGY_OWNER_CORRUPT] " + c.message + "\n\x1fparams={\"motivo\":\"" + c.message + "\"}")
            << c.file;
    }
}

TEST_F(AgyOwnerTest, RecordFormsThatRead) {
    for (std::string file : {std::string(" \n[\"") + kOwner + "\"]\n ", std::string("{\"a\":1,\"owner\":\"") + kOwner + "\"}"}) {
        write_owner_file(file);
        auto owner = read_agy_owner_file(tmp_.data());
        ASSERT_TRUE(owner) << file;
        ASSERT_TRUE(*owner);
        EXPECT_EQ((*owner)->owner, kOwner);
    }
}

TEST_F(AgyOwnerTest, FolderInPlaceOfTheFileIsAReadFailure) {
    fs::create_directories(tmp_.data() / "agy-dueno.json");
    auto access = check_agy_owner(kOwner);
    EXPECT_EQ(access.state, AgyAccess::State::StorageError);
    EXPECT_EQ(access.code, "AGY_OWNER_READ_FAILED");
    const std::string os = "Is a directory (os error 21)";
    EXPECT_EQ(joined(access), "[AGY_OWNER_READ_FAILED] No se pudo leer agy-dueno.json: " + os +
                                  "\n\x1fparams={\"detalle\":\"" + os + "\",\"motivo\":\"No se pudo leer agy-dueno.json: " +
                                  os + "\"}");
}

// What the user or another program puts in place of the owner file is read
// through the one bounded reader: never waited on, never followed.
TEST_F(AgyOwnerTest, AnOwnerFileThatIsNoRegularFileIsAReadFailureAtOnce) {
    const auto file = tmp_.data() / "agy-dueno.json";
    std::ofstream(tmp_.data() / "real.json") << std::string("{\"owner\":\"") + kOwner + "\"}";
    struct Case {
        const char* what;
        std::function<void()> make;
        std::string os;
    };
    const Case cases[] = {
        {"fifo", [&] { ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0); }, "No es un archivo regular"},
        {"link", [&] { fs::create_symlink(tmp_.data() / "real.json", file); },
         "Too many levels of symbolic links (os error 40)"},
        {"too large", [&] { std::ofstream(file) << std::string(savrun::core::kAgyOwnerFileMaxBytes + 1, ' '); },
         "El archivo excede el tamaño permitido"},
    };
    for (const auto& c : cases) {
        fs::remove(file);
        c.make();
        const auto start = std::chrono::steady_clock::now();
        auto access = check_agy_owner(kOwner);
        EXPECT_EQ(access.state, AgyAccess::State::StorageError) << c.what;
        EXPECT_EQ(joined(access), "[AGY_OWNER_READ_FAILED] No se pudo leer agy-dueno.json: " + c.os +
                                      "\n\x1fparams={\"detalle\":\"" + c.os +
                                      "\",\"motivo\":\"No se pudo leer agy-dueno.json: " + c.os + "\"}")
            << c.what;
        // The start-up signs out first, which reads the owner file.
        EXPECT_TRUE(savrun::core::set_current_account(std::nullopt)) << c.what;
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2)) << c.what;
    }
}

TEST_F(AgyOwnerTest, AcpRouteAllowsEveryoneWithoutReadingTheOwnerFile) {
    write_owner_file("damaged");
    set_acp_flag();
    const auto before = agy_owner_generation();
    EXPECT_TRUE(check_agy_owner(kOther).allowed());
    EXPECT_TRUE(check_agy_owner("not even an id").allowed());
    // Without the read the snapshot stays as it was: no change is counted.
    EXPECT_EQ(agy_owner_generation(), before);
}

TEST_F(AgyOwnerTest, AcpFlagCountsOnlyAsARegularFile) {
    fs::create_directories(tmp_.data() / "agy-acp" / "activo");
    EXPECT_EQ(check_agy_owner(kOwner).code, "AGY_OWNER_UNCLAIMED");
    fs::remove(tmp_.data() / "agy-acp" / "activo");
    std::ofstream(tmp_.data() / "real") << "";
    fs::create_symlink(tmp_.data() / "real", tmp_.data() / "agy-acp" / "activo");
    EXPECT_EQ(check_agy_owner(kOwner).code, "AGY_OWNER_UNCLAIMED");
}

TEST_F(AgyOwnerTest, OwnerChangesRaiseTheGenerationOnceAndForgetAntigravitysSignIn) {
    (void)load_agy_owner();
    const auto start = agy_owner_generation();
    (void)load_agy_owner();
    EXPECT_EQ(agy_owner_generation(), start);

    auto& cache = savrun::auth::auth_status_cache();
    const savrun::core::Identity owner{kOwner, 1};
    const auto now = std::chrono::steady_clock::now();
    auto stamp = cache.stamp(savrun::core::AgentKind::Antigravity);
    ASSERT_TRUE(cache.put(owner, savrun::core::AgentKind::Antigravity, savrun::auth::AuthStatus(),
                          stamp, now));
    ASSERT_TRUE(cache.put(owner, savrun::core::AgentKind::Claude, savrun::auth::AuthStatus(),
                          cache.stamp(savrun::core::AgentKind::Claude), now));

    ASSERT_TRUE(savrun::auth::save_agy_owner(tmp_.data(), kOther));
    (void)load_agy_owner();
    EXPECT_EQ(agy_owner_generation(), start + 1);
    EXPECT_FALSE(cache.get(owner, savrun::core::AgentKind::Antigravity));
    EXPECT_TRUE(cache.get(owner, savrun::core::AgentKind::Claude));
    (void)load_agy_owner();
    EXPECT_EQ(agy_owner_generation(), start + 1);

    // The same account in other letters is still a change of what the file says.
    const auto captured = agy_owner_generation();
    EXPECT_TRUE(ensure_agy_owner_unchanged(captured));
    ASSERT_TRUE(savrun::auth::save_agy_owner(tmp_.data(), "11111111-2222-4333-8444-55555555555A"));
    auto changed = ensure_agy_owner_unchanged(captured);
    ASSERT_FALSE(changed);
    EXPECT_EQ(changed.error().into_string(), "[AGY_OWNER_CHANGED] Resultado anterior al cambio de cuenta de Antigravity");

    // Failures count too: a damaged file, then the same damage, then another.
    write_owner_file("");
    (void)load_agy_owner();
    const auto damaged = agy_owner_generation();
    EXPECT_EQ(damaged, captured + 2);
    (void)load_agy_owner();
    EXPECT_EQ(agy_owner_generation(), damaged);
    auto failing = ensure_agy_owner_unchanged(damaged);
    ASSERT_FALSE(failing);
    EXPECT_EQ(failing.error().into_string(), "[AGY_OWNER_CORRUPT] " + kCorrupt);
}

TEST(AgyAccessText, RefusalFillsInMissingParts) {
    AgyAccess access{AgyAccess::State::Restricted, std::nullopt, std::nullopt};
    EXPECT_EQ(access.refusal_text(), "[ACCESS_DENIED] Acceso denegado");
    access.code = "AGY_OWNER_REQUIRED";
    access.reason = "r";
    EXPECT_EQ(access.refusal_text(), "[AGY_OWNER_REQUIRED] r");
    EXPECT_EQ(access.to_json().dump(), "{\"state\":\"restricted\",\"code\":\"AGY_OWNER_REQUIRED\",\"reason\":\"r\"}");
    EXPECT_EQ(AgyAccess{}.to_json().dump(), "{\"state\":\"allowed\",\"code\":null,\"reason\":null}");
}
