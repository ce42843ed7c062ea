// The live events of a run: "agent-output" (pieces of the agent's answer)
// and "agent-proc" (its steps), each tagged with the run's id and account.
//
// Every emission happens under the read lock of the current account and
// only while the run's account is still the signed-in one, so no event of a
// run reaches a page after its account was replaced (a change of account
// takes that lock exclusively and waits for an emission in progress).
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "agents/run_steps.h"
#include "base/error.h"
#include "core/identity.h"

namespace savrun::agents {

// Where a run's events go: the shell's event hub, adapted. Called from any
// thread, possibly while the current account's read lock is held, so it
// must not take that lock itself.
class RunEventSink {
public:
    virtual ~RunEventSink() = default;
    // Sends one event to every page; fails with the shell's error text.
    virtual Result<void> emit(std::string_view name, nlohmann::ordered_json payload) = 0;
    // The same with the payload already written as base::json_text writes
    // it: a sink that sends text takes it as it is, others read it back.
    virtual Result<void> emit_text(std::string_view name, std::string_view payload_text);
};

// Who a run's events are for.
struct RunContext {
    std::shared_ptr<RunEventSink> events;
    std::string run_id;
    core::Identity identity;
};

// A further condition for emitting a run's events, checked under the
// current account's read lock right before each emission (the run core's
// owner and cancel checks of a tracked process). Must not block.
using EmitGuard = std::function<bool()>;

// Where the routes that stream an answer send its chunks.
using ChunkSink = std::function<Result<void>(std::string_view chunk)>;

using RunClock = std::chrono::steady_clock;

}  // namespace savrun::agents
