// How the bridge reads a request: who may ask (host and token, from the
// head alone), what a call to a command is made of, and the front end's
// files as HTTP answers.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/embedded_files.h"
#include "shell/http_server.h"
#include "shell/invocation.h"

namespace savrun::shell {

enum class BridgeRoute { Command, Events, Drop, File };

// "/ipc/<name>" (the name may be empty), "/events", "/drop", anything else.
BridgeRoute bridge_route(const http::Request& request);

// The host and token checks of one bridge.
class BridgeGate {
public:
    BridgeGate(std::uint16_t port, std::string token);

    // Refuses, from the head alone: another Host 403; a command, the events
    // or a drop without the token 401; a wrong method 405; "/ipc" 404. A
    // request that carried the token is trusted.
    http::HeadVerdict check(const http::Request& head) const;

private:
    bool host_allowed(const http::Request& request) const;
    bool authorized(const http::Request& request, bool query_allowed) const;

    std::uint16_t port_;
    std::string token_;
    // The two Host values the bridge answers, written once.
    std::string numeric_host_;
    std::string named_host_;
};

// POST /ipc/<name>: the name exactly as sent, and the body as the arguments'
// text, still unread (`read_arguments_text`: none, an empty object; JSON
// within the nesting bound, that value; anything else, the bytes), so that
// the server's thread never parses a large body. No answer channel yet.
// The body is moved out of the request; the rest is left as it was.
Invocation bridge_invocation(http::Request& request);

// A GET of a front-end file: decoded or, when the request accepts it, the
// packed Brotli bytes as they are; with a strong validator, immutable when
// the name is hashed and revalidated otherwise; 304 for a validator the
// request already holds.
http::Response front_end_response(const EmbeddedFiles& files, const http::Request& request);

// POST /drop's body {"paths": [text…]}: the paths, at most 64; none for
// anything else.
std::optional<std::vector<std::string>> dropped_paths(std::string_view body);

http::Response json_response(int status, const Json& body);
// The same for a body that is JSON text already.
http::Response json_text_response(int status, std::string body);
http::Response text_response(int status, std::string_view text);

}  // namespace savrun::shell
