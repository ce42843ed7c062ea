#include "mcp/oauth_cancel.h"

#include <atomic>

namespace savrun::mcp {

namespace {
std::atomic<bool> cancel_requested{false};
}  // namespace

void raise_mcp_oauth_cancel() { cancel_requested.store(true); }
void clear_mcp_oauth_cancel() { cancel_requested.store(false); }
bool mcp_oauth_cancel_requested() { return cancel_requested.load(); }

}  // namespace savrun::mcp
