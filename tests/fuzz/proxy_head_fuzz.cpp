// The Docker API proxy's head reader and parser, the body reader and the
// rewrites, on arbitrary client bytes delivered in arbitrary reads.
#include <cstdint>
#include <string>
#include <string_view>

#include "local_supabase/docker_proxy/proxy_request.h"

using namespace savrun::local_supabase::docker_proxy;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view input(reinterpret_cast<const char*>(data), size);
    // The first byte picks the size of each read.
    const std::size_t step = input.empty() ? 1 : 1 + static_cast<unsigned char>(input[0]) * 31;
    if (!input.empty()) input.remove_prefix(1);
    const ClientReader reader = [&](std::span<char> into) -> ClientRead {
        if (input.empty()) return {ClientRead::Status::ended, 0};
        const auto n = std::min({into.size(), input.size(), step});
        std::copy_n(input.data(), n, into.data());
        input.remove_prefix(n);
        return {ClientRead::Status::data, n};
    };
    auto head = read_request_head(reader);
    if (!head) return 0;
    auto request = parse_request_head(head->bytes, head->body_offset);
    if (!request) return 0;
    const auto length = parse_content_length(find_header(request->headers, "Content-Length"));
    auto body = read_body(reader, length, std::string_view(head->bytes).substr(head->body_offset));
    const auto route = classify_request(PolicyRequest{request->method, request->path, request->query}, "savrun-local");
    if (auto filters = check_filters(find_query(request->query, "filters"), "savrun-local"))
        (void)rebuild_target(*request, *filters);
    (void)build_forward_head(*request, request->target, route.kind == RouteKind::ContainerOp,
                             body ? std::optional<std::string>(*body) : std::nullopt);
    return 0;
}
