// What the Docker API proxy lets through for the local project: the request
// target decoded, the request classified into a fixed set of routes
// (everything else refused), the containers, networks and volumes it
// touches checked to be the project's, the bodies of the create calls
// checked, and two rewrites: the "filters" of listings, prunes and events
// forced to the project's label, and the published ports of a container
// creation bound to the loopback address.
//
// Pure functions over one request and the proxy's read-only scope; the one
// outside action is the inspection of a container or network given by id,
// through the lookup the caller hands over. A refusal is a short Spanish
// text that the proxy sends back; nothing here throws.
#pragma once

#include <array>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "local_supabase/docker_proxy/proxy_refusal.h"

namespace savrun::local_supabase::docker_proxy {

using QueryPairs = std::vector<std::pair<std::string, std::string>>;
using Headers = std::vector<std::pair<std::string, std::string>>;

// What every connection of one proxy shares.
struct ProxyScope {
    std::string project = "savrun-local";
    std::string network = "supabase_network_savrun-local";
    std::string host_ip = "127.0.0.1";
    // The local project's folder; none without a data folder.
    std::optional<std::string> project_dir;
};

// The label every object of the project carries, and its filter form.
inline constexpr std::string_view kProjectLabel = "com.supabase.cli.project";
inline constexpr std::string_view kProjectFilterPrefix = "com.supabase.cli.project=";

// The public registries the vendor's images come from, each followed by
// "/supabase/" in an allowed reference.
inline constexpr std::array<std::string_view, 3> kImageRegistries = {"public.ecr.aws", "ghcr.io", "docker.io"};

// "%XX" decoded (a "%" without two hex digits after it stays), "+" a
// space, the result read as UTF-8 with U+FFFD for invalid sequences.
std::string percent_decode_lossy(std::string_view text);
// The pieces between "&" (empty ones skipped), split at their first "=",
// both halves decoded.
QueryPairs parse_query(std::string_view query);
// "/v1.43/containers/json" becomes "/containers/json"; anything without a
// version segment of digits and dots stays as it is.
std::string strip_api_version(std::string_view path);
// Whether requests of an API version may pass: none given, or 1.24 and
// later. Before 1.24 the engine still takes a HostConfig in the body of a
// container's start, which no rule here reads.
bool api_version_allowed(std::string_view version);
// False for a decoded path holding "..", a NUL byte or "//".
bool check_path(std::string_view path);
std::optional<std::string_view> find_header(const Headers& headers, std::string_view name);
std::optional<std::string_view> find_query(const QueryPairs& pairs, std::string_view key);

// The request as the policy sees it: the method as sent, the decoded path
// without its version, the decoded query pairs.
struct PolicyRequest {
    std::string method;
    std::string path;
    QueryPairs query;
};

enum class RouteKind {
    Pass,
    ImagePull,
    ImageInspect,
    ContainerList,
    ContainerCreate,
    ContainerOp,
    ExecOp,
    NetworkList,
    NetworkOp,
    NetworkCreate,
    NetworkPrune,
    VolumeList,
    VolumeOp,
    VolumeCreate,
    VolumePrune,
    ContainerPrune,
    Events,
    Refused,
};

struct Route {
    RouteKind kind = RouteKind::Refused;
    // The image reference, the container name of a creation, the container,
    // network or volume reference, or the refusal text.
    std::string value;
};

Route classify_request(const PolicyRequest& request, std::string_view project);

bool is_allowed_image(std::string_view reference);
bool is_project_name(std::string_view name, std::string_view project);
// 12 to 64 hexadecimal digits.
bool is_resource_id(std::string_view reference);

// The filters value with the project's label filter in it, as compact JSON;
// or the refusal.
ProxyChecked<std::string> check_filters(std::optional<std::string_view> filters,
                                                      std::string_view project);

// Each body rule reads its object as the engine does (see proxy_members.h)
// and answers the body to forward instead, rebuilt from the members it read,
// or the refusal.
ProxyChecked<std::string> check_container_create(std::string_view body, const ProxyScope& scope,
                                                               bool has_name);
// One "Binds" element: none when it may be mounted, else the refusal.
std::optional<std::string> check_bind(std::string_view bind, const ProxyScope& scope);
// Backslashes as "/", no trailing "/". Linux paths differ by letter case,
// so the case is kept.
std::string normalize_host_path(std::string_view path);
ProxyChecked<std::string> check_exec_create(std::string_view body);
ProxyChecked<std::string> check_network_or_volume_create(std::string_view body, bool network,
                                                                       const ProxyScope& scope);

// Asks Docker for one path with a GET request: the reply's JSON, or why not.
using DockerLookup = std::function<std::expected<nlohmann::json, std::string>(const std::string& path)>;

bool container_owned(std::string_view reference, const ProxyScope& scope, const DockerLookup& lookup);
bool network_owned(std::string_view reference, const ProxyScope& scope, const DockerLookup& lookup);
// A network connect or disconnect: its "Container" must be the project's.
ProxyChecked<std::string> check_network_connect(std::string_view body, const ProxyScope& scope,
                                                              const DockerLookup& lookup);

// A lookup reply's body sent with chunked transfer coding, or the refusal.
ProxyChecked<std::string> decode_chunked_body(std::string_view bytes);

// Whether the further step of a route reads the request's body.
bool route_reads_body(const Route& route, const PolicyRequest& request);

// What the proxy does with one classified request.
struct PolicyVerdict {
    // Forwarded when there is no refusal.
    std::optional<std::string> refusal;
    // A new "filters" value: the target is rebuilt with it.
    std::optional<std::string> filters;
    // A new body, sent with its own length.
    std::optional<std::string> body;
};

// The further step of the route: the filters, body and ownership rules.
// `body` is what the client sent when `route_reads_body`.
PolicyVerdict check_route(const Route& route, const PolicyRequest& request, std::optional<std::string_view> body,
                          const ProxyScope& scope, const DockerLookup& lookup);

}  // namespace savrun::local_supabase::docker_proxy
