// The shared state of meetings, kept by the shell for the whole process: at
// most one current session, whose voice engine the shutdown stops.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

#include "core/identity.h"
#include "platform/unique_fd.h"

namespace savrun::voz {

struct MeetingSession {
    std::string session_id;
    core::Identity owner;
    // The engine's standard input, which carries its orders.
    platform::UniqueFd engine_stdin;
    std::uint32_t engine_pid = 0;
    // Started in mode "grabar"; an import ("importar") does not record.
    bool recording = false;
};

// Lock order: a leaf lock.
class Juntas {
public:
    std::mutex lock;
    std::optional<MeetingSession> session;
};

}  // namespace savrun::voz
