#include "voz/engine/engine.h"

#include <filesystem>

#include "base/text.h"
#include "core/detached_thread.h"
#include "core/stderr_line.h"
#include "platform/signals.h"
#include "platform/stdio_redirect.h"
#include "platform/thread.h"
#include "voz/engine/engine_internal.h"
#include "voz/engine/line_reader.h"
#include "voz/engine/live_session.h"
#include "voz/engine/model_catalogue.h"
#include "voz/engine/protocol.h"
#include "voz/engine/recording_import.h"

namespace savrun::voz {

namespace {

constexpr int kStandardInput = 0;

}  // namespace

void read_orders(platform::UniqueFd input, QueueSender<Orden> orders, EventWriter& events) {
    LineReader lines(std::move(input), kMaxOrderLineBytes);
    for (;;) {
        auto line = lines.next();
        if (line.kind == PipeLine::Kind::end) break;
        if (line.kind == PipeLine::Kind::cut) {
            emit_event(events, evento::Aviso{order_invalid("línea de más de " + std::to_string(kMaxOrderLineBytes) +
                                                           " bytes")});
            continue;
        }
        if (base::trim_unicode_whitespace(line.text).empty()) continue;
        auto order = parse_order(line.text);
        if (!order) {
            emit_event(events, evento::Aviso{std::move(order.error())});
            continue;
        }
        orders.send(std::move(*order));
    }
}

Result<void> check_preparation(const Preparacion& preparation) {
    const auto missing = missing_voice_models(std::filesystem::path(preparation.modelos));
    if (!missing.empty()) {
        return std::unexpected(base::AppError("VOZ_MODELS_MISSING", "Faltan " + std::to_string(missing.size()) +
                                                                        ": archivos de los modelos de voz; "
                                                                        "descárgalos desde Juntas")
                                   .param_display("cantidad", missing.size()));
    }
    std::error_code error;
    if (!std::filesystem::is_directory(std::filesystem::path(preparation.carpeta), error))
        return std::unexpected(base::AppError("VOZ_SESSION_DIR_MISSING", "La carpeta de la sesión no existe"));
    return {};
}

Result<void> run_order(const Orden& first, QueueReceiver<Orden>& queue, const std::shared_ptr<EventWriter>& events,
                       LiveParts parts) {
    if (std::holds_alternative<OrdenDetener>(first))
        return std::unexpected(base::AppError("VOZ_NO_SESSION_TO_STOP", "No hay una sesión que detener"));
    const Preparacion& preparation = std::holds_alternative<OrdenGrabar>(first)
                                         ? std::get<OrdenGrabar>(first).preparacion
                                         : std::get<OrdenImportar>(first).preparacion;
    TRY(check_preparation(preparation));
    if (std::holds_alternative<OrdenGrabar>(first)) return run_live_session(preparation, queue, events, std::move(parts));
    return run_import(preparation, std::get<OrdenImportar>(first).archivo, *events, default_import_parts());
}

int run_engine(platform::UniqueFd input, std::shared_ptr<EventWriter> events, LiveParts parts) {
    auto [orders, queue] = make_queue<Orden>();
    auto reader = core::start_detached(
        [orders = std::make_shared<QueueSender<Orden>>(std::move(orders)), events,
         input = std::make_shared<platform::UniqueFd>(std::move(input))] {
            platform::name_current_thread("voz-ordenes");
            read_orders(std::move(*input), std::move(*orders), *events);
        });
    if (!reader) {
        core::write_stderr_line(reader.error().into_string());
        return 1;
    }
    auto first = queue.wait();
    Result<void> outcome = first ? run_order(*first, queue, events, std::move(parts))
                                 : Result<void>(std::unexpected(base::AppError(
                                       "VOZ_NO_ORDER", "Savrun cerró el motor sin darle una orden")));
    if (outcome) return 0;
    emit_event(*events, evento::Error{std::move(outcome.error())});
    return 1;
}

int voice_engine_main() {
    platform::ignore_broken_pipes();
    auto out = platform::take_standard_output();
    if (!out) {
        core::write_stderr_line("No se pudo preparar la salida del motor de voz: " + base::io_error_text(out.error()));
        return 1;
    }
    return run_engine(platform::UniqueFd(kStandardInput), std::make_shared<EventWriter>(std::move(*out)));
}

}  // namespace savrun::voz
