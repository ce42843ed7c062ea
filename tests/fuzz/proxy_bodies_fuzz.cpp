// The decoders the Docker API proxy runs on the engine's answers and the
// client's bodies: chunked answers, bounded JSON, and the body checks.
#include <cstdint>
#include <string>
#include <string_view>

#include "local_supabase/docker_proxy/proxy_json.h"
#include "local_supabase/docker_proxy/proxy_policy.h"

using namespace savrun::local_supabase::docker_proxy;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    if (auto decoded = decode_chunked_body(input)) (void)parse_proxy_json(*decoded);
    (void)parse_proxy_json(input);
    const ProxyScope scope{"savrun-local", "supabase_network_savrun-local", "127.0.0.1", "/tmp/savrun-local"};
    (void)check_container_create(input, scope, input.size() % 2 == 0);
    (void)check_exec_create(input);
    (void)check_network_or_volume_create(input, input.size() % 3 == 0, scope);
    (void)check_filters(input, "savrun-local");
    return 0;
}
