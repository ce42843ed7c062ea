// The MCP tool listing over a server's standard streams as its callers
// shape it: their folder and environment reach the server, their no-reply
// answer sees the whole standard error, and an account change while the
// server runs wins over its reply.
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "core/child_env.h"
#include "core/stdio_exchange.h"
#include "support/accounts.h"
#include "support/temp_dir.h"
#include "support/temp_home.h"

namespace savrun::core {
namespace {

using namespace std::chrono_literals;

const std::filesystem::path kFake = std::filesystem::path(SAVRUN_TEST_BIN_DIR) / "fake_mcp_stdio";

class StdioExchangeTest : public ::testing::Test {
protected:
    StdioExchange exchange(const std::vector<std::string>& args) {
        Command command(kFake);
        apply_child_env(command);
        for (const auto& arg : args) command.arg(arg);
        return StdioExchange{
            .command = std::move(command),
            .identity = account_.identity(),
            .deadline = 10s,
            .missing_stdin = base::AppError::plain("sin stdin"),
            .missing_stdout = base::AppError::plain("sin stdout"),
            .no_reply = [](std::string_view text) { return base::AppError("SIN_RESPUESTA", std::string(text)); },
        };
    }

    savrun::testing::TempHome home_;
    savrun::testing::SignedInAccount account_;
    savrun::testing::TempDir scratch_;
};

TEST_F(StdioExchangeTest, TheCallersFolderAndEnvironmentReachTheServer) {
    const auto record = scratch_.path() / "record.txt";
    auto asked = exchange({"record", record.string()});
    asked.command.current_dir(scratch_.path()).env("PYTHONIOENCODING", "utf-8");
    auto reply = run_stdio_exchange(std::move(asked));
    ASSERT_TRUE(reply) << reply.error().into_string();
    EXPECT_EQ(reply->at("id"), 2);
    EXPECT_TRUE(reply->at("result").contains("tools"));
    std::ifstream in(record);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find("cwd=" + scratch_.path().string() + "\n"), std::string::npos);
    EXPECT_NE(text.find("env=PYTHONIOENCODING=utf-8\n"), std::string::npos);
}

TEST_F(StdioExchangeTest, TheNoReplyAnswerSeesTheWholeStandardError) {
    auto reply = run_stdio_exchange(exchange({"exit-stderr"}));
    ASSERT_FALSE(reply);
    EXPECT_EQ(reply.error().code(), "SIN_RESPUESTA");
    EXPECT_EQ(reply.error().message(), "x\nfalta API_KEY\n\n");
}

TEST_F(StdioExchangeTest, AnAccountChangeWhileTheServerRunsWinsOverItsReply) {
    auto asked = exchange({"text-id"});
    asked.deadline = 3s;
    std::thread change([] {
        std::this_thread::sleep_for(300ms);
        (void)set_current_account(savrun::testing::random_account_id());
    });
    auto reply = run_stdio_exchange(std::move(asked));
    change.join();
    ASSERT_FALSE(reply);
    EXPECT_EQ(reply.error().code(), "IDENTITY_CHANGED");
}

}  // namespace
}  // namespace savrun::core
