/*
 * Checks the events a run sends to its sink: their key order, exact JSON text and times, and when
 * they are held back. Fixture tests build a context from a recording sink and the signed-in
 * identity, send chunks or steps through it, then read the sink and the step log. The two are
 * checked apart, because a step can be stored without being announced and the other way round. The
 * text tests need no sink and compare the written bytes directly.
 */
#include "agents/run_events.h"

#include <gtest/gtest.h>

#include "agents/run_events_internal.h"
#include "base/json_text.h"
#include "recording_sink.h"
#include "support/accounts.h"
#include "support/error_text.h"

namespace savrun::agents {
namespace {

using testing::RecordingSink;

class RunEvents : public ::testing::Test {
protected:
    RunContext run(const std::string& run_id = "r1") { return RunContext{sink_, run_id, identity_}; }

    std::shared_ptr<RecordingSink> sink_ = std::make_shared<RecordingSink>();
    testing::SignedInAccount account_;
    // Must stay below account_, since members are initialised in declaration order and this one
    // reads it. The identity is read once, so contexts built after an account change still carry
    // the old one.
    core::Identity identity_ = account_.identity();
};

TEST_F(RunEvents, ChunkPayloadKeysAreInTheirOrder) {
    auto sink = run_stdout_sink(run());
    ASSERT_TRUE(sink("hola\n"));
    ASSERT_TRUE(sink(""));  // an empty chunk is still an event
    const auto events = sink_->events();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].first, "agent-output");
    // Comparing the whole text pins the key order, which looking up keys one by one would miss. In
    // the raw string \n is a backslash and an n, the JSON escape for the newline sent above.
    EXPECT_EQ(events[0].second.dump(),
              R"({"identity":{"userId":")" + identity_.user_id + R"(","generation":)" +
                  std::to_string(identity_.generation) + R"(},"runId":"r1","stream":"stdout","chunk":"hola\n"})");
    EXPECT_EQ(events[1].second["chunk"], "");
}

// The payload texts are written field by field: they must be the bytes the
// page got when the payloads were built as values and then written out.
TEST(RunEventTexts, AreTheBytesOfThePayloadsWrittenAsValues) {
    const std::vector<std::string> texts = {
        "hola",
        "",
        "comillas \" y barra \\ y /",
        "líneas\n\r\ttab \x01\x1f fin",
        "día 😀 \u2028 ü",
        "no UTF-8: \xff\xfe y \xc3",
    };
    // The quotes in the user id need escaping too. The generation is 2^64 - 1, which a signed
    // 64-bit integer or a double can't hold exactly.
    const core::Identity identity{"usuario-\"1\"", 18446744073709551615ull};
    for (const auto& text : texts) {
        SCOPED_TRACE(text);
        nlohmann::ordered_json output = nlohmann::ordered_json::object();
        output["identity"] = identity.serialize();
        // The sample goes into the run id as well, so escaping is checked there and not just in
        // the chunk.
        output["runId"] = "r-" + text;
        output["stream"] = "stdout";
        output["chunk"] = text;
        std::string written;
        append_agent_output_text(written, identity, "r-" + text, "stdout", text);
        // The expected text comes from base::json_text because nlohmann's dump() throws by default
        // on invalid UTF-8, which the last sample contains.
        EXPECT_EQ(written, base::json_text(output));

        // One step leaves both optional fields empty and the other fills them, so leaving out and
        // escaping are both covered for each sample.
        for (const auto& step : {RunStep{StepKind::Say, StepLevel::Info, text, std::nullopt, std::nullopt},
                                 RunStep{StepKind::Cmd, StepLevel::Warn, "Ejecutando", text, "ls " + text}}) {
            nlohmann::ordered_json proc = nlohmann::ordered_json::object();
            proc["identity"] = identity.serialize();
            proc["runId"] = "r1";
            proc["at"] = std::uint64_t{1766000000123};
            // Called after "at" is set, because the ordered object keeps insertion order and the
            // byte comparison depends on it.
            write_step_fields(proc, step);
            std::string proc_text;
            append_agent_proc_text(proc_text, identity, "r1", 1766000000123, step);
            EXPECT_EQ(proc_text, base::json_text(proc));
        }
    }
}

// The start a run's events share is kept from one event to the next on a
// thread: it must follow each field of the identity and the run id.
TEST(RunEventTexts, TheSharedStartFollowsTheRunAndItsIdentity) {
    const core::Identity first{"u1", 1};
    const struct {
        core::Identity identity;
        std::string run_id;
    } runs[] = {{first, "r1"}, {first, "r1"}, {{"u1", 2}, "r1"}, {{"u2", 2}, "r1"}, {{"u2", 2}, "r2"}, {first, "r1"}};
    for (const auto& [identity, run_id] : runs) {
        std::string written;
        append_agent_output_text(written, identity, run_id, "stdout", "x");
        const auto payload = nlohmann::json::parse(written);
        EXPECT_EQ(payload["identity"]["userId"], identity.user_id);
        EXPECT_EQ(payload["identity"]["generation"], identity.generation);
        EXPECT_EQ(payload["runId"], run_id);
    }
}

TEST_F(RunEvents, ChunkAfterAccountChangeIsRefusedAndNotSent) {
    auto sink = run_stdout_sink(run());
    // Another account, then the same account signed in again (higher generation).
    for (const auto& next : {std::string("7d3e2a10-4b5c-4d6e-8f90-a1b2c3d4e5f6"), identity_.user_id}) {
        ASSERT_TRUE(core::set_current_account(next));
        const auto refused = sink("tarde");
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().into_string(), "[IDENTITY_CHANGED] La cuenta cambió; operación invalidada");
    }
    ASSERT_TRUE(core::set_current_account(std::nullopt));
    EXPECT_FALSE(sink("sin cuenta"));
    EXPECT_TRUE(sink_->events().empty());
}

TEST_F(RunEvents, EmitFailureIsTheSinksText) {
    // The sink's message has to come back unchanged, without a bracketed code like the one an
    // account change gives.
    sink_->fail_with("evento inválido");
    const auto failed = emit_run_chunk(run(), "x");
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().into_string(), "evento inválido");
}

TEST_F(RunEvents, TwoRunsTagTheirOwnEvents) {
    emit_run_stdout(run("a"), "uno");
    emit_run_stdout(run("b"), "dos");
    const auto events = sink_->events();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].second["runId"], "a");
    EXPECT_EQ(events[1].second["runId"], "b");
}

TEST_F(RunEvents, StepsAreStoredAndAnnounced) {
    auto recorder = make_step_recorder(run());
    std::vector<RunStep> steps = {
        RunStep{StepKind::Read, StepLevel::Info, "Leyendo", "src/a.cpp", std::nullopt},
        RunStep{StepKind::Error, StepLevel::Error, "falló", std::nullopt, std::nullopt},
    };
    recorder.record(steps);
    ASSERT_EQ(recorder.log->size(), 2u);
    const auto events = sink_->events();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].first, "agent-proc");
    std::vector<std::string> keys;
    for (const auto& [key, value] : events[0].second.items()) keys.push_back(key);
    // Absent optional fields leave no key at all: this step's last field is nullopt and nothing
    // follows "detail".
    EXPECT_EQ(keys, (std::vector<std::string>{"identity", "runId", "at", "kind", "level", "text", "detail"}));
    // The bound fits milliseconds since the Unix epoch: a present-day time in seconds, about 1.7
    // billion, would fail, and so would a time counted from the run's start.
    EXPECT_GT(events[0].second["at"].get<std::uint64_t>(), 1'600'000'000'000u);
    EXPECT_FALSE(events[1].second.contains("detail"));
}

TEST_F(RunEvents, StepsAfterAccountChangeAreStoredButNotAnnounced) {
    auto recorder = make_step_recorder(run());
    // The change comes after the recorder is made, so its context is already out of date when the
    // step arrives.
    ASSERT_TRUE(core::set_current_account("7d3e2a10-4b5c-4d6e-8f90-a1b2c3d4e5f6"));
    std::vector<RunStep> step = {RunStep{StepKind::Say, StepLevel::Info, "sigo", std::nullopt, std::nullopt}};
    recorder.record(step);
    EXPECT_EQ(recorder.log->size(), 1u);
    EXPECT_TRUE(sink_->events().empty());
}

TEST_F(RunEvents, StepBeyondTheLogIsAnnouncedButNotStored) {
    StepLog log;
    // Fills the log exactly to its limit, so the next step is the first that can't be stored. The
    // size must then stay the same while the sink still gets one event.
    std::vector<RunStep> full(kStepLogLimit, RunStep{StepKind::Step, StepLevel::Info, "x", std::nullopt, std::nullopt});
    log.append(full, 0);
    std::vector<RunStep> late = {RunStep{StepKind::Say, StepLevel::Info, "tarde", std::nullopt, std::nullopt}};
    record_run_steps(run(), RunClock::now(), late, log);
    EXPECT_EQ(log.size(), kStepLogLimit);
    ASSERT_EQ(sink_->events().size(), 1u);
    EXPECT_EQ(sink_->events()[0].second["text"], "tarde");
}

TEST_F(RunEvents, GuardCanHoldBackAStep) {
    StepLog log;
    std::vector<RunStep> step = {RunStep{StepKind::Say, StepLevel::Info, "x", std::nullopt, std::nullopt}};
    // The account is still current here, so the guard's false is what stops the event. The step is
    // logged all the same.
    record_run_steps(run(), RunClock::now(), step, log, [] { return false; });
    EXPECT_EQ(log.size(), 1u);
    EXPECT_TRUE(sink_->events().empty());
}

TEST_F(RunEvents, StepTimeCountsFromTheRunsStart) {
    StepLog log;
    std::vector<RunStep> step = {RunStep{StepKind::Say, StepLevel::Info, "x", std::nullopt, std::nullopt}};
    // Moving the start back 1500 ms gives a known minimum without sleeping. The upper bound leaves
    // room for a slow machine, yet rejects a wall-clock time or microseconds, where 1500 ms would
    // read 1,500,000.
    record_run_steps(run(), RunClock::now() - std::chrono::milliseconds(1500), step, log);
    const auto t = log.copy().at(0).t;
    EXPECT_GE(t, 1500u);
    EXPECT_LT(t, 60'000u);
}

}  // namespace
}  // namespace savrun::agents
