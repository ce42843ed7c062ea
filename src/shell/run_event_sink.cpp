#include "shell/run_event_sink.h"

#include "shell/events.h"

namespace savrun::shell {

namespace {

class PageRunEvents : public agents::RunEventSink {
public:
    Result<void> emit(std::string_view name, nlohmann::ordered_json payload) override {
        emit_event(name, payload);
        return {};
    }
};

}  // namespace

std::shared_ptr<agents::RunEventSink> page_run_events() { return std::make_shared<PageRunEvents>(); }

}  // namespace savrun::shell
