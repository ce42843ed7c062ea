// The Docker API proxy's reading of one HTTP/1.1 request: the head with its
// size bound, its strict parse, the body when the policy must look at it,
// the listing targets rebuilt with the project's filter, and the head sent
// on to the engine. Failures are the short Spanish texts the proxy replies
// with (400 for the head, 403 for a body).
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "local_supabase/docker_proxy/proxy_policy.h"

namespace savrun::local_supabase::docker_proxy {

// The largest head searched for its end; one more read may still complete it.
inline constexpr std::size_t kHeadLimit = 65'536;
inline constexpr std::size_t kHeadRead = 4'096;
inline constexpr std::uint64_t kBodyLimit = 1'048'576;
inline constexpr std::size_t kBodyRead = 16'384;

// One read from the client: bytes, the end of its stream, or a failure (a
// broken connection, or the read deadline passed).
struct ClientRead {
    enum class Status { data, ended, failed } status;
    std::size_t bytes = 0;
};
using ClientReader = std::function<ClientRead(std::span<char>)>;

struct RequestHead {
    // Every byte read so far: the head, then what followed it in the same reads.
    std::string bytes;
    // The head's length, blank line included.
    std::size_t body_offset = 0;
};

struct ProxyRequest {
    std::string method;
    // Decoded, without its API version prefix.
    std::string path;
    // That prefix's version ("1.43"), empty when the path had none.
    std::string api_version;
    QueryPairs query;
    // Names as sent, values trimmed.
    Headers headers;
    // The request-target exactly as sent.
    std::string target;
    std::size_t body_offset = 0;
};

// Reads until "\r\n\r\n": "se cortó la conexión", "conexión cerrada" or
// "cabecera demasiado grande" otherwise.
ProxyChecked<RequestHead> read_request_head(const ClientReader& read);

// "cabecera no es texto", "línea de petición inválida", "ruta inválida" or
// "cabecera inválida" for a head this proxy does not take.
ProxyChecked<ProxyRequest> parse_request_head(std::string_view head, std::size_t body_offset);

// "+5" is 5; anything but an optional "+" and decimal digits (no overflow)
// is no length at all.
std::optional<std::uint64_t> parse_content_length(std::optional<std::string_view> value);

// The first `length` bytes of the body, starting with `prefix` (what came
// with the head; what it holds past the length is dropped).
ProxyChecked<std::string> read_body(const ClientReader& read, std::optional<std::uint64_t> length,
                                                  std::string_view prefix);

// The request-target with every "filters" pair replaced by one holding
// `filters_json`, written last.
std::string rebuild_target(const ProxyRequest& request, std::string_view filters_json);

// The head the engine gets: HTTP/1.1, "Connection: close" unless the
// request switches protocols, and the held body's own length.
std::string build_forward_head(const ProxyRequest& request, std::string_view target, bool upgrade,
                               const std::optional<std::string>& held_body);

}  // namespace savrun::local_supabase::docker_proxy
