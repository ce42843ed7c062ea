#include "auth/login_commands.h"
#include "auth/login_commands_internal.h"
#include "auth/logins_internal.h"

#include <cerrno>
#include <chrono>

#include <gtest/gtest.h>

#include "platform/pipe_io.h"
#include "platform/process.h"
#include "support/accounts.h"
#include "support/error_text.h"

namespace savrun::auth {
namespace {

using core::AgentKind;
using nlohmann::json;

TEST(ClassifyLoginError, CodeReasonAndAccess) {
    const struct {
        const char* text;
        const char* payload;
    } cases[] = {
        {"sin stdin", R"({"code":"LOGIN_FAILED","reason":"sin stdin","access":null})"},
        {"[PROFILE_BUSY] Perfil ocupado",
         R"({"code":"PROFILE_BUSY","reason":"[PROFILE_BUSY] Perfil ocupado","access":{"state":"storageError","code":"PROFILE_BUSY","reason":"[PROFILE_BUSY] Perfil ocupado"}})"},
        {"[AGY_OWNER_REQUIRED] Otra cuenta",
         R"({"code":"AGY_OWNER_REQUIRED","reason":"[AGY_OWNER_REQUIRED] Otra cuenta","access":{"state":"restricted","code":"AGY_OWNER_REQUIRED","reason":"[AGY_OWNER_REQUIRED] Otra cuenta"}})"},
        {"[]x", R"({"code":"","reason":"[]x","access":null})"},
        {"Inicia sesión para usar Savrun",
         R"({"code":"ACCOUNT_REQUIRED","reason":"Inicia sesión para usar Savrun","access":{"state":"restricted","code":"ACCOUNT_REQUIRED","reason":"Inicia sesión para usar Savrun"}})"},
        {"[PROFILE] corto", R"({"code":"PROFILE","reason":"[PROFILE] corto","access":null})"},
    };
    for (const auto& c : cases) EXPECT_EQ(classify_login_error(c.text).dump(), c.payload) << c.text;
}

class SendLoginInputTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto pipe = platform::make_pipe();
        ASSERT_TRUE(pipe);
        read_end_ = std::move(pipe->first);
        write_end_ = std::move(pipe->second);
    }
    void enter(AgentKind agent, std::string line_ending) {
        logins_.table[agent] = LoginEntry{"intento-2", me_, 0, LoginInput::to(std::move(write_end_)), std::move(line_ending)};
    }
    std::string written() {
        logins_.table.clear();  // closes the write end
        std::string out;
        char buffer[8192];
        for (;;) {
            auto got = platform::read_blocking(read_end_.get(), buffer);
            if (!got || *got == 0) return out;
            out.append(buffer, *got);
        }
    }

    Logins logins_;
    core::Identity me_{savrun::testing::random_account_id(), 4};
    platform::UniqueFd read_end_, write_end_;
};

TEST_F(SendLoginInputTest, TrimsTheTextAndEndsTheLineAsTheSignInWants) {
    const struct {
        const char* ending;
        const char* text;
        const char* sent;
    } cases[] = {{"\n", "  ABCD-1234 \n", "ABCD-1234\n"}, {"\r", "  ABCD-1234 \n", "ABCD-1234\r"}, {"\n", " \t ", "\n"}};
    for (const auto& c : cases) {
        SetUp();
        enter(AgentKind::Codex, c.ending);
        ASSERT_TRUE(send_login_input(logins_, AgentKind::Codex, me_, "intento-2", c.text));
        EXPECT_EQ(written(), c.sent);
    }
}

TEST_F(SendLoginInputTest, RefusesWhatCannotReachTheRegisteredSignIn) {
    EXPECT_EQ(send_login_input(logins_, AgentKind::Codex, me_, "intento-2", "x").error().into_string(),
              "[LOGIN_FINISHED] El inicio de sesión ya terminó (o se agotó el tiempo): dale a Reintentar");
    enter(AgentKind::Codex, "\n");
    EXPECT_EQ(send_login_input(logins_, AgentKind::Codex, me_, "intento-1", "x").error().code(), "LOGIN_ATTEMPT_CHANGED");
    const core::Identity other{me_.user_id, me_.generation + 1};
    EXPECT_EQ(send_login_input(logins_, AgentKind::Codex, other, "intento-2", "x").error().code(), "LOGIN_ATTEMPT_CHANGED");
    logins_.table[AgentKind::Codex].line_ending.clear();
    EXPECT_EQ(send_login_input(logins_, AgentKind::Codex, me_, "intento-2", "x").error().into_string(),
              "[LOGIN_INPUT_IN_TERMINAL] Escribe el código en la terminal que abriste");
}

TEST_F(SendLoginInputTest, AtMostFourKilobytesAreWritten) {
    enter(AgentKind::Claude, "\n");
    const std::string most(kLoginInputMaxBytes, 'a');
    ASSERT_TRUE(send_login_input(logins_, AgentKind::Claude, me_, "intento-2", most));
    auto too_long = send_login_input(logins_, AgentKind::Claude, me_, "intento-2", " " + most + "b ");
    ASSERT_FALSE(too_long);
    EXPECT_EQ(too_long.error(), base::AppError("LOGIN_INPUT_FAILED", base::io_error_text(EMSGSIZE))
                                    .param("motivo", base::io_error_text(EMSGSIZE)));
    EXPECT_EQ(written(), most + "\n") << "nothing of the longer text";
}

TEST_F(SendLoginInputTest, AProgramThatStopsReadingFailsTheWriteAfterTwoSeconds) {
    enter(AgentKind::Codex, "\n");
    const std::string code(kLoginInputMaxBytes, 'c');
    const auto timed_out = base::AppError("LOGIN_INPUT_FAILED", base::io_error_text(ETIMEDOUT))
                               .param("motivo", base::io_error_text(ETIMEDOUT));
    // Nobody reads: the pipe fills, and the write that no longer fits
    // waits for its limit, not for ever.
    for (int i = 0; i < 64; ++i) {
        const auto start = std::chrono::steady_clock::now();
        auto sent = send_login_input(logins_, AgentKind::Codex, me_, "intento-2", code);
        if (sent) continue;
        const auto took = std::chrono::steady_clock::now() - start;
        EXPECT_EQ(sent.error(), timed_out);
        EXPECT_GE(took, kLoginInputWriteLimit);
        EXPECT_LT(took, kLoginInputWriteLimit + std::chrono::seconds(2));
        return;
    }
    ADD_FAILURE() << "a pipe nobody reads never filled";
}

}  // namespace
}  // namespace savrun::auth
