#include "platform/http.h"

#include <algorithm>

namespace savrun::platform {

std::vector<std::string_view> HttpResponse::header_values(std::string_view lower_name) const {
    std::vector<std::string_view> values;
    for (const auto& header : headers) {
        if (header.name == lower_name) values.emplace_back(header.value);
    }
    return values;
}

std::string transport_failure_text(TransportFault fault, std::string_view detail) {
    std::string_view phrase;
    switch (fault) {
        case TransportFault::resolve: phrase = "No se encontró el servidor (revisa tu conexión a internet)"; break;
        case TransportFault::connect: phrase = "No se pudo conectar con el servidor"; break;
        case TransportFault::timeout: phrase = "El servidor tardó demasiado en responder"; break;
        case TransportFault::tls: phrase = "No se pudo establecer una conexión segura con el servidor"; break;
        case TransportFault::cut: phrase = "La conexión se cortó antes de terminar"; break;
        case TransportFault::other: return std::string(detail);
    }
    std::string text(phrase);
    if (!detail.empty()) text.append(" [").append(detail).append("]");
    return text;
}

bool is_loopback_host(std::string_view host) {
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    std::string lower(host);
    std::ranges::transform(lower, lower.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (lower == "localhost" || lower == "::1" || lower == "0:0:0:0:0:0:0:1") return true;
    if (!lower.starts_with("127.")) return false;
    return std::ranges::all_of(lower, [](char c) { return c == '.' || (c >= '0' && c <= '9'); });
}

}  // namespace savrun::platform
