// The voice engine's protocol: orders arrive on its standard input, events
// leave on its standard output, one compact JSON object per line.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/error.h"
#include "platform/unique_fd.h"

namespace savrun::voz {

// The channel of a meeting: the microphone (the user's own voice) or the
// system's audio output (the other participants).
enum class Canal : std::uint8_t { yo = 0, ellos = 1 };
std::string_view canal_name(Canal canal);

// ---- Orders ---------------------------------------------------------------

// What "grabar" and "importar" share.
struct Preparacion {
    std::string modelos;   // folder of the voice models
    std::string carpeta;   // the meeting's folder; must exist
    bool guardar_audio = true;
    double paso_voces = 30;  // seconds between live speaker-separation passes
};

struct OrdenGrabar {
    Preparacion preparacion;
};
struct OrdenImportar {
    std::string archivo;
    Preparacion preparacion;
};
struct OrdenDetener {};
using Orden = std::variant<OrdenGrabar, OrdenImportar, OrdenDetener>;

// Order lines longer than this (line feed excluded) are refused unread.
inline constexpr std::size_t kMaxOrderLineBytes = 1024 * 1024;
// Arrays and objects open at once in an order line.
inline constexpr std::size_t kMaxOrderDepth = 128;

// One order line without its line end: exactly one JSON object, JSON white
// space around it allowed. VOZ_ORDER_INVALID ("Orden inválida: {motivo}")
// names the fault.
Result<Orden> parse_order(std::string_view line);
base::AppError order_invalid(std::string_view reason);

// ---- Events ---------------------------------------------------------------

struct ParteFrase {
    std::optional<std::uint32_t> persona;  // none: no speaker assigned
    double inicio = 0;
    double fin = 0;
    std::string texto;
};
struct TurnoVoz {
    std::uint32_t persona = 0;
    double inicio = 0;
    double fin = 0;
};

namespace evento {
struct Estado {
    std::string texto;
};
struct Progreso {
    std::string fase;  // "leer" or "transcribir"
    double valor = 0;
};
struct Nivel {
    Canal canal;
    float valor = 0;  // written in its shortest single-precision form
};
struct Frase {
    std::uint64_t id = 0;
    Canal canal;
    double inicio = 0;
    double fin = 0;
    std::vector<ParteFrase> partes;
};
struct Voces {
    std::vector<TurnoVoz> turnos;
    bool definitiva = false;
};
struct Aviso {
    base::AppError error;
};
struct TextoListo {
    double duracion = 0;
};
struct Error {
    base::AppError error;
};
struct Fin {
    double duracion = 0;
    std::string carpeta;
};
}  // namespace evento

using EngineEvent = std::variant<evento::Estado, evento::Progreso, evento::Nivel, evento::Frase, evento::Voces,
                                 evento::Aviso, evento::TextoListo, evento::Error, evento::Fin>;

// The event's line: compact JSON, "evento" first, then the members in their
// fixed order, then "\n". A number that is not finite is written null.
std::string event_line(const EngineEvent& event);

// The engine's one event writer, shared by all its threads: whole lines,
// never interleaved. Failures to write are let go: the event is lost and the
// caller carries on.
class EventWriter {
public:
    explicit EventWriter(platform::UniqueFd out) : out_(std::move(out)) {}
    void emit(const EngineEvent& event);

private:
    std::mutex lock_;  // Lock order: a leaf lock.
    platform::UniqueFd out_;
};

inline void emit_event(EventWriter& writer, const EngineEvent& event) { writer.emit(event); }

}  // namespace savrun::voz
