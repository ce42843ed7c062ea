// The steps of an ACP session (acp/session.h) that only the runner, its
// reader and their tests use: the say step, the limit words, and the
// session's reader of the server's standard output.
#pragma once

#include <memory>
#include <optional>
#include <string_view>

#include "acp/connection_internal.h"
#include "acp/permission.h"
#include "acp/session.h"
#include "acp/session_state.h"
#include "core/run_step.h"

namespace savrun::acp {

// The agent's words since the last step, as one "say" step (cut to 700
// characters), taken out of the state; none when they are blank. Called
// with the state's lock held.
std::optional<core::RunStep> take_say_step(AcpSessionState& state);

// "quota", "rate limit", "rate-limit", "resource_exhausted", "resource
// exhausted", "429" or "usage limit", in any case.
bool is_limit_message(std::string_view text);

// ---- The session's reader ----------------------------------------------------

struct SessionReaderWiring {
    std::shared_ptr<AcpConnection> connection;
    SessionRequestContext handler;
    std::shared_ptr<SessionShared> shared;
    StepSink step_sink;
    TextSink text_sink;
};

// Reads the server's standard output until it ends: replies to their
// requests, the server's requests to the permission handler, session/update
// notifications into text, usage and steps, other lines into the captured
// lines. At the end every waiting request fails with "El servidor ACP se
// cerró".
void session_reader_loop(AcpLineReader& reader, const SessionReaderWiring& wiring);

// One session/update's params (exposed for the reader's tests): the steps
// it produces are handed to the step sink in one call.
void handle_session_update(const SessionReaderWiring& wiring, const Json& params);

}  // namespace savrun::acp
