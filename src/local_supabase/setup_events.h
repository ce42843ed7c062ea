// What the set-up of the local backend shares with its steps and with the
// pages: the acceptance of one set-up at a time under the three flags, the
// "local-sb" progress event, the reporter handed to the steps, and the
// cancellation error.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "local_supabase/shutdown_marks.h"

namespace savrun::local_supabase {

inline constexpr std::string_view kLocalSbEvent = "local-sb";

// Where "local-sb" goes: every page of the application.
class LocalSbEventSink {
public:
    virtual ~LocalSbEventSink() = default;
    virtual Result<void> emit(std::string_view name, const nlohmann::ordered_json& payload) = 0;
};

// {"step", "status", "detail", "pct"} in this order; "pct" null unless given.
nlohmann::ordered_json local_sb_event(std::string_view step, std::string_view status, std::string_view detail,
                                      std::optional<unsigned> pct);

// Emits one "local-sb"; a failure to emit (or no sink) is ignored.
void emit_local_sb(LocalSbEventSink* sink, std::string_view step, std::string_view status, std::string_view detail,
                   std::optional<unsigned> pct = std::nullopt);

// The progress reporter the set-up hands to its steps: (step, status,
// detail, percentage).
using LocalSbProgress =
    std::function<void(std::string_view, std::string_view, std::string_view, std::optional<unsigned>)>;
LocalSbProgress local_sb_reporter(std::shared_ptr<LocalSbEventSink> sink);

// "[LOCAL_SB_CANCELLED] Cancelado": a step that saw the cancel flag.
base::AppError local_sb_cancelled();

// One accepted set-up: the busy flag held until it is destroyed (after the
// set-up's last event).
class SetupRun {
public:
    // LOCAL_SB_SETUP_BUSY while another runs (its flags left alone); the
    // plain "Savrun se está cerrando" once the application is closing.
    // Accepting clears the cancel flag.
    static Result<SetupRun> begin(SetupFlags& flags);

    SetupRun(SetupRun&& other) noexcept : flags_(std::exchange(other.flags_, nullptr)) {}
    SetupRun& operator=(SetupRun&&) = delete;
    ~SetupRun() {
        if (flags_) flags_->running.store(false);
    }

private:
    explicit SetupRun(SetupFlags& flags) : flags_(&flags) {}
    SetupFlags* flags_;
};

}  // namespace savrun::local_supabase
