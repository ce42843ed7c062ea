// A cancel against agents that do their worst, on both ways an agent runs:
// a program followed by the run supervision (fake_child) and an ACP adapter
// (fake_acp_adapter, then fake_acp_server). Each row starts the agent, lets
// it misbehave for a moment and cancels the run through the registry, as
// `cancel_run` does for the page; the cancel is answered within a second and
// the run ends soon after, whatever the agent does (each row's times are
// printed).
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>
#include <variant>

#include <nlohmann/json.hpp>

#include "agents/acp_adapter_route.h"
#include "agents/commands.h"
#include "agents/run_supervision.h"
#include "core/profiles.h"
#include "core/refreshed_path.h"
#include "recording_sink.h"
#include "support/npx_cache.h"
#include "support/processes.h"
#include "support/scoped_env.h"
#include "support/signed_in.h"
#include "support/temp_dir.h"

namespace savrun::agents {
namespace hostile_cancel_test {

using namespace std::chrono_literals;
using core::AgentKind;
using nlohmann::json;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

const fs::path kFakeAdapter = fs::path(SAVRUN_TEST_BIN_DIR) / "fake_acp_adapter";

// What stands for "forever" in a row: far more than any test waits.
constexpr const char* kEndless = "1000000000000";
constexpr std::uint64_t kEndlessCount = 1000000000000ULL;

json chunk(const std::string& text) {
    return {{"sessionUpdate", "agent_message_chunk"}, {"content", {{"type", "text"}, {"text", text}}}};
}

// fake_child's arguments for the program route, or the fake server's script
// for the ACP route.
using Agent = std::variant<std::vector<std::string>, json>;

struct Mode {
    const char* name;
    Agent agent;
    // The run ends with its own error, as a rule before the cancel comes.
    bool refused_at_once = false;
};

class HostileCancel : public testing::SignedInTest {
protected:
    void SetUp() override {
        SignedInTest::SetUp();
        saved_path_ = core::refreshed_path();
        core::store_refreshed_path(bin_.path().string());
        fs::create_symlink(kFakeAdapter, bin_ / "npx");
        env_.set("NPM_CONFIG_CACHE", cache_.path().string());
        testing::fill_npx_cache(cache_.path());
    }
    void TearDown() override {
        core::store_refreshed_path(saved_path_.value_or(""));
        SignedInTest::TearDown();
    }

    // Runs the agent until the cancel; answers how long the cancel and the
    // run's end took after it was asked, and whether the run says cancelled.
    struct Timing {
        double cancel_seconds = 0;
        double end_seconds = 0;
        bool cancelled = false;
    };
    Timing cancel_after_a_moment(const std::string& run_id, const Agent& agent) {
        EXPECT_FALSE(runs_.register_run(run_id, me_));
        // Each row's events go to a sink of its own, let go with the row.
        auto sink = std::make_shared<testing::RecordingSink>();
        std::future<bool> ended;
        if (const auto* args = std::get_if<std::vector<std::string>>(&agent)) {
            auto command = testing::fake_child_command(*args);
            command.stdin_mode(platform::StdioMode::Pipe)
                .stdout_mode(platform::StdioMode::Pipe)
                .stderr_mode(platform::StdioMode::Pipe);
            auto child = core::spawn_guarded(me_, command, false);
            EXPECT_TRUE(child) << (child ? "" : child.error().into_string());
            if (!child) return {};
            ended = std::async(std::launch::async, [this, sink, run_id, child = std::move(*child)]() mutable {
                SupervisedRun run;
                run.run = RunContext{sink, run_id, me_};
                run.agent = AgentKind::Claude;
                run.prompt = "haz algo";
                run.started = RunClock::now();
                run.timeout_secs = 120;
                auto output = supervise_agent(child, run, runs_);
                EXPECT_TRUE(output) << (output ? "" : output.error().into_string());
                return output && output->cancelled;
            });
        } else {
            std::ofstream(bin_ / "script.json") << std::get<json>(agent).dump();
            ended = std::async(std::launch::async, [this, sink, run_id] {
                RunRequest request;
                request.run_id = run_id;
                request.agent = AgentKind::Deepagents;
                request.cwd = tmp_.root().string();
                request.prompt = "hola";
                ProviderCredentials credentials{"sk-clave-123", std::nullopt,
                                                &core::provider_spec(AgentKind::Deepagents)->providers[1]};
                auto flag = runs_.attach_in_process(run_id, me_);
                RouteCall call{request, std::nullopt, me_, RunContext{sink, run_id, me_}, runs_, nullptr, flag,
                               std::chrono::seconds(120), std::nullopt};
                call.credentials = &credentials;
                auto outcome = run_acp_adapter_route(call);
                runs_.detach_in_process(run_id);
                EXPECT_TRUE(outcome) << (outcome ? "" : outcome.error().into_string());
                return outcome && outcome->failure == RunFailure::Cancelled;
            });
        }
        // Long enough for the agent to be well into its misdeed.
        std::this_thread::sleep_for(700ms);
        const auto asked = Clock::now();
        const auto answer = cancel_run(runs_, run_id, me_);
        Timing timing;
        timing.cancel_seconds = std::chrono::duration<double>(Clock::now() - asked).count();
        EXPECT_TRUE(answer) << (answer ? "" : answer.error().into_string());
        if (ended.wait_for(30s) != std::future_status::ready) {
            ADD_FAILURE() << "the run did not end within 30 s of the cancel";
            return timing;
        }
        timing.end_seconds = std::chrono::duration<double>(Clock::now() - asked).count();
        timing.cancelled = ended.get();
        return timing;
    }

    testing::TempDir bin_;
    testing::TempDir cache_;
    testing::ScopedEnv env_;
    std::optional<std::string> saved_path_;
    Runs runs_;
};

TEST_F(HostileCancel, ACancelIsAnsweredWithinASecondAndTheRunEndsWhateverTheAgentDoes) {
    using Args = std::vector<std::string>;
    const json no_turn_end = {{"session/prompt", json::array()}};
    const auto forever = [](json actions) {
        return json::array({json{{"repeat", {{"times", kEndlessCount}, {"actions", std::move(actions)}}}}});
    };
    const Mode modes[] = {
        {"program: endless lines", Args{"--flood", kEndless}},
        {"program: one endless line", Args{"--out-bytes", kEndless}},
        {"program: endless standard error", Args{"--err-bytes", kEndless}},
        {"program: silent", Args{"--sleep", "600000"}},
        {"program: ignores SIGTERM and is silent", Args{"--ignore-term", "--sleep", "600000"}},
        {"program: a child in its group holds its output", Args{"--leave-behind", "group", "--sleep", "600000"}},
        {"program: a child out of its group without environment", Args{"--leave-behind", "bare", "--sleep", "600000"}},
        {"program: closed its streams", Args{"--close-streams", "--sleep", "600000"}},
        {"ACP: the turn never ends", json{{"methods", no_turn_end}}},
        {"ACP: the cancel is ignored", json{{"methods", no_turn_end}, {"on_cancel", json::array()}}},
        {"ACP: initialize is never answered", json{{"methods", {{"initialize", json::array()}}}}},
        {"ACP: endless updates, nothing read",
         json{{"methods", {{"session/prompt", forever(json::array({json{{"update", chunk("más ")}}}))}}}}},
        {"ACP: one endless line",
         json{{"methods", {{"session/prompt", json::array({json{{"line_bytes", kEndlessCount}}})}}}}, true},
        {"ACP: endless standard error",
         json{{"methods", {{"session/prompt", forever(json::array({json{{"stderr", std::string(200, 'e')}}}))}}}}},
        {"ACP: ignores SIGTERM and the cancel",
         json{{"methods", {{"session/prompt", json::array({json{{"ignore_term", true}}})}}},
              {"on_cancel", json::array()}}},
        {"ACP: asleep, reading nothing", json{{"methods", {{"session/prompt", json::array({json{{"sleep_ms", 600000}}})}}}}},
    };
    int row = 0;
    for (const auto& mode : modes) {
        const auto timing = cancel_after_a_moment("run-" + std::to_string(++row), mode.agent);
        if (!mode.refused_at_once) EXPECT_TRUE(timing.cancelled) << mode.name;
        EXPECT_LT(timing.cancel_seconds, 1.0) << mode.name;
        // An ACP agent gets half a second to end its turn before its tree
        // is stopped, so the run ends within a second on a quiet machine;
        // the bound leaves room for a loaded one.
        EXPECT_LT(timing.end_seconds, 2.0) << mode.name;
        std::printf("%-56s cancel answered %.3f s, run ended %.3f s\n", mode.name, timing.cancel_seconds,
                    timing.end_seconds);
    }
}

}  // namespace hostile_cancel_test
}  // namespace savrun::agents
