// The engine's work for "importar": a recording on disk decoded, mixed down
// to 16 kHz mono, transcribed, its speakers separated in one final pass, and
// written as the meeting's transcript.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "voz/engine/audio_tools.h"
#include "voz/engine/protocol.h"
#include "voz/engine/session_state.h"

namespace savrun::voz {

// Four hours at 16 kHz: the most audio an import holds.
inline constexpr std::uint64_t kMaxImportSamples = 230'400'000;
inline constexpr int kMaxImportHours = 4;

// The speaker separation and the transcript file, which the import takes
// from their own modules.
struct ImportParts {
    // A loaded speaker-separation engine: one pass over the whole 16 kHz
    // audio, then persons given to the phrases with the final flag (which
    // sends "voces" and the phrases whose parts changed). A failed pass
    // leaves the phrases as they were and answers its error.
    using FinalPass = std::function<Result<void>(SessionState& state, EventWriter& events,
                                                 const HeldAudio& audio)>;
    // Loads the engine from the voice-models folder; its error text otherwise.
    std::function<Result<FinalPass>(const std::filesystem::path& models)> load_separation;
    // Writes "transcripcion.json" into the meeting folder.
    std::function<Result<void>(const SessionState& state, const std::filesystem::path& folder,
                               std::string_view modo, const std::optional<std::string>& fuente, double duracion,
                               const nlohmann::ordered_json& metricas)>
        write_transcript;
};

// The engine's own: the speaker-separation engine of the models folder with
// its final pass, and "transcripcion.json".
ImportParts default_import_parts();

// The extension hint of a file name: the text after its last dot, when the
// name has a dot that is not its first character.
std::optional<std::string> extension_hint(const std::filesystem::path& file);

// Reads the recording into 16 kHz mono samples, held once as 16 bits (in
// `into`, which may keep them on disk), reporting "leer" progress when the
// track declares its length; fails past `max_samples`.
Result<HeldAudio> decode_recording(const std::string& archivo, EventWriter& events,
                                   std::uint64_t max_samples = kMaxImportSamples, HeldAudio into = {});

// The whole import; every event, "fin" included, goes through `events`.
Result<void> run_import(const Preparacion& preparation, const std::string& archivo, EventWriter& events,
                        const ImportParts& parts);

}  // namespace savrun::voz
