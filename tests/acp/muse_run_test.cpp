#include "acp/muse_run.h"

#include <filesystem>
#include <fstream>
#include <mutex>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "acp/muse_run_internal.h"
#include "support/signed_in.h"
#include "support/temp_dir.h"

namespace savrun::acp {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

// One line of the agent's JSON stream: payload_type says what the event is, and payload carries
// its fields.
std::string event(const std::string& type, json payload) {
    return json{{"payload_type", type}, {"payload", std::move(payload)}}.dump();
}
std::string delta(const std::string& text) { return event("run.output.delta", {{"text", text}}); }

// Gives each test its own folder holding both the program link and its script, so that no test
// sees the script of another.
class MuseRun : public testing::SignedInTest {
protected:
    void SetUp() override {
        // The base class goes first.
        SignedInTest::SetUp();
        fs::create_symlink(fs::path(SAVRUN_TEST_BIN_DIR) / "fake_muse", dir_ / "muse");
    }
    // A valid read-and-run request that tests then adjust. The cancel flag exists but stays false,
    // so a run ends by its own output or by a time limit.
    MuseRunRequest request() const {
        MuseRunRequest req;
        req.program = dir_ / "muse";
        req.prompt_file = dir_ / "prompt.txt";
        req.workspace = "/proyecto";
        req.identity = me_;
        req.timeout = std::chrono::seconds(30);
        req.cancel = std::make_shared<std::atomic<bool>>(false);
        return req;
    }
    std::vector<std::string> args(const MuseRunRequest& req) const {
        auto command = muse_command(req);
        EXPECT_TRUE(command) << command.error().into_string();
        const auto& all = command->args();
        // Dropping the first ten arguments leaves those that depend on the request, so the table
        // needs to list only these. A change in the length of the head has to be matched here.
        return {all.begin() + 10, all.end()};  // past the fixed head
    }
    // The stream is a temporary, so the file is flushed and closed at the end of the statement,
    // before the program can read it.
    void script(const json& actions) const { std::ofstream(dir_ / "script.json") << actions.dump(); }

    testing::TempDir dir_;
};

TEST_F(MuseRun, CommandLineFollowsEditsTerminalModelAndEffort) {
    // Without edits, writing and the shell are both disabled and the terminal setting has no
    // effect. With edits, approval is disabled instead and the terminal setting decides between no
    // shell, the plain shell and the sandbox with network. An empty model adds no flag, and effort
    // must match in its exact case: "xhigh" and "max" pass, "High" is dropped.
    struct Case {
        const char* name;
        bool edits;
        std::string terminal;
        std::optional<std::string> model;
        std::optional<std::string> effort;
        std::vector<std::string> expected;
    } cases[] = {
        {"read-only ignores the network", false, "network", std::nullopt, std::nullopt,
         {"--disable-write", "--disable-shell"}},
        {"edits in the project", true, "project", std::nullopt, std::nullopt, {"--disable-approval"}},
        {"edits without a terminal", true, "none", std::nullopt, std::nullopt,
         {"--disable-approval", "--disable-shell"}},
        {"edits with the network", true, "network", std::nullopt, std::nullopt,
         {"--disable-approval", "--sandbox-network", "enabled"}},
        {"an empty model is none", false, "none", "", "xhigh",
         {"--disable-write", "--disable-shell", "--reasoning-effort", "xhigh"}},
        {"effort in other case is dropped", false, "none", "muse-1", "High",
         {"--disable-write", "--disable-shell", "--model", "muse-1"}},
        {"max passes", false, "none", std::nullopt, "max",
         {"--disable-write", "--disable-shell", "--reasoning-effort", "max"}},
    };
    for (const auto& c : cases) {
        auto req = request();
        req.allow_edits = c.edits;
        req.terminal = c.terminal;
        req.model = c.model;
        req.effort = c.effort;
        EXPECT_EQ(args(req), c.expected) << c.name;
    }
    const auto command = muse_command(request());
    ASSERT_TRUE(command);
    // The first four arguments are compared here because args() cuts them off.
    EXPECT_EQ(std::vector<std::string>(command->args().begin(), command->args().begin() + 4),
              (std::vector<std::string>{"exec", "--json", "--prompt-file", (dir_ / "prompt.txt").string()}));
}

TEST_F(MuseRun, StreamsBecomeTheOutcome) {
    // Exit 0 with some text is a success even without a terminal event, but blank text is a
    // failure. The status comes from the payload's terminal field if there is one, as in
    // run.terminal.done with "cancelled", otherwise from the last word of the event type. A
    // non-zero exit fails the run even after "completed". The detail is taken from the event's
    // reason or from stderr.
    struct Case {
        const char* name;
        json actions;
        // nullopt means that the run succeeded.
        std::optional<std::string> failure;
        std::string text;
        std::string detail;
    } cases[] = {
        {"deltas and exit 0 without a terminal event", json::array({json{{"out", delta("hola ")}}, json{{"out", delta("mundo")}}}),
         std::nullopt, "hola mundo", ""},
        {"blank text fails with the class of stderr",
         json::array({json{{"out", delta("  ")}}, json{{"err", "Error: 401 Unauthorized"}}}), "auth", "  ",
         "Error: 401 Unauthorized"},
        {"terminal cancelled with exit 0",
         json::array({json{{"out", delta("a medias")}}, json{{"out", event("run.terminal.done", {{"terminal", "cancelled"}})}}}),
         "cancelled", "a medias", ""},
        {"the word after run.terminal. is the status; a rate limit is a limit",
         json::array({json{{"out", event("run.terminal.failed", {{"reason", "Rate limit reached"}})}}}), "limit", "",
         "Rate limit reached"},
        {"completed with exit 1 fails",
         json::array({json{{"out", event("run.terminal.x", {{"terminal", "completed"}, {"text", "final"}})}},
                      json{{"err", "se cayó"}}, json{{"exit", 1}}}),
         "error", "final", "se cayó"},
        {"a line that is not UTF-8 does not stop the reading",
         json::array({json{{"out_hex", "ff fe 0a"}}, json{{"out", delta("sigue")}}}), std::nullopt, "sigue", ""},
    };
    // Not const, since the loop rewrites the hex actions in place.
    for (auto& c : cases) {
        // The hex action takes its bytes without blanks.
        for (auto& action : c.actions)
            if (action.contains("out_hex")) {
                std::string hex = action["out_hex"];
                // "ff fe 0a" becomes "fffe0a". The final 0a is a newline, so the broken bytes form
                // a line of their own and the delta after them starts clean.
                std::erase(hex, ' ');
                action["out_hex"] = hex;
            }
        script(c.actions);
        auto outcome = run_muse_agent(request());
        // A run that fails still returns an outcome, with the reason in its failure field, so the
        // expected failures get past this check too.
        ASSERT_TRUE(outcome) << c.name << ": " << outcome.error().into_string();
        EXPECT_EQ(outcome->failure, c.failure) << c.name;
        EXPECT_EQ(outcome->text, c.text) << c.name;
        EXPECT_EQ(outcome->detail, c.detail) << c.name;
    }
}

TEST_F(MuseRun, UsageAddsUpAndDeltasReachTheSink) {
    // Counts are summed over models and over events. Input is 10 from the first model plus 1 from
    // the second event, as -5 is ignored; cached is 4; output is 3 plus 2 reasoning tokens, as the
    // text "7" is not a number. That gives {11, 4, 5}.
    const json models = {{"models", json::array({json{{"input_tokens", 10}, {"cached_tokens", 4}, {"output_tokens", 3},
                                                       {"reasoning_tokens", 2}},
                                                  json{{"input_tokens", -5}, {"output_tokens", "7"}}})}};
    script(json::array({json{{"out", event("run.usage", models)}}, json{{"out", delta("uno")}},
                        json{{"out", event("run.usage", {{"models", json::array({json{{"input_tokens", 1}}})}})}}}));
    auto req = request();
    std::mutex mutex;
    std::vector<std::string> chunks;
    // The lock keeps the list intact whichever thread delivers the chunks. Only deltas are
    // expected here, so the usage events must add nothing.
    req.sink = [&](std::string_view chunk) {
        std::lock_guard lock(mutex);
        chunks.emplace_back(chunk);
    };
    auto outcome = run_muse_agent(req);
    ASSERT_TRUE(outcome);
    EXPECT_EQ(outcome->usage, (MuseUsage{11, 4, 5}));
    EXPECT_EQ(chunks, std::vector<std::string>{"uno"});
}

TEST_F(MuseRun, SilencePastTheIdleLimitStalls) {
    // One delta and then 20 s of silence, against an idle limit of 400 ms. The text that came
    // before the stall must be kept.
    script(json::array({json{{"out", delta("empiezo")}}, json{{"sleep_ms", 20000}}}));
    auto req = request();
    req.idle = std::chrono::milliseconds(400);
    const auto started = std::chrono::steady_clock::now();
    auto outcome = run_muse_agent(req);
    ASSERT_TRUE(outcome);
    EXPECT_EQ(outcome->failure, "stalled");
    EXPECT_EQ(outcome->text, "empiezo");
    // Less than both the 20 s pause and the request's 30 s timeout, so only the idle limit can
    // have ended the run.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
}

TEST(ClassifyMuseFailure, AuthBeforeLimitElseError) {
    // "HTTP 429 and 401" fits both classes and must come out as "auth", which fixes the order of
    // the checks. A text that fits neither is an "error".
    struct Case {
        const char* text;
        const char* expected;
    } cases[] = {{"Missing Meta credentials", "auth"}, {"run `muse login` first", "auth"},
                 {"HTTP 429 and 401", "auth"},         {"Too Many Requests", "limit"},
                 {"usage limit reached", "limit"},     {"disk full", "error"}};
    for (const auto& c : cases) EXPECT_EQ(classify_muse_failure(c.text), c.expected) << c.text;
}

}  // namespace
}  // namespace savrun::acp
