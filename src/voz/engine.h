// The voice engine: the role of the executable started with "--motor-voz".
// It reads order lines on its standard input, does one piece of work and
// reports it as event lines on its standard output.
#pragma once

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>

#include "base/error.h"
#include "platform/unique_fd.h"
#include "voz/protocol.h"

namespace savrun::voz {

// Runs the engine in this process and answers its exit status: 0 when the
// session finished, 1 on any error.
int voice_engine_main();

// The orders from the reader to the engine's main thread, first in first
// out, without bound (an order is one short line).
class OrderQueue {
public:
    void push(Orden order);
    // No order will come any more.
    void close();
    // The next order; none once the queue is closed and empty.
    std::optional<Orden> wait();

private:
    std::mutex lock_;  // Lock order: a leaf lock.
    std::condition_variable changed_;
    std::deque<Orden> orders_;
    bool closed_ = false;
};

// Reads order lines until the input ends, fails or is not UTF-8; an invalid
// line becomes one "aviso" with VOZ_ORDER_INVALID. Closes the queue at the end.
void read_orders(platform::UniqueFd input, OrderQueue& queue, EventWriter& events);

// The models in "modelos" complete (VOZ_MODELS_MISSING) and "carpeta" an
// existing folder (VOZ_SESSION_DIR_MISSING), in this order.
Result<void> check_preparation(const Preparacion& preparation);

// The engine on the given input and event writer: the exit status.
int run_engine(platform::UniqueFd input, std::shared_ptr<EventWriter> events);

}  // namespace savrun::voz
