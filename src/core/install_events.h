// The two events of an agent's installation, shared by every installation
// path (a CLI installer, the download of an agent build, Muse Code's build):
// "install-output" carries one line, "install-done" ends the installation
// with "ok" or "error". The shell hands the installers the sink that reaches
// the pages.
#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "core/agent_kind.h"
#include "core/identity.h"

namespace savrun::core {

inline constexpr std::string_view kInstallOutputEvent = "install-output";
inline constexpr std::string_view kInstallDoneEvent = "install-done";
inline constexpr std::string_view kInstallOk = "ok";
inline constexpr std::string_view kInstallError = "error";

// Where installation events go: every page of the application.
class InstallEventSink {
public:
    virtual ~InstallEventSink() = default;
    // Sends one event; fails with the shell's error text.
    virtual Result<void> emit(std::string_view name, const nlohmann::ordered_json& payload) = 0;
};

struct InstallEvent {
    Identity identity;  // the account that started the installation
    AgentKind agent;
    std::string text;  // one line without its line end, or "ok" / "error"

    // {"identity": {"userId", "generation"}, "agent", "text"}, in this order.
    nlohmann::ordered_json to_json() const;
};

// Sends the event under one of the two names; any other name is refused.
// The caller checks beforehand that the installation's account is still the
// current one (and holds that account while it reports).
Result<void> emit_install_event(InstallEventSink& sink, std::string_view name, const InstallEvent& event);

}  // namespace savrun::core
