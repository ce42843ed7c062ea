// The meeting's transcript, "transcripcion.json" in the meeting's folder:
// every phrase with its parts by speaker, the speaker turns and some facts
// about the session.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "voz/engine/session_state.h"

namespace savrun::voz {

inline constexpr std::string_view kTranscriptName = "transcripcion.json";

// The file's text: pretty JSON indented by two spaces, the members of every
// object in byte order, a time that is not finite written null, no line end
// after the closing brace.
std::string transcript_text(const SessionState& state, std::string_view modo, const std::optional<std::string>& fuente,
                            double duracion, const nlohmann::ordered_json& metricas);

// Replaces "transcripcion.json" in `folder` in one step; a folder that is
// gone or cannot be written gives VOZ_TRANSCRIPT_SAVE_FAILED and leaves an
// earlier file as it was.
Result<void> write_transcript(const SessionState& state, const std::filesystem::path& folder, std::string_view modo,
                              const std::optional<std::string>& fuente, double duracion,
                              const nlohmann::ordered_json& metricas);

}  // namespace savrun::voz
