// MCP_OAUTH_CANCEL: the flag that stops an MCP server's OAuth connection
// while it waits for the browser. The connection clears it when it starts;
// `mcp_oauth_cancel` raises it. One object, created at start-up and kept by
// the shell for the whole process; an atomic, no lock.
#pragma once

#include <atomic>

namespace savrun::mcp {

class OAuthCancel {
public:
    void raise() { requested_.store(true); }
    void clear() { requested_.store(false); }
    bool requested() const { return requested_.load(); }

private:
    std::atomic<bool> requested_{false};
};

}  // namespace savrun::mcp
