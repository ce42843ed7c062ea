#include "core/install_events.h"

#include "core/agent_kind_json.h"

namespace savrun::core {

nlohmann::ordered_json InstallEvent::to_json() const {
    nlohmann::ordered_json payload = nlohmann::ordered_json::object();
    json_write_identity_field(payload, identity);
    json_write_agent_field(payload, "agent", agent);
    payload["text"] = text;
    return payload;
}

Result<void> emit_install_event(InstallEventSink& sink, std::string_view name, const InstallEvent& event) {
    if (name != kInstallOutputEvent && name != kInstallDoneEvent)
        return std::unexpected(base::AppError::plain("Evento de instalación desconocido: " + std::string(name)));
    return sink.emit(name, event.to_json());
}

}  // namespace savrun::core
