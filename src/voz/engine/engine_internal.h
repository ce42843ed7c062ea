// The parts of voz/engine/engine.h that only the engine and its tests use.
#pragma once

#include <memory>

#include "base/error.h"
#include "platform/unique_fd.h"
#include "voz/engine/engine.h"
#include "voz/engine/live_session.h"
#include "voz/engine/protocol.h"
#include "voz/engine/queue.h"

namespace savrun::voz {

// Reads order lines until the input ends, fails or is not UTF-8, and sends
// each order to the engine's main thread; an invalid line becomes one "aviso"
// with VOZ_ORDER_INVALID. The queue closes when `orders` is dropped at the end.
void read_orders(platform::UniqueFd input, QueueSender<Orden> orders, EventWriter& events);

// The models in "modelos" complete (VOZ_MODELS_MISSING) and "carpeta" an
// existing folder (VOZ_SESSION_DIR_MISSING), in this order.
Result<void> check_preparation(const Preparacion& preparation);

// The engine on the given input and event writer, a live recording built
// from `parts`: the exit status.
int run_engine(platform::UniqueFd input, std::shared_ptr<EventWriter> events, LiveParts parts = {});

}  // namespace savrun::voz
