// The server test of a remote MCP server over HTTP: "http" posts every
// message to the server's address and reads the reply from the answer (JSON
// or an event stream); "sse" opens an event stream whose "endpoint" event
// names where to post, and the replies arrive as events on the stream.
// Both send initialize, the initialized notification and tools/list, and
// answer the "result" of the tools/list reply. An "endpoint" on another
// origin than the stream's is refused: the posts carry the server's secret.
//
// Every request is limited to 30 seconds and every body, the event stream
// included, to 1 MiB. Redirects are followed here, at most 10: a change of
// scheme, host or port drops the auth header, and https never leads to http
// (such a redirect is the answer). The calls block; run them as blocking jobs.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "base/url.h"
#include "mcp/mcp_server.h"
#include "platform/http.h"

namespace savrun::mcp {

// The client of the MCP exchanges, kept by the shell for the whole process
// so that its connection pool is shared. Tests give their own settings.
class McpHttp {
public:
    explicit McpHttp(platform::HttpClientSettings settings = {});
    // The client, or MCP_HTTP_CLIENT_FAILED when it could not be made.
    Result<std::shared_ptr<platform::HttpClient>> client() const;

private:
    std::shared_ptr<platform::HttpClient> client_;
};

}  // namespace savrun::mcp
