#include "local_supabase/setup_events.h"

namespace savrun::local_supabase {

nlohmann::ordered_json local_sb_event(std::string_view step, std::string_view status, std::string_view detail,
                                      std::optional<unsigned> pct) {
    nlohmann::ordered_json event;
    event["step"] = step;
    event["status"] = status;
    event["detail"] = detail;
    event["pct"] = pct ? nlohmann::ordered_json(*pct) : nlohmann::ordered_json(nullptr);
    return event;
}

void emit_local_sb(LocalSbEventSink* sink, std::string_view step, std::string_view status, std::string_view detail,
                   std::optional<unsigned> pct) {
    if (!sink) return;
    ignore_failure(sink->emit(kLocalSbEvent, local_sb_event(step, status, detail, pct)), "a progress event no window receives changes nothing");
}

LocalSbProgress local_sb_reporter(std::shared_ptr<LocalSbEventSink> sink) {
    return [sink = std::move(sink)](std::string_view step, std::string_view status, std::string_view detail,
                                    std::optional<unsigned> pct) { emit_local_sb(sink.get(), step, status, detail, pct); };
}

base::AppError local_sb_cancelled() { return base::AppError("LOCAL_SB_CANCELLED", "Cancelado"); }

Result<SetupRun> SetupRun::begin(SetupFlags& flags) {
    if (flags.running.exchange(true))
        return std::unexpected(base::AppError("LOCAL_SB_SETUP_BUSY", "Ya hay una preparación en curso"));
    SetupRun run(flags);
    flags.cancel.store(false);
    if (flags.closed.load()) return std::unexpected(base::AppError::plain("Savrun se está cerrando"));
    return run;
}

}  // namespace savrun::local_supabase
