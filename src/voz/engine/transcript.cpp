#include "voz/engine/transcript.h"

#include <system_error>

#include "core/atomic_write.h"

namespace savrun::voz {

namespace {

// Objects of nlohmann::json keep their members in a std::map: byte order.
using SortedJson = nlohmann::json;

base::AppError save_failed(const std::string& motivo) {
    return base::AppError("VOZ_TRANSCRIPT_SAVE_FAILED", "No se pudo guardar la transcripción: " + motivo)
        .param("motivo", motivo);
}

SortedJson persona_json(const std::optional<std::uint32_t>& persona) {
    return persona ? SortedJson(*persona) : SortedJson(nullptr);
}

}  // namespace

std::string transcript_text(const SessionState& state, std::string_view modo, const std::optional<std::string>& fuente,
                            double duracion, const nlohmann::ordered_json& metricas) {
    SortedJson frases = SortedJson::array();
    for (const auto& phrase : state.frases) {
        SortedJson partes = SortedJson::array();
        for (const auto& part : phrase.partes)
            partes.push_back({{"fin", part.fin}, {"inicio", part.inicio}, {"persona", persona_json(part.persona)},
                              {"texto", part.texto}});
        frases.push_back({{"canal", std::string(canal_name(phrase.canal))},
                          {"fin", phrase.fin},
                          {"id", phrase.id},
                          {"inicio", phrase.inicio},
                          {"partes", std::move(partes)}});
    }
    SortedJson turnos = SortedJson::array();
    for (const auto& turn : state.turnos)
        turnos.push_back({{"fin", turn.fin}, {"inicio", turn.inicio}, {"persona", turn.persona}});
    SortedJson transcript = SortedJson::object();
    transcript["duracion"] = duracion;
    transcript["frases"] = std::move(frases);
    transcript["fuente"] = fuente ? SortedJson(*fuente) : SortedJson(nullptr);
    transcript["metricas"] = SortedJson(metricas);
    transcript["modo"] = std::string(modo);
    transcript["turnos"] = std::move(turnos);
    transcript["version"] = 1;
    // Text that is not UTF-8 is written with replacement characters.
    return transcript.dump(2, ' ', false, SortedJson::error_handler_t::replace);
}

Result<void> write_transcript(const SessionState& state, const std::filesystem::path& folder, std::string_view modo,
                              const std::optional<std::string>& fuente, double duracion,
                              const nlohmann::ordered_json& metricas) {
    std::string text;
    try {
        text = transcript_text(state, modo, fuente, duracion, metricas);
    } catch (const std::exception& failure) {
        return std::unexpected(save_failed(failure.what()));
    }
    // The writer would make a missing folder anew: a meeting folder removed
    // meanwhile is a failure, not a new folder.
    std::error_code error;
    if (!std::filesystem::is_directory(folder, error))
        return std::unexpected(save_failed(base::io_error_text(error ? error : std::make_error_code(
                                                                               std::errc::no_such_file_or_directory))));
    TRY(core::write_atomic(folder / kTranscriptName, text), [&](auto&& e) { return save_failed(e.message()); });
    return {};
}

}  // namespace savrun::voz
