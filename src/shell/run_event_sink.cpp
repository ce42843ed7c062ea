#include "shell/run_event_sink.h"

namespace savrun::shell {

namespace {

class PageRunEvents : public agents::RunEventSink {
public:
    explicit PageRunEvents(std::shared_ptr<const EventHub> hub) : hub_(std::move(hub)) {}

    Result<void> emit(std::string_view name, nlohmann::ordered_json payload) override {
        hub_->emit(name, payload);
        return {};
    }

    Result<void> emit_text(std::string_view name, std::string_view payload_text) override {
        hub_->emit_text(name, payload_text);
        return {};
    }

private:
    std::shared_ptr<const EventHub> hub_;
};

// Installation, sign-in and meeting events: the payload goes to the pages as it is.
template <class Sink>
class PageEvents : public Sink {
public:
    explicit PageEvents(std::shared_ptr<const EventHub> hub) : hub_(std::move(hub)) {}

    Result<void> emit(std::string_view name, const nlohmann::ordered_json& payload) override {
        hub_->emit(name, payload);
        return {};
    }

private:
    std::shared_ptr<const EventHub> hub_;
};

}  // namespace

std::shared_ptr<core::InstallEventSink> page_install_events(std::shared_ptr<const EventHub> hub) {
    return std::make_shared<PageEvents<core::InstallEventSink>>(std::move(hub));
}

std::shared_ptr<auth::LoginEventSink> page_login_events(std::shared_ptr<const EventHub> hub) {
    return std::make_shared<PageEvents<auth::LoginEventSink>>(std::move(hub));
}

std::shared_ptr<voz::MeetingEventSink> page_meeting_events(std::shared_ptr<const EventHub> hub) {
    return std::make_shared<PageEvents<voz::MeetingEventSink>>(std::move(hub));
}

std::shared_ptr<local_supabase::LocalSbEventSink> page_local_sb_events(std::shared_ptr<const EventHub> hub) {
    return std::make_shared<PageEvents<local_supabase::LocalSbEventSink>>(std::move(hub));
}

std::shared_ptr<agents::RunEventSink> page_run_events(std::shared_ptr<const EventHub> hub) {
    return std::make_shared<PageRunEvents>(std::move(hub));
}

}  // namespace savrun::shell
