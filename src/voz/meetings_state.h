// The shared state of meetings, kept by the shell for the whole process: at
// most one current session, whose voice engine the shutdown stops, and what
// the meeting commands need from the shell.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "core/identity.h"
#include "platform/http.h"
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

// Where the meeting events ("juntas-evento", "juntas-descarga") go: every
// page of the application.
class MeetingEventSink {
public:
    virtual ~MeetingEventSink() = default;
    virtual Result<void> emit(std::string_view name, const nlohmann::ordered_json& payload) = 0;
};

// Lock order: a leaf lock.
class Juntas : public std::enable_shared_from_this<Juntas> {
public:
    std::mutex lock;
    std::optional<MeetingSession> session;
    // A start is under way (its engine not yet recorded): no other may begin.
    bool starting = false;

    // Filled by the shell at start-up, before any command runs.
    std::shared_ptr<MeetingEventSink> events;
    // The voice engine's program: this executable (looked up at the start of
    // a meeting when left empty).
    std::filesystem::path engine_program;
    // The HTTP client settings of model downloads (the client's defaults).
    platform::HttpClientSettings download_transport;

    // A model download is running.
    std::atomic<bool> downloading{false};
};

}  // namespace savrun::voz
