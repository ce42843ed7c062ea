// The supervision of a real agent process: fake_child started through the
// guarded start, read by the two readers, waited for and cancelled through
// the real registry of runs.
#include "agents/run_supervision.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <future>
#include <sstream>
#include <thread>

#include "agents/commands.h"
#include "agents/run_tables.h"
#include "platform/memory.h"
#include "recording_sink.h"
#include "support/processes.h"
#include "support/signed_in.h"
#include "support/temp_dir.h"

namespace savrun::agents {
namespace {

using namespace std::chrono_literals;
using core::AgentKind;
using nlohmann::json;
using testing::RecordingSink;

constexpr const char* kRun = "run-1";

std::string claude_text(const std::string& text) {
    return json{{"type", "assistant"}, {"message", {{"content", {{{"type", "text"}, {"text", text}}}}}}}.dump();
}

std::string claude_tool(const std::string& name, json input) {
    return json{{"type", "assistant"},
                {"message", {{"content", {{{"type", "tool_use"}, {"id", "t1"}, {"name", name}, {"input", input}}}}}}}
        .dump();
}

std::string read_text(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream all;
    all << in.rdbuf();
    return all.str();
}

// The pids "<name> <pid>" lines of the log file name, once `count` lines are in.
std::map<std::string, std::vector<pid_t>> wait_for_log(const std::filesystem::path& file, std::size_t count) {
    const auto until = std::chrono::steady_clock::now() + 10s;
    while (std::chrono::steady_clock::now() < until) {
        std::map<std::string, std::vector<pid_t>> out;
        std::istringstream lines(read_text(file));
        std::string name;
        pid_t pid;
        std::size_t seen = 0;
        while (lines >> name >> pid) {
            out[name].push_back(pid);
            ++seen;
        }
        if (seen >= count) return out;
        std::this_thread::sleep_for(20ms);
    }
    return {};
}

bool wait_until(const std::function<bool()>& check, std::chrono::milliseconds limit = 10s) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
        if (check()) return true;
        std::this_thread::sleep_for(10ms);
    }
    return check();
}

class RunSupervision : public testing::SignedInTest {
protected:
    void SetUp() override {
        SignedInTest::SetUp();
        (void)runs_.register_run(kRun, me_);
    }

    core::ProfileChild start(const std::vector<std::string>& args, bool antigravity = false) {
        auto command = testing::fake_child_command(args);
        command.stdin_mode(platform::StdioMode::Pipe)
            .stdout_mode(platform::StdioMode::Pipe)
            .stderr_mode(platform::StdioMode::Pipe);
        auto child = core::spawn_guarded(me_, command, antigravity);
        EXPECT_TRUE(child) << (child ? "" : child.error().into_string());
        return std::move(*child);
    }

    SupervisedRun request(AgentKind agent = AgentKind::Claude, std::optional<std::uint64_t> timeout = 20,
                          std::optional<std::uint64_t> idle = std::nullopt) {
        SupervisedRun run;
        run.run = RunContext{sink_, kRun, me_};
        run.agent = agent;
        run.prompt = "haz algo";
        run.started = RunClock::now();
        run.timeout_secs = timeout;
        run.idle_secs = idle;
        return run;
    }

    // Starts the script's lines (see fake_child --script) and follows them.
    SupervisedOutput run_script(const std::string& script, SupervisedRun run, bool antigravity = false) {
        const auto file = testing::write_file(dir_ / "script.txt", script);
        auto child = start({"--script", file.string()}, antigravity);
        auto output = supervise_agent(child, run, runs_);
        EXPECT_TRUE(output) << (output ? "" : output.error().into_string());
        return output ? std::move(*output) : SupervisedOutput{};
    }

    std::vector<json> events(std::string_view name) const {
        std::vector<json> out;
        for (const auto& [event, payload] : sink_->events())
            if (event == name) out.push_back(json::parse(payload.dump()));
        return out;
    }

    Runs runs_;
    std::shared_ptr<RecordingSink> sink_ = std::make_shared<RecordingSink>();
    testing::TempDir dir_;
    testing::KillAtExit leftovers_;
};

double seconds_since(RunClock::time_point started) {
    return std::chrono::duration<double>(RunClock::now() - started).count();
}

// ---- Idle limit and deadline -------------------------------------------------

TEST_F(RunSupervision, ASilentProcessStallsAfterItsIdleLimitEvenIfItWouldExitZero) {
    auto run = request(AgentKind::Claude, 20, 1);
    auto output = run_script("@sleep 5000\n", run);
    EXPECT_EQ(output.wait.outcome, RunFailure::Stalled);
    EXPECT_FALSE(output.wait.success);
    EXPECT_FALSE(output.wait.exit_code) << "killed, no status of its own";
    EXPECT_NEAR(seconds_since(run.started), 1.0, 0.5);
}

TEST_F(RunSupervision, AnOpenToolCallTriplesTheIdleLimit) {
    auto run = request(AgentKind::Claude, 20, 1);
    auto output = run_script(claude_tool("Bash", {{"command", "make"}}) + "\n@sleep 8000\n", run);
    EXPECT_EQ(output.wait.outcome, RunFailure::Stalled);
    EXPECT_NEAR(seconds_since(run.started), 3.0, 0.5);
}

TEST_F(RunSupervision, DeadlineWinsOverIdleAtTheSameCheck) {
    auto run = request(AgentKind::Claude, 1, 1);
    auto output = run_script("@sleep 5000\n", run);
    EXPECT_EQ(output.wait.outcome, RunFailure::Timeout);
    EXPECT_FALSE(output.wait.success);
    EXPECT_FALSE(output.wait.exit_code) << "killed, no status of its own";
    EXPECT_NEAR(seconds_since(run.started), 1.0, 0.5);
}

TEST_F(RunSupervision, ALateLineKeepsTheRunAlive) {
    // Silent 0.6 s, a line, silent 0.6 s: never 1 s idle, so it ends itself.
    auto output = run_script("@sleep 600\n" + claude_text("hola") + "\n@sleep 600\n", request(AgentKind::Claude, 20, 1));
    EXPECT_EQ(output.wait.outcome, std::nullopt);
    EXPECT_TRUE(output.wait.success);
}

TEST_F(RunSupervision, WithoutIdleLimitASilentProcessEndsByItself) {
    for (std::optional<std::uint64_t> idle : {std::optional<std::uint64_t>(0), std::optional<std::uint64_t>()}) {
        auto output = run_script("@sleep 1500\n", request(AgentKind::Claude, 20, idle));
        EXPECT_EQ(output.wait.outcome, std::nullopt);
        EXPECT_EQ(output.wait.exit_code, 0);
        EXPECT_TRUE(output.wait.success);
    }
}

TEST_F(RunSupervision, AProcessEndingByItselfKeepsItsStatus) {
    auto child = start({"--sleep", "200", "--exit", "3"});
    auto output = supervise_agent(child, request(AgentKind::Claude, 1, 1), runs_);
    ASSERT_TRUE(output);
    EXPECT_EQ(output->wait.exit_code, 3);
    EXPECT_FALSE(output->wait.success);
    EXPECT_EQ(output->wait.outcome, std::nullopt);
    EXPECT_FALSE(output->cancelled);
}

TEST(WaitLimits, DefaultsAndZeroIdle) {
    EXPECT_EQ(wait_limits(std::nullopt, std::nullopt).timeout, 900s);
    EXPECT_EQ(wait_limits(std::nullopt, std::nullopt).idle, std::nullopt);
    EXPECT_EQ(wait_limits(5, 0).idle, std::nullopt);
    EXPECT_EQ(wait_limits(5, 2).timeout, 5s);
    EXPECT_EQ(wait_limits(5, 2).idle, 2s);
}

TEST_F(RunSupervision, AStallKillsTheTreeEvenWhenTheAgentIgnoresSigterm) {
    const auto log = dir_ / "pids.log";
    auto child = start({"--ignore-term", "--log", log.string(), "--grandchild", "--detached-grandchild", "--sleep", "30000"});
    auto future = std::async(std::launch::async, [&] { return supervise_agent(child, request(AgentKind::Claude, 20, 1), runs_); });
    const auto pids = wait_for_log(log, 2);
    ASSERT_EQ(pids.size(), 2u);
    for (const auto& [name, list] : pids) leftovers_.add(list[0]);
    auto output = future.get();
    ASSERT_TRUE(output);
    EXPECT_EQ(output->wait.outcome, RunFailure::Stalled);
    EXPECT_TRUE(wait_until([&] { return testing::process_ended(pids.at("grandchild")[0]); }));
    EXPECT_TRUE(wait_until([&] { return testing::process_ended(pids.at("detached")[0]); }));
}

// ---- Cancellation --------------------------------------------------------------

TEST_F(RunSupervision, CancelKillsTheWholeTreeAndTheRunIsCancelled) {
    const auto log = dir_ / "pids.log";
    auto child = start({"--log", log.string(), "--grandchild", "--detached-grandchild", "--sleep", "30000"});
    auto future = std::async(std::launch::async, [&] { return supervise_agent(child, request(), runs_); });
    const auto pids = wait_for_log(log, 2);
    ASSERT_EQ(pids.size(), 2u);
    for (const auto& [name, list] : pids) leftovers_.add(list[0]);

    EXPECT_EQ(cancel_run(runs_, kRun, me_), json(true));
    auto output = future.get();
    ASSERT_TRUE(output);
    EXPECT_TRUE(output->cancelled);
    EXPECT_EQ(output->wait.outcome, std::nullopt) << "the waiter saw an ordinary exit";
    EXPECT_EQ(output->wait.exit_code, 128 + SIGKILL);
    EXPECT_TRUE(testing::process_ended(pids.at("grandchild")[0]));
    EXPECT_TRUE(wait_until([&] { return testing::process_ended(pids.at("detached")[0]); }));
}

TEST_F(RunSupervision, ACancelBeforeThePidIsRecordedKillsTheProcessOnceRecorded) {
    EXPECT_EQ(cancel_run(runs_, kRun, me_), json(true));
    auto run = request();
    auto child = start({"--sleep", "30000"});
    auto output = supervise_agent(child, run, runs_);
    ASSERT_TRUE(output);
    EXPECT_LT(seconds_since(run.started), 5.0);
    EXPECT_TRUE(output->cancelled);
    EXPECT_EQ(output->wait.exit_code, 128 + SIGKILL);
}

TEST_F(RunSupervision, TheEntryForgetsThePidBeforeTheChildIsReaped) {
    auto child = start({"--exit", "0"});
    const auto pid = static_cast<pid_t>(child.pid());
    std::optional<bool> zombie_when_forgotten;
    std::optional<std::uint32_t> recorded;
    // The supervision's own hook, seen from a test hook wrapped around it.
    runs_.record_run_process(kRun, child.pid());
    recorded = testing::registered_runs(runs_)[kRun].first_pid;
    child.on_exit_observed([&] {
        (void)runs_.end_run_process(kRun);
        zombie_when_forgotten = testing::process_ended(pid) && !testing::pid_gone(pid);
    });
    ASSERT_TRUE(wait_until([&] { return child.try_wait().value_or(std::nullopt).has_value(); }));
    EXPECT_EQ(recorded, child.pid());
    EXPECT_EQ(zombie_when_forgotten, true);
    EXPECT_EQ(testing::registered_runs(runs_)[kRun].first_pid, std::nullopt);
    EXPECT_TRUE(testing::pid_gone(pid)) << "reaped right after";
}

TEST_F(RunSupervision, ACancelAfterTheExitWasSeenKillsNothing) {
    auto output = run_script(claude_text("fin") + "\n", request());
    EXPECT_FALSE(output.cancelled);
    EXPECT_EQ(testing::registered_runs(runs_)[kRun].first_pid, std::nullopt);
    EXPECT_EQ(cancel_run(runs_, kRun, me_), json(true));
}

TEST_F(RunSupervision, ARunCancelledBeforeLaunchIsRefusedWithItsText) {
    EXPECT_EQ(runs_.check_run_cancelled(kRun), std::nullopt);
    EXPECT_EQ(cancel_run(runs_, kRun, me_), json(true));
    const auto refused = runs_.check_run_cancelled(kRun);
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->message, "No se lanzó: se detuvo el trabajo antes de empezar.");
    EXPECT_EQ(refused->outcome, RunFailure::Cancelled);
}

// ---- Lines, steps, events ------------------------------------------------------

TEST_F(RunSupervision, ClaudeLinesBecomeChunksStepsToolEventsAndTheResult) {
    const std::string long_text(750, 'z');
    const auto script = claude_text(long_text) + "\n" + claude_tool("mcp__docs__search", {{"q", "x"}}) + "\n" +
                        "no es json\n" + "@err 12:00  ERROR  boom\n" + "@err INFO nada\n";
    auto output = run_script(script, request());
    EXPECT_TRUE(output.wait.success);

    const auto chunks = events("agent-output");
    ASSERT_EQ(chunks.size(), 1u);
    EXPECT_EQ(chunks[0]["chunk"], long_text) << "the chunk carries the text whole";
    EXPECT_EQ(chunks[0]["stream"], "stdout");
    const auto tools = events("agent-tool");
    ASSERT_EQ(tools.size(), 1u);
    EXPECT_EQ(tools[0]["key"], "docs");

    // The two readers' steps interleave; each reader's keep their order.
    std::vector<std::string> texts;
    std::optional<RunStep> error;
    for (const auto& timed : output.steps) {
        if (timed.step.kind == StepKind::Error) error = timed.step;
        else texts.push_back(timed.step.text);
    }
    EXPECT_EQ(texts, (std::vector<std::string>{std::string(700, 'z') + "…", "Usando docs"}));
    EXPECT_EQ(error, (RunStep{StepKind::Error, StepLevel::Error, "boom", std::nullopt, std::nullopt}));
    EXPECT_EQ(events("agent-proc").size(), 3u);

    EXPECT_EQ(output.out, claude_text(long_text) + "\n" + claude_tool("mcp__docs__search", {{"q", "x"}}) + "\nno es json\n");
    EXPECT_EQ(output.err, "12:00  ERROR  boom\nINFO nada\n");
    EXPECT_EQ(output.tools_used, (std::vector<ToolUse>{{ToolKind::Mcp, "docs", 1}}));
}

// A line the reader gets in two reads, cut anywhere, even inside a
// character, is read as the one line it is.
TEST_F(RunSupervision, ALineThatComesInTwoReadsIsReadWhole) {
    const std::string text = "día 😀 fin";
    const std::string line = claude_text(text);
    const auto emoji = line.find("😀");
    ASSERT_NE(emoji, std::string::npos);
    for (const std::size_t cut : {line.find("día"), emoji + 2, line.size() - 1}) {
        SCOPED_TRACE(cut);
        sink_ = std::make_shared<RecordingSink>();
        const auto script = "@part " + line.substr(0, cut) + "\n@sleep 100\n" + line.substr(cut) + "\n";
        auto output = run_script(script, request());
        const auto chunks = events("agent-output");
        ASSERT_EQ(chunks.size(), 1u);
        EXPECT_EQ(chunks[0]["chunk"], text);
        EXPECT_EQ(output.out, line + "\n");
    }
}

TEST_F(RunSupervision, AgentProcKeysAreInTheirOrder) {
    auto output = run_script(claude_tool("Bash", {{"command", "ls"}}) + "\n@err WARN\n", request());
    ASSERT_EQ(events("agent-proc").size(), 2u);
    for (const auto& [name, payload] : sink_->events()) {
        std::vector<std::string> keys;
        for (const auto& [key, value] : payload.items()) keys.push_back(key);
        if (payload["kind"] == "cmd")
            EXPECT_EQ(keys, (std::vector<std::string>{"identity", "runId", "at", "kind", "level", "text", "detail", "command"}));
        else
            EXPECT_EQ(keys, (std::vector<std::string>{"identity", "runId", "at", "kind", "level", "text"}));
    }
}

TEST_F(RunSupervision, TheLogKeeps400StepsWhileEveryStepIsEmitted) {
    std::string script;
    for (int i = 0; i < 401; ++i) script += "@err ERROR paso " + std::to_string(i) + "\n";
    auto output = run_script(script, request());
    ASSERT_EQ(output.steps.size(), 400u);
    EXPECT_EQ(output.steps.back().step.text, "ERROR paso 399");
    const auto procs = events("agent-proc");
    ASSERT_EQ(procs.size(), 401u);
    EXPECT_EQ(procs.back()["text"], "ERROR paso 400");
}

TEST_F(RunSupervision, CodexLinesGiveChunksOfAgentMessagesOnly) {
    const std::string script =
        R"({"type":"item.completed","item":{"type":"reasoning","text":"pienso"}})" "\n"
        R"({"type":"item.completed","item":{"type":"agent_message","text":"hecho"}})" "\n";
    auto output = run_script(script, request(AgentKind::Codex));
    const auto chunks = events("agent-output");
    ASSERT_EQ(chunks.size(), 1u);
    EXPECT_EQ(chunks[0]["chunk"], "hecho");
}

TEST_F(RunSupervision, AfterAnAccountSwitchNothingMoreIsEmitted) {
    const auto script = claude_text("uno") + "\n@sleep 700\n" + claude_text("dos") + "\n@err ERROR tarde\n";
    const auto file = testing::write_file(dir_ / "script.txt", script);
    auto child = start({"--script", file.string()});
    auto future = std::async(std::launch::async, [&] { return supervise_agent(child, request(), runs_); });
    ASSERT_TRUE(wait_until([&] { return events("agent-output").size() == 1; }));
    // The switch also stops the old account's processes.
    sign_in(testing::kTestOther);
    auto output = future.get();
    ASSERT_TRUE(output);
    EXPECT_EQ(sink_->events().size(), 2u) << "the first chunk and its say step only";
    EXPECT_EQ(output->out, claude_text("uno") + "\n");
}

TEST_F(RunSupervision, ARunWhoseAccountIsNoLongerCurrentStillFillsItsBuffersAndLog) {
    auto run = request();
    run.run.identity.generation = me_.generation - 1;  // the run's account as it was before a switch
    auto output = run_script(claude_text("uno") + "\n" + claude_tool("Read", {{"file_path", "a"}}) + "\n@err ERROR tarde\n", run);
    EXPECT_TRUE(sink_->events().empty());
    EXPECT_EQ(output.steps.size(), 3u);
    EXPECT_EQ(output.out, claude_text("uno") + "\n" + claude_tool("Read", {{"file_path", "a"}}) + "\n");
    EXPECT_EQ(output.err, "ERROR tarde\n");
}

// ---- Standard input --------------------------------------------------------------

TEST_F(RunSupervision, ThePromptReachesStandardInputByKind) {
    struct Case {
        AgentKind agent;
        bool tracked;
        std::string expected;
    };
    claim_antigravity();
    const std::vector<Case> cases = {
        {AgentKind::Claude, false, "di \"hola\"\n"},
        {AgentKind::Antigravity, true, "{\"event\":\"user\",\"message\":{\"content\":\"di \\\"hola\\\"\\n\"}}\n"},
    };
    for (const auto& c : cases) {
        const auto file = dir_ / "stdin.txt";
        auto child = start({"--stdin-to", file.string()}, c.tracked);
        auto run = request(c.agent);
        run.prompt = "di \"hola\"\n";
        auto output = supervise_agent(child, run, runs_);
        ASSERT_TRUE(output) << output.error().into_string();
        EXPECT_EQ(read_text(file), c.expected);
    }
}

// ---- Antigravity's collection --------------------------------------------------

class AntigravitySupervision : public RunSupervision {
protected:
    void SetUp() override {
        RunSupervision::SetUp();
        claim_antigravity();
    }

    // A process outside every run's tree that takes a descriptor over `socket`.
    void start_holder(const std::filesystem::path& socket) {
        auto spec = testing::fake_child_spec({"--hold-from", socket.string()});
        auto holder = platform::spawn(spec);
        ASSERT_TRUE(holder);
        const auto pids = testing::read_reported_pids(holder->stdout_fd.get(), 1);
        ASSERT_EQ(pids.count("holding"), 1u);
        holder_ = holder->pid;
        leftovers_.add(holder_);
    }
    void TearDown() override {
        if (holder_ > 0) {
            ::kill(holder_, SIGKILL);
            (void)platform::wait_for_exit(holder_);
        }
        RunSupervision::TearDown();
    }

    pid_t holder_ = -1;
};

TEST_F(AntigravitySupervision, AReaderWhosePipeIsHeldOutsideTheTreeFailsTheRun) {
    const auto socket = dir_ / "hold.sock";
    start_holder(socket);
    auto run = request(AgentKind::Antigravity);
    auto child = start({"--print", "{\"x\":1}", "--hand-fd", "1", socket.string()}, true);
    const auto before = RunClock::now();
    auto output = supervise_agent(child, run, runs_);
    ASSERT_FALSE(output);
    EXPECT_EQ(output.error().code(), "AGENTS_AGY_READER_UNCOLLECTED");
    EXPECT_EQ(output.error().into_string(), "[AGENTS_AGY_READER_UNCOLLECTED] Lector de agy sin recoger");
    EXPECT_NEAR(seconds_since(before), 5.0, 0.7);
    EXPECT_EQ(testing::registered_runs(runs_)[kRun].first_pid, std::nullopt);
}

TEST_F(AntigravitySupervision, ClaudeGoesOnWithTheTextReadSoFar) {
    const auto socket = dir_ / "hold.sock";
    start_holder(socket);
    auto run = request(AgentKind::Claude);
    run.collect_patience = 1s;
    auto child = start({"--print", "{\"x\":1}", "--hand-fd", "1", socket.string()});
    auto output = supervise_agent(child, run, runs_);
    ASSERT_TRUE(output);
    EXPECT_EQ(output->out, "{\"x\":1}\n");
}

TEST_F(AntigravitySupervision, AWriterThatCannotFinishFailsTheRun) {
    const auto socket = dir_ / "hold.sock";
    start_holder(socket);
    auto run = request(AgentKind::Antigravity);
    run.prompt = std::string(1 << 20, 'p');  // more than a pipe holds
    auto child = start({"--hand-fd", "0", socket.string()}, true);
    auto output = supervise_agent(child, run, runs_);
    ASSERT_FALSE(output);
    EXPECT_EQ(output.error().into_string(), "[AGENTS_AGY_WRITER_UNCOLLECTED] Escritor de agy sin recoger");
}

TEST_F(AntigravitySupervision, AnOwnerChangeStopsTheReadersAtTheNextLine) {
    const std::string delta =
        R"({"event":"step_update","step_update":{"step_type":"agent_response","text_delta":"uno"}})";
    const auto file = testing::write_file(dir_ / "script.txt", delta + "\n@sleep 700\n" + delta + "\n@err ERROR tarde\n");
    auto child = start({"--script", file.string()}, true);
    auto tracked = child.tracked();
    ASSERT_TRUE(tracked);
    auto future =
        std::async(std::launch::async, [&] { return supervise_agent(child, request(AgentKind::Antigravity), runs_); });
    ASSERT_TRUE(wait_until([&] { return events("agent-output").size() == 1; }));
    EXPECT_EQ(events("agent-output")[0]["chunk"], "uno");
    tracked->cancel();
    auto output = future.get();
    ASSERT_TRUE(output) << output.error().into_string();
    EXPECT_EQ(output->out, delta + "\n") << "the line after the change is neither shown nor kept";
    EXPECT_EQ(output->err, "");
    EXPECT_EQ(sink_->events().size(), 1u);
}

// ---- Bounded buffers ---------------------------------------------------------------

TEST(StreamBuffers, AFullBufferKeepsItsTailFromALineStart) {
    StreamBuffer buffer(100);
    bool dropped = false;
    for (int i = 0; i < 30; ++i) dropped |= buffer.append("linea " + std::to_string(i) + "\n");
    EXPECT_TRUE(dropped);
    const auto text = buffer.copy();
    EXPECT_LE(text.size(), 100u);
    EXPECT_TRUE(text.starts_with("linea ")) << text;
    EXPECT_TRUE(text.ends_with("linea 29\n"));
}

TEST(StreamBuffers, OnceOnlyTheTailIsNeededItStaysSmallAndEndsAsTheTextDoes) {
    StreamBuffer buffer(1000);
    std::string all;
    bool past_cap = false;
    buffer.append("primera\n");
    all += "primera\n";
    buffer.keep_tail(64);
    for (int i = 0; i < 200; ++i) {
        const auto line = "línea " + std::to_string(i) + "\n";
        all += line;
        past_cap |= buffer.append(line);
        ASSERT_LE(buffer.copy().size(), 2u * 64 + line.size());
    }
    const auto text = buffer.copy();
    EXPECT_GE(text.size(), 64u);
    EXPECT_TRUE(all.ends_with(text)) << text;
    EXPECT_NE(static_cast<unsigned char>(text.front()) & 0xC0, 0x80) << "starts at a character";
    EXPECT_TRUE(past_cap) << "the cap's note still comes once the whole output passes it";
}

TEST_F(RunSupervision, OnceTheAnswerHasTextOnlyTheOutputsEndIsKept) {
    const auto result_line = R"({"type":"result","result":"fin"})";
    // No text: the whole output is kept, as the answer may fall back on it.
    {
        auto child = start({"--print", R"({"type":"system"})", "--print", std::string(100000, 'x'), "--print", result_line});
        auto output = supervise_agent(child, request(), runs_);
        ASSERT_TRUE(output);
        EXPECT_GT(output->out.size(), 100000u);
    }
    // Assistant text first: only the end stays, the transcript is whole.
    auto child = start({"--flood", "3000", "--print", result_line});
    auto output = supervise_agent(child, request(), runs_);
    ASSERT_TRUE(output);
    EXPECT_LE(output->out.size(), 2 * kOutputTailBytes + 1024);
    EXPECT_TRUE(output->out.ends_with(std::string(result_line) + "\n"));
    EXPECT_EQ(output->parsed.text, "fin");
    EXPECT_TRUE(output->parsed.transcript.starts_with("linea 0 "));
    EXPECT_NE(output->parsed.transcript.find("\n\nlinea 2999 "), std::string::npos);
}

TEST_F(RunSupervision, AFloodingAgentIsCappedAndNotedOnceOnTheApplicationsLog) {
    auto run = request();
    run.buffer_cap = 64 * 1024;
    const auto result_line = R"({"type":"result","result":"fin"})";
    auto child = start({"--out-bytes", "300000", "--print", "", "--err-bytes", "300000", "--print", result_line});
    ::testing::internal::CaptureStderr();
    auto output = supervise_agent(child, run, runs_);
    const auto log = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(output);
    EXPECT_LE(output->out.size(), run.buffer_cap);
    EXPECT_TRUE(output->out.ends_with(std::string(result_line) + "\n"));
    EXPECT_LE(output->err.size(), run.buffer_cap);
    EXPECT_EQ(output->out.find("superó"), std::string::npos);
    std::size_t notes = 0;
    for (auto at = log.find(kRun); at != std::string::npos; at = log.find(kRun, at + 1)) ++notes;
    EXPECT_EQ(notes, 1u) << log;
}

// The peak resident size of this test's process so far, in MiB.
long peak_rss_mib() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.starts_with("VmHWM:")) return std::stol(line.substr(6)) / 1024;
    return -1;
}

// Starts the peak over from what the process holds now, so that the tests
// before this one in the same process do not count.
void reset_peak_rss() {
    // The heap as the programs that run agents set it up.
    platform::keep_large_blocks_apart();
    platform::release_free_memory();
    std::ofstream("/proc/self/clear_refs") << "5";
}

TEST_F(RunSupervision, AHundredMegabyteLineIsCutWithinBoundedMemory) {
    reset_peak_rss();
    const auto result_line = R"({"type":"result","result":"fin"})";
    auto child = start({"--out-bytes", "100000000", "--print", "", "--print", result_line});
    auto output = supervise_agent(child, request(), runs_);
    ASSERT_TRUE(output);
    EXPECT_TRUE(output->out.ends_with(std::string(result_line) + "\n"));
    EXPECT_LT(output->out.size(), 17u * 1024 * 1024);
#if !defined(__SANITIZE_ADDRESS__)
    // AddressSanitizer's shadow and quarantine are memory of its own.
    EXPECT_LT(peak_rss_mib(), 128);
#endif
    std::size_t cut_notes = 0;
    for (const auto& step : events("agent-proc"))
        if (step["text"].get<std::string>().ends_with("se conserva solo su inicio")) ++cut_notes;
    EXPECT_EQ(cut_notes, 1u);
}

TEST_F(RunSupervision, ACancelInTheMiddleOfAnEndlessLineIsAnsweredWithinASecond) {
    auto child = start({"--out-bytes", "100000000000"});
    auto future = std::async(std::launch::async, [&] { return supervise_agent(child, request(), runs_); });
    std::this_thread::sleep_for(500ms);
    const auto asked = RunClock::now();
    EXPECT_EQ(cancel_run(runs_, kRun, me_), json(true));
    auto output = future.get();
    ASSERT_TRUE(output);
    EXPECT_TRUE(output->cancelled);
    EXPECT_LT(seconds_since(asked), 1.0);
}

}  // namespace
}  // namespace savrun::agents
