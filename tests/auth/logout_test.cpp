// Signing agents out, with the fake claude, codex and agy of tests/fakes
// and the keyring in memory.
#include "auth/logout.h"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "auth/agy_owner_writer.h"
#include "auth/agy_owner_writer_internal.h"
#include "auth/auth_caches.h"
#include "auth/auth_caches_internal.h"
#include "core/profiles.h"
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
using nlohmann::json;
using namespace std::chrono_literals;

class LogoutTest : public testing::SignedInTest {
protected:
    void SetUp() override {
        SignedInTest::SetUp();
        clear_agent_auth_caches();
        for (const char* name : {"codex", "agy"})
            fs::create_symlink(testing::fake_binary(name), bin_.path() / name);
        auth_.tools.find_agent_cli = [bin = bin_.path()](AgentKind kind) -> std::optional<fs::path> {
            auto path = bin / (kind == AgentKind::Antigravity ? "agy" : std::string(core::agent_name(kind)));
            if (!fs::exists(path)) return std::nullopt;
            return path;
        };
        keyring_->put(platform::KeyringItem{"gemini", "antigravity", {}}, "token de Google");
    }

    void script(const std::string& name, const json& value) {
        std::ofstream(bin_.path() / (name + ".json")) << value.dump();
    }
    std::vector<json> runs(const std::string& name) const {
        std::vector<json> out;
        std::ifstream in(bin_.path() / (name + ".log"));
        for (std::string line; std::getline(in, line);)
            if (auto record = json::parse(line); record["mode"] == "run") out.push_back(record);
        return out;
    }
    Result<nlohmann::ordered_json> logout(AgentKind agent) { return logout_agent(auth_, agent, me_); }
    bool credential_kept() const { return keyring_->peek("gemini", "antigravity").has_value(); }

    testing::TempDir bin_;
    testing::ScopedMemoryKeyring keyring_;
    AgentAuth auth_;
};

TEST_F(LogoutTest, AgentsWithoutASessionOfTheirOwnAreRefused) {
    AuthStatus ollama{.agent = AgentKind::Ollama};
    ollama.logged_in = true;
    ASSERT_TRUE(auth_status_cache().put(me_, AgentKind::Ollama, ollama, auth_status_cache().stamp(AgentKind::Ollama),
                                        auth_.now()));
    struct Case {
        AgentKind agent;
        std::string text;
    } cases[] = {
        {AgentKind::Ollama, "[LOGOUT_NOT_REQUIRED] Ollama no tiene sesión"},
        {AgentKind::Qwen, "[LOGOUT_ACP_USES_KEY] Este agente no tiene sesión: quita su API key"},
        {AgentKind::Opencode, "[LOGOUT_ACP_USES_KEY] Este agente no tiene sesión: quita su API key"},
        {AgentKind::Kimi,
         "[AGENTS_PROVIDER_PENDING] Kimi Code bloqueado: faltan pruebas de ACL, aislamiento de credenciales y permisos "
         "del CLI en Windows. Todavía no se puede usar en Savrun."},
    };
    for (const auto& c : cases) {
        auto answer = logout(c.agent);
        ASSERT_FALSE(answer) << core::agent_name(c.agent);
        EXPECT_EQ(answer.error(), c.text);
    }
    EXPECT_TRUE(auth_status_cache().get(me_, AgentKind::Ollama)) << "Ollama's cached status is kept";
}

TEST_F(LogoutTest, CliLogoutRunsTheProgramsOwnLogout) {
    auto answer = logout(AgentKind::Codex);
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(*answer, "Sesión desconectada.");
    const auto seen = runs("codex");
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0]["args"], json::array({"logout"}));
}

// Both programs exit 0 from a logout with no session (recorded): Savrun
// says there was none rather than that it signed out.
TEST_F(LogoutTest, ALogoutWithoutASessionSaysThereWasNone) {
    fs::create_symlink(testing::fake_binary("claude"), bin_.path() / "claude");
    struct Case {
        AgentKind agent;
        const char* name;
        bool signed_out;
        const char* answer;
    } cases[] = {
        {AgentKind::Claude, "claude", true, "No había sesión."},
        {AgentKind::Codex, "codex", true, "No había sesión."},
        {AgentKind::Claude, "claude", false, "Sesión desconectada."},
    };
    for (const auto& c : cases) {
        script(c.name, {{"signed_out", c.signed_out}});
        auto answer = logout(c.agent);
        ASSERT_TRUE(answer) << c.name << ": " << answer.error();
        EXPECT_EQ(*answer, c.answer) << c.name << " signed out " << c.signed_out;
    }
}

TEST_F(LogoutTest, CliLogoutFailures) {
    script("codex", {{"runs", json::array({{{"exit", 1}}})}});
    auto failed = logout(AgentKind::Codex);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().code(), "AUTH_CLI_FAILED");
    EXPECT_EQ(failed.error().message(), "El CLI terminó con error (código 1).");
    EXPECT_EQ(failed.error().params().back(), (std::pair<std::string, std::string>{"estado", "1"}));

    auto missing = logout(AgentKind::Claude);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "[AUTH_CLI_NOT_INSTALLED] CLI no instalado");
}

TEST_F(LogoutTest, AnAccountSwitchDuringACliLogoutIsIdentityChanged) {
    script("codex", {{"runs", json::array({{{"sleep_ms", 1500}}})}});
    auto pending = std::async(std::launch::async, [this] { return logout(AgentKind::Codex); });
    for (int i = 0; i < 500 && runs("codex").empty(); ++i) std::this_thread::sleep_for(10ms);
    ASSERT_EQ(runs("codex").size(), 1u);
    sign_in(testing::kTestOther);
    auto answer = pending.get();
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), testing::kIdentityChangedText);
}

TEST_F(LogoutTest, ProfileFoldersThatDoNotExistCountAsSignedOut) {
    auto muse = logout(AgentKind::Muse);
    ASSERT_TRUE(muse) << muse.error();
    EXPECT_EQ(*muse, "Muse Code desconectado de esta cuenta de Savrun.");

    claim_antigravity();
    auth_.tools.agy_acp_enabled = [] { return true; };
    std::vector<std::string> removed;
    auth_.delete_agy_acp_profile = [&](std::string_view id) -> Result<void> {
        removed.emplace_back(id);
        return {};
    };
    auto agy = logout(AgentKind::Antigravity);
    ASSERT_TRUE(agy) << agy.error();
    EXPECT_EQ(*agy, "Antigravity desconectado de esta cuenta de Savrun.");
    EXPECT_EQ(removed, std::vector<std::string>{me_.user_id});
    EXPECT_TRUE(credential_kept()) << "the machine's session is not the ACP profile's";
}

TEST_F(LogoutTest, MuseLogoutRemovesTheProfileWithoutFollowingLinks) {
    testing::TempDir elsewhere;
    std::ofstream(elsewhere.path() / "keep.txt") << "x";
    const auto folder = core::profile_dir(me_, "muse").value();
    fs::create_directories(folder / ".config" / "muse");
    std::ofstream(folder / ".config" / "muse" / "auth.json") << "{\"token\":\"secreto de prueba\"}";
    fs::create_directory_symlink(elsewhere.path(), folder / "enlace");
    auto answer = logout(AgentKind::Muse);
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_FALSE(fs::exists(folder));
    EXPECT_TRUE(fs::exists(elsewhere.path() / "keep.txt"));
}

TEST_F(LogoutTest, MachineSessionLogoutDeletesTheCredentialAndChecksTheStatus) {
    claim_antigravity();
    const auto owner_before = testing::slurp(tmp_.data() / "agy-dueno.json");
    script("agy", {{"status", {{"out", "Error: Please sign in to view available models"}, {"exit", 1}}}});
    auto answer = logout(AgentKind::Antigravity);
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(*answer,
              "Antigravity desconectado localmente. Otras instancias de agy pueden requerir reconexión; esto no "
              "garantiza revocar el token en Google.");
    EXPECT_FALSE(credential_kept());
    EXPECT_EQ(testing::slurp(tmp_.data() / "agy-dueno.json"), owner_before);
}

TEST_F(LogoutTest, ASessionStillThereAfterTheDeletionIsReported) {
    claim_antigravity();
    const auto owner_before = testing::slurp(tmp_.data() / "agy-dueno.json");
    auto answer = logout(AgentKind::Antigravity);
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(),
              "[AGY_STILL_CONNECTED] Antigravity sigue conectado. Otra instancia o un almacén alternativo conserva la "
              "sesión. No se borraron archivos: falta identificar un destino exclusivo de agy. Cierra las otras "
              "instancias y reintenta.");
    EXPECT_FALSE(credential_kept()) << "the deletion stays";
    EXPECT_EQ(testing::slurp(tmp_.data() / "agy-dueno.json"), owner_before);
}

TEST_F(LogoutTest, AMachineSessionOwnedByAnotherAccountIsRefusedUntouched) {
    ASSERT_TRUE(save_agy_owner(tmp_.data(), testing::kTestOther));
    auto answer = logout(AgentKind::Antigravity);
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(),
              "[AGY_OWNER_REQUIRED] Antigravity está conectado con otra cuenta de Savrun en este equipo");
    EXPECT_TRUE(credential_kept());
}

TEST_F(LogoutTest, AKeyringThatFailsKeepsTheSessionAndSaysSo) {
    claim_antigravity();
    keyring_->fail(testing::MemoryKeyring::Op::Remove, [](const auto&) { return true; });
    auto answer = logout(AgentKind::Antigravity);
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().code(), "AGY_CREDENTIAL_DELETE_FAILED");
    EXPECT_EQ(answer.error().message(),
              "El llavero del sistema no pudo eliminar la credencial local de Antigravity (Fallo simulado del "
              "almacén). Puedes reintentar.");
    EXPECT_EQ(answer.error().params(),
              (base::Params{{"sistema", "Secret Service"}, {"motivo", "Fallo simulado del almacén"}}));
    EXPECT_TRUE(credential_kept());
}

}  // namespace
}  // namespace savrun::auth
