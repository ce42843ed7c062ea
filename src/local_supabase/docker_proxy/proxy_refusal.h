// Why the Docker API proxy refuses a request: the text its 400 or 403 answer
// carries to the client, a type of its own so that it never passes for a
// checked body.
#pragma once

#include <expected>
#include <ostream>
#include <string>
#include <string_view>

namespace savrun::local_supabase::docker_proxy {

struct ProxyRefusal {
    std::string text;

    friend bool operator==(const ProxyRefusal&, const ProxyRefusal&) = default;
    friend bool operator==(const ProxyRefusal& refusal, std::string_view text) { return refusal.text == text; }
    friend std::ostream& operator<<(std::ostream& out, const ProxyRefusal& refusal) { return out << refusal.text; }
};

// A checked part of a request (its head, its body, a filter), or the refusal.
template <class T>
using ProxyChecked = std::expected<T, ProxyRefusal>;

}  // namespace savrun::local_supabase::docker_proxy
