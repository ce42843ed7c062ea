/*
 * Decides whether a Docker API request may go through, and with which filters and body.
 * classify_request turns method, path and query into a Route: a kind plus a value, which holds a
 * name, an image reference or the refusal text. check_route then takes that Route, checks that the
 * object belongs to the project, asking the DockerLookup when it is named by id, and returns a
 * verdict with the rewritten filters or body. Paths are matched from their first segment, so a
 * version prefix has to be removed by strip_api_version beforehand. Nothing is kept between calls.
 */
#include "local_supabase/docker_proxy/proxy_policy.h"

#include <charconv>

#include "base/encoding.h"
#include "base/json_depth.h"
#include "base/text.h"
#include "base/utf8.h"
#include "local_supabase/docker_proxy/proxy_json.h"

namespace savrun::local_supabase::docker_proxy {

namespace {

constexpr std::string_view kNotAllowed = "esa llamada a Docker no está permitida";
constexpr std::string_view kBadFilters = "filtros inválidos";
constexpr std::string_view kForeignContainer = "ese contenedor no es del proyecto";
constexpr std::string_view kForeignNetwork = "esa red no es del proyecto";
constexpr std::string_view kForeignVolume = "ese volumen no es del proyecto";

Route route(RouteKind kind, std::string value = {}) { return Route{kind, std::move(value)}; }
// The refusal text travels as the route's value, and check_route copies it from there into the
// verdict.
Route refused(std::string_view text) { return route(RouteKind::Refused, std::string(text)); }

// Splits a path at its slashes after trimming those at both ends: "/containers/abc/json/" gives
// "containers", "abc", "json". An empty path still gives one empty segment, so callers can read
// the first one without a size check. The pieces are views into `path`, which must outlive them.
std::vector<std::string_view> segments_of(std::string_view path) {
    while (path.starts_with('/')) path.remove_prefix(1);
    while (path.ends_with('/')) path.remove_suffix(1);
    std::vector<std::string_view> out;
    for (;;) {
        const auto slash = path.find('/');
        out.push_back(path.substr(0, slash));
        if (slash == std::string_view::npos) break;
        path.remove_prefix(slash + 1);
    }
    return out;
}

// Undoes segments_of for a name that holds slashes itself, such as an image reference that was
// spread over several segments.
std::string join(std::span<const std::string_view> parts) {
    std::string out;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i) out += '/';
        out += parts[i];
    }
    return out;
}

bool one_of(std::string_view value, std::initializer_list<std::string_view> options) {
    for (auto option : options) {
        if (value == option) return true;
    }
    return false;
}

// Builds the full reference from the two query values before judging it, so the tag goes through
// the same character and length checks as the name. The route carries that combined reference.
Route classify_image_pull(const PolicyRequest& request) {
    auto from = find_query(request.query, "fromImage");
    if (!from) return refused("solo se descargan imágenes de Supabase");
    std::string reference(*from);
    // With fromImage "supabase/postgres" and tag "15" the reference becomes
    // "supabase/postgres:15"; a missing or empty tag adds nothing, not even the colon.
    if (auto tag = find_query(request.query, "tag"); tag && !tag->empty()) reference += ":" + std::string(*tag);
    if (!is_allowed_image(reference)) return refused("solo se descargan imágenes de Supabase");
    return route(RouteKind::ImagePull, std::move(reference));
}

// Two-segment paths. The second segment is either a fixed word or the name of one object; a name
// is put in the route's value unjudged, because ownership is decided later in check_route. A pair
// not listed under its method falls through to the refusal at the end.
Route classify_two(const PolicyRequest& request, std::string_view project, std::string_view first,
                   std::string_view second) {
    const auto& m = request.method;
    if (m == "GET") {
        if (first == "containers" && second == "json") return route(RouteKind::ContainerList);
        if (first == "volumes") return route(RouteKind::VolumeOp, std::string(second));
        if (first == "networks") return route(RouteKind::NetworkOp, std::string(second));
    } else if (m == "DELETE") {
        if (first == "volumes") return route(RouteKind::VolumeOp, std::string(second));
        if (first == "networks") return route(RouteKind::NetworkOp, std::string(second));
        if (first == "containers") return route(RouteKind::ContainerOp, std::string(second));
    } else if (m == "POST") {
        if (first == "containers" && second == "prune") return route(RouteKind::ContainerPrune);
        if (first == "volumes" && second == "prune") return route(RouteKind::VolumePrune);
        if (first == "volumes" && second == "create") return route(RouteKind::VolumeCreate);
        if (first == "networks" && second == "prune") return route(RouteKind::NetworkPrune);
        if (first == "networks" && second == "create") return route(RouteKind::NetworkCreate);
        if (first == "containers" && second == "create") {
            auto name = find_query(request.query, "name");
            // Creating without a name is let through with an empty value, and check_route passes
            // that absence on to check_container_create. A name that is given has to be a project
            // name already here.
            if (!name || name->empty()) return route(RouteKind::ContainerCreate);
            if (is_project_name(*name, project)) return route(RouteKind::ContainerCreate, std::string(*name));
            return refused("el contenedor no es del proyecto");
        }
        if (first == "images" && second == "create") return classify_image_pull(request);
    }
    return refused(kNotAllowed);
}

// Three-segment paths: a collection, a reference and an operation. The operations are an allow
// list per method, so an operation Docker has but this list lacks is refused. For containers and
// networks the reference goes into the route for the ownership check.
Route classify_three(const std::string& m, std::string_view first, std::string_view ref, std::string_view op) {
    if (first == "containers") {
        const bool ok = (m == "GET" && one_of(op, {"json", "logs", "top", "archive"})) ||
                        ((m == "HEAD" || m == "PUT") && op == "archive") ||
                        (m == "POST" && one_of(op, {"start", "stop", "restart", "kill", "wait", "attach", "resize", "exec"}));
        if (ok) return route(RouteKind::ContainerOp, std::string(ref));
    } else if (first == "exec") {
        if ((m == "GET" && op == "json") || (m == "POST" && (op == "start" || op == "resize")))
            return route(RouteKind::ExecOp);
    } else if (first == "networks") {
        if (m == "POST" && (op == "connect" || op == "disconnect")) return route(RouteKind::NetworkOp, std::string(ref));
    }
    return refused(kNotAllowed);
}

// Adds the project's entry to a "label" filter, refusing one of another
// project.
std::optional<std::string_view> scope_label(nlohmann::json& label, const std::string& required) {
    // Docker takes a filter's values either as an array of strings or as an object whose keys are
    // the values, so both shapes are handled. An entry that starts with the project prefix must
    // equal `required` exactly; other labels are left in place and narrow the result further.
    if (label.is_array()) {
        bool present = false;
        for (const auto& element : label) {
            if (!element.is_string()) continue;
            const auto& text = element.get_ref<const std::string&>();
            if (text.starts_with(kProjectFilterPrefix) && text != required) return "filtro de otro proyecto";
            present = present || text == required;
        }
        // Added only when no element equals it, so a client that already filters by its own
        // project gets its array back unchanged.
        if (!present) label.push_back(required);
        return std::nullopt;
    }
    if (label.is_object()) {
        for (const auto& [key, value] : label.items()) {
            if (key.starts_with(kProjectFilterPrefix) && key != required) return "filtro de otro proyecto";
        }
        // Assigning also overwrites an entry the client sent with another value, such as false, so
        // the project's label ends up switched on.
        label[required] = true;
        return std::nullopt;
    }
    return kBadFilters;
}

// Follows `pointer` key by key into the reply for `path` and compares the text found there. It
// fails closed: no lookup function, no reply, a missing key, a step that is not an object or a
// final value that is not a string all give false, which callers read as not owned.
bool looked_up_text_equals(const DockerLookup& lookup, const std::string& path,
                           std::initializer_list<std::string_view> pointer, std::string_view wanted) {
    if (!lookup) return false;
    auto reply = lookup(path);
    if (!reply) return false;
    // Points into `reply`, so that local has to stay alive until the comparison below is done.
    const nlohmann::json* at = &*reply;
    for (auto key : pointer) {
        if (!at->is_object()) return false;
        auto it = at->find(std::string(key));
        if (it == at->end()) return false;
        at = &*it;
    }
    return at->is_string() && at->get_ref<const std::string&>() == wanted;
}

}  // namespace

// Decodes one query key or value: "a+b%20c" becomes "a b c". A percent sign without a valid pair
// after it is kept as it stands, and the characters behind it are then read as ordinary text, so
// "%zz" stays "%zz".
std::string percent_decode_lossy(std::string_view text) {
    std::string bytes;
    bytes.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '%' && i + 2 < text.size()) {
            const char a = text[i + 1];
            const char b = text[i + 2];
            int value = -1;
            // As the number parser reads two characters: two hex digits, or
            // a plus sign before one.
            if (a == '+') value = base::hex_digit_value(b);
            else if (base::hex_digit_value(a) >= 0 && base::hex_digit_value(b) >= 0)
                value = base::hex_digit_value(a) * 16 + base::hex_digit_value(b);
            // "%41" gives 4 * 16 + 1 = 65, the letter A, and "%+5" gives 5. The two characters are
            // skipped here and the loop's own step moves past the percent sign.
            if (value >= 0) {
                bytes.push_back(static_cast<char>(value));
                i += 2;
                continue;
            }
            bytes.push_back(c);
            continue;
        }
        bytes.push_back(c == '+' ? ' ' : c);
    }
    // UTF-8 is repaired only once all bytes are in place, since one character may be spread over
    // several escapes: "%C3%B1" is a single letter.
    return base::utf8_lossy(bytes);
}

// Splits at "&" and then at the first "=" before decoding, so an escaped "&" or "=" stays part of
// its key or value. "a&b=1=2" gives ("a", "") and ("b", "1=2"). Empty pieces are dropped; repeated
// keys are kept in order.
QueryPairs parse_query(std::string_view query) {
    QueryPairs pairs;
    for (;;) {
        const auto amp = query.find('&');
        const auto piece = query.substr(0, amp);
        if (!piece.empty()) {
            const auto eq = piece.find('=');
            pairs.emplace_back(percent_decode_lossy(piece.substr(0, eq)),
                               eq == std::string_view::npos ? std::string() : percent_decode_lossy(piece.substr(eq + 1)));
        }
        if (amp == std::string_view::npos) break;
        query.remove_prefix(amp + 1);
    }
    return pairs;
}

// "/v1.41/containers/json" becomes "/containers/json"; a path without such a prefix comes back as
// it was.
std::string strip_api_version(std::string_view path) {
    if (!path.starts_with("/v")) return std::string(path);
    const auto slash = path.find('/', 2);
    if (slash == std::string_view::npos || slash == 2) return std::string(path);
    const auto version = path.substr(2, slash - 2);
    // Without this test "/volumes/x" would lose its first segment, since it also starts with "/v";
    // "olumes" holds letters, so the path is kept.
    if (version.find_first_not_of("0123456789.") != std::string_view::npos) return std::string(path);
    return std::string(path.substr(slash));
}

// An empty version passes, as the client named none. Otherwise the parts are compared from the
// left and the first one that differs from 1.24 decides: "1.41" passes because 41 > 24, "1.9"
// fails because 9 < 24, although "9" would sort after "24" as text.
bool api_version_allowed(std::string_view version) {
    if (version.empty()) return true;
    // Compared as the engine compares versions: numbers between the dots.
    constexpr std::array<unsigned, 2> kOldest = {1, 24};
    std::size_t index = 0;
    for (;;) {
        const auto dot = version.find('.');
        const auto piece = version.substr(0, dot);
        unsigned number = 0;
        const auto [end, error] = std::from_chars(piece.data(), piece.data() + piece.size(), number);
        if (piece.empty() || error != std::errc() || end != piece.data() + piece.size()) return false;
        // Parts beyond the second are compared with 0, so "1.24.0" counts as equal to 1.24.
        const unsigned oldest = index < kOldest.size() ? kOldest[index] : 0;
        if (number != oldest) return number > oldest;
        ++index;
        // Reached when every part so far was equal. "1.24" has used up both parts and passes,
        // while a bare "1" stops after one and is refused.
        if (dot == std::string_view::npos) return index >= kOldest.size();
        version.remove_prefix(dot + 1);
    }
}

// True when the path has no "..", no NUL byte and no empty segment. segments_of would keep the gap
// in "a//b" as a segment of its own, shifting the ones that follow.
bool check_path(std::string_view path) {
    return path.find("..") == std::string_view::npos && path.find('\0') == std::string_view::npos &&
           path.find("//") == std::string_view::npos;
}

// Header names match whatever their ASCII case, and the first match wins. The view points into
// `headers`.
std::optional<std::string_view> find_header(const Headers& headers, std::string_view name) {
    for (const auto& [key, value] : headers) {
        if (base::ascii_iequals(key, name)) return value;
    }
    return std::nullopt;
}

// Unlike headers, query keys must match exactly; they were decoded by parse_query already. When a
// key is repeated the first one counts, for every rule that reads the query through here.
std::optional<std::string_view> find_query(const QueryPairs& pairs, std::string_view key) {
    for (const auto& [k, value] : pairs) {
        if (k == key) return value;
    }
    return std::nullopt;
}

// Accepts the "supabase/" namespace, either bare or directly under one of kImageRegistries. Spaces
// and control characters inside the reference refuse it, as does a length over 300 bytes.
bool is_allowed_image(std::string_view reference) {
    reference = base::trim_unicode_whitespace(reference);
    if (reference.empty() || reference.size() > 300) return false;
    for (unsigned char c : reference) {
        if (c < 0x21 || c == 0x7F) return false;
    }
    if (reference.starts_with("supabase/")) return true;
    for (auto registry : kImageRegistries) {
        // The rest after the registry must begin with "/supabase/", so a longer host name that
        // merely starts with a listed registry does not match.
        if (reference.starts_with(registry) && reference.substr(registry.size()).starts_with("/supabase/")) return true;
    }
    return false;
}

// A project name reads "supabase_", then whatever names the object, then "_" and the project. For
// project "demo", "supabase_db_demo" matches.
bool is_project_name(std::string_view name, std::string_view project) {
    if (name.size() > 100 || !name.starts_with("supabase_")) return false;
    // The underscore before the suffix keeps projects apart: for project "demo",
    // "supabase_db_mydemo" ends in the right letters but has "y" in front of them. The size
    // comparison comes before the index so that the subtraction cannot wrap.
    if (!name.ends_with(project) || name.size() < project.size() + 1 || name[name.size() - project.size() - 1] != '_')
        return false;
    for (char c : name) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
                        c == '.' || c == '-';
        if (!ok) return false;
    }
    return true;
}

// Twelve hex digits is the short form Docker prints and 64 the full one. The test also limits what
// container_owned and network_owned put into a lookup path to hex digits.
bool is_resource_id(std::string_view reference) {
    return reference.size() >= 12 && reference.size() <= 64 &&
           reference.find_first_not_of("0123456789abcdefABCDEF") == std::string_view::npos;
}

// Picks the route from the number of segments; what no branch accepts is refused. It makes no
// lookup, so a route that is not Refused may still be turned down by check_route.
Route classify_request(const PolicyRequest& request, std::string_view project) {
    const auto segments = segments_of(request.path);
    const auto& m = request.method;
    if (segments.size() == 1) {
        const auto only = segments[0];
        if (only == "_ping" && (m == "GET" || m == "HEAD")) return route(RouteKind::Pass);
        if (m == "GET") {
            if (only == "info" || only == "version") return route(RouteKind::Pass);
            if (only == "events") return route(RouteKind::Events);
            if (only == "volumes") return route(RouteKind::VolumeList);
            if (only == "networks") return route(RouteKind::NetworkList);
        }
        return refused(kNotAllowed);
    }
    // Handled before the counts below because an image reference may itself contain slashes:
    // "images/supabase/postgres:15/json" has four segments, and the middle two are joined back
    // into "supabase/postgres:15". At least three segments are needed so that the reference has
    // one.
    if (m == "GET" && segments[0] == "images" && segments.back() == "json" && segments.size() >= 3) {
        auto reference = join(std::span(segments).subspan(1, segments.size() - 2));
        std::string_view id = reference;
        while (id.starts_with("sha256:")) id.remove_prefix(7);
        if (is_allowed_image(reference) || is_resource_id(id)) return route(RouteKind::ImageInspect, std::move(reference));
        return refused("solo se consultan imágenes de Supabase");
    }
    if (segments.size() == 2) return classify_two(request, project, segments[0], segments[1]);
    if (segments.size() == 3) return classify_three(m, segments[0], segments[1], segments[2]);
    return refused(kNotAllowed);
}

// Returns the client's filters with the project's label added. Missing or blank filters start from
// an empty object, so a list or prune sent without any is still limited to the project. Text that
// is not a JSON object is refused rather than replaced.
ProxyChecked<std::string> check_filters(std::optional<std::string_view> filters,
                                                      std::string_view project) {
    const std::string required = std::string(kProjectFilterPrefix) + std::string(project);
    nlohmann::json object = nlohmann::json::object();
    if (filters && !base::trim_unicode_whitespace(*filters).empty()) {
        auto parsed = parse_proxy_json(*filters);
        if (!parsed || !parsed->is_object()) return std::unexpected(ProxyRefusal{std::string(kBadFilters)});
        object = std::move(*parsed);
    }
    // An empty object lets scope_label take its object branch and fill in the one entry.
    if (!object.contains("label")) object["label"] = nlohmann::json::object();
    if (auto refusal = scope_label(object["label"], required)) return std::unexpected(ProxyRefusal{std::string(*refusal)});
    return compact_json(object);
}

// A project name settles ownership by itself, with no call to the engine. An id says nothing about
// its project, so the container's label is looked up; any other reference is refused without a
// lookup.
bool container_owned(std::string_view reference, const ProxyScope& scope, const DockerLookup& lookup) {
    if (is_project_name(reference, scope.project)) return true;
    if (!is_resource_id(reference)) return false;
    return looked_up_text_equals(lookup, "/containers/" + std::string(reference) + "/json",
                                 {"Config", "Labels", kProjectLabel}, scope.project);
}

// Only the one network in the scope counts, so an id must resolve to exactly that name.
bool network_owned(std::string_view reference, const ProxyScope& scope, const DockerLookup& lookup) {
    if (reference == scope.network) return true;
    if (!is_resource_id(reference)) return false;
    return looked_up_text_equals(lookup, "/networks/" + std::string(reference), {"Name"}, scope.network);
}

// Joins the chunks of a body sent with HTTP chunked transfer: a hex size line, that many bytes,
// then CRLF, until a size of zero. "4\r\nabcd\r\n0\r\n" gives "abcd". Whatever follows the zero
// line is ignored, and input that ends before it is refused.
ProxyChecked<std::string> decode_chunked_body(std::string_view bytes) {
    std::string body;
    for (;;) {
        const auto crlf = bytes.find("\r\n");
        if (crlf == std::string_view::npos) return std::unexpected(ProxyRefusal{std::string("respuesta de Docker inválida")});
        const auto line = bytes.substr(0, crlf);
        if (!base::is_valid_utf8(line)) return std::unexpected(ProxyRefusal{std::string("chunk inválido")});
        auto size_text = base::trim_unicode_whitespace(line.substr(0, line.find(';')));
        if (size_text.starts_with('+')) size_text.remove_prefix(1);
        // Sixteen hex digits are exactly 64 bits, so this limit keeps the sum below from
        // overflowing.
        if (size_text.empty() || size_text.size() > 16 ||
            size_text.find_first_not_of("0123456789abcdefABCDEF") != std::string_view::npos)
            return std::unexpected(ProxyRefusal{std::string("chunk inválido")});
        std::uint64_t size = 0;
        for (char c : size_text) size = size * 16 + static_cast<std::uint64_t>(base::hex_digit_value(c));
        bytes.remove_prefix(crlf + 2);
        if (size == 0) return body;
        // Room for the chunk's closing CRLF is required too. Testing for two bytes first keeps
        // `bytes.size() - 2` from wrapping, and comparing this way round avoids adding to a size
        // that may be near the 64-bit maximum.
        if (bytes.size() < 2 || size > bytes.size() - 2) return std::unexpected(ProxyRefusal{std::string("respuesta de Docker incompleta")});
        body.append(bytes.substr(0, size));
        bytes.remove_prefix(size + 2);
    }
}

// Tells which routes have a body that must be read and judged. check_route asks the same function
// before it rebuilds an exec or connect body, so the two decisions cannot drift apart.
bool route_reads_body(const Route& route, const PolicyRequest& request) {
    switch (route.kind) {
        case RouteKind::ContainerCreate:
        case RouteKind::NetworkCreate:
        case RouteKind::VolumeCreate: return true;
        case RouteKind::ContainerOp: return request.method == "POST" && request.path.ends_with("/exec");
        case RouteKind::NetworkOp:
            return request.method == "POST" && (request.path.ends_with("/connect") || request.path.ends_with("/disconnect"));
        default: return false;
    }
}

// Turns a route into a verdict: a refusal text, or the filters or body to send in place of the
// client's. For an object named in the path, ownership is checked before the body, so a foreign
// container or network is refused whatever was sent with it.
PolicyVerdict check_route(const Route& route, const PolicyRequest& request, std::optional<std::string_view> body,
                          const ProxyScope& scope, const DockerLookup& lookup) {
    PolicyVerdict verdict;
    auto refuse = [&](std::string_view text) {
        verdict.refusal = std::string(text);
        return verdict;
    };
    // A missing body is judged as empty text, leaving each body check to decide what that means.
    const std::string_view sent = body.value_or(std::string_view());
    switch (route.kind) {
        case RouteKind::Pass:
        case RouteKind::ImagePull:
        case RouteKind::ImageInspect:
        case RouteKind::ExecOp:
        case RouteKind::NetworkList:
        case RouteKind::VolumeList: return verdict;
        case RouteKind::ContainerList:
        case RouteKind::ContainerPrune:
        case RouteKind::NetworkPrune:
        case RouteKind::VolumePrune:
        case RouteKind::Events: {
            auto filters = check_filters(find_query(request.query, "filters"), scope.project);
            if (!filters) return refuse(filters.error().text);
            verdict.filters = std::move(*filters);
            return verdict;
        }
        case RouteKind::ContainerCreate: {
            // The last argument says whether the request named the container; classify_two leaves
            // the value empty when it did not.
            auto rewritten = check_container_create(sent, scope, !route.value.empty());
            if (!rewritten) return refuse(rewritten.error().text);
            verdict.body = std::move(*rewritten);
            return verdict;
        }
        case RouteKind::NetworkCreate:
        case RouteKind::VolumeCreate: {
            auto rebuilt = check_network_or_volume_create(sent, route.kind == RouteKind::NetworkCreate, scope);
            if (!rebuilt) return refuse(rebuilt.error().text);
            verdict.body = std::move(*rebuilt);
            return verdict;
        }
        case RouteKind::ContainerOp:
            if (!container_owned(route.value, scope, lookup)) return refuse(kForeignContainer);
            if (route_reads_body(route, request)) {
                auto rebuilt = check_exec_create(sent);
                if (!rebuilt) return refuse(rebuilt.error().text);
                verdict.body = std::move(*rebuilt);
            }
            return verdict;
        case RouteKind::NetworkOp:
            if (!network_owned(route.value, scope, lookup)) return refuse(kForeignNetwork);
            if (route_reads_body(route, request)) {
                auto rebuilt = check_network_connect(sent, scope, lookup);
                if (!rebuilt) return refuse(rebuilt.error().text);
                verdict.body = std::move(*rebuilt);
            }
            return verdict;
        case RouteKind::VolumeOp:
            if (!is_project_name(route.value, scope.project)) return refuse(kForeignVolume);
            return verdict;
        case RouteKind::Refused: return refuse(route.value);
    }
    // Reached only if `kind` holds a value outside the cases above; it is refused rather than
    // passed.
    return refuse(kNotAllowed);
}

}  // namespace savrun::local_supabase::docker_proxy
