// The gate in front of everything that would run the project's own code
// (verification commands, visual previews). There is no operating-system
// sandbox to isolate that code from the user's files, credentials and
// network, so the gate never runs anything: after the account check it
// answers blocked. The requests are read in full and then dropped.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "core/identity.h"

namespace savrun::workspace {

struct Shot {
    std::string name;
    std::string target;
};

// What a visual preview would start and capture.
struct PreviewRequest {
    std::optional<core::Identity> identity;
    std::string dir;
    std::string command;
    std::string mode;
    std::string url;
    std::vector<Shot> shots;
    std::optional<std::uint64_t> timeout_secs;
};

// The object (unknown keys ignored, "url" and "timeoutSecs" optional) or
// the array [identity, dir, command, mode, url, shots, timeoutSecs]; a
// shot is {"name","target"} or [name, target].
Result<PreviewRequest> read_preview_request(const nlohmann::ordered_json& value);

// Why nothing of the project runs: the account's error text, or the
// blocked explanation. Never a failure.
std::string execution_gate(const std::optional<core::Identity>& identity);

// {"ok":false,"blocked":true,"output":<gate>,"durationMs":0}
nlohmann::ordered_json run_check(const std::string& dir, const std::string& command,
                                 const std::optional<std::uint64_t>& timeout_secs,
                                 const std::optional<core::Identity>& identity);
// {"ok":false,"blocked":true,"captures":[],"errors":[<gate>],"log":"","durationMs":0}
nlohmann::ordered_json capture_preview(const PreviewRequest& request);

}  // namespace savrun::workspace
