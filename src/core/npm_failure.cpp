#include "core/npm_failure.h"

#include <array>

#include "base/text.h"

namespace savrun::core {

namespace {

constexpr std::array<std::string_view, 2> kErrorPrefixes = {"npm error ", "npm ERR! "};
constexpr std::size_t kQuotedChars = 120;

// The rest of the first line that starts (after blanks) with `prefix`
// followed by `word`, e.g. "npm error code " → "ETARGET".
std::optional<std::string_view> after_error_word(std::string_view output, std::string_view word) {
    std::string_view rest = output;
    while (!rest.empty()) {
        const auto end = rest.find('\n');
        auto line = base::trim_unicode_whitespace(rest.substr(0, end));
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        for (auto prefix : kErrorPrefixes) {
            if (!line.starts_with(prefix)) continue;
            auto tail = line.substr(prefix.size());
            if (!tail.starts_with(word)) continue;
            return base::trim_unicode_whitespace(tail.substr(word.size()));
        }
    }
    return std::nullopt;
}

bool is_code_char(char c) { return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_'; }

std::string quoted(std::string_view text) { return std::string(base::first_utf8_chars(text, kQuotedChars)); }

// "No matching version found for @openai/codex@0.0.999." → the package and
// the version asked for.
std::optional<std::string> missing_version(std::string_view output) {
    auto line = after_error_word(output, "notarget No matching version found for ");
    if (!line || line->empty()) return std::nullopt;
    auto spec = *line;
    if (spec.ends_with('.')) spec.remove_suffix(1);
    return quoted(spec);
}

// "404  The requested resource '@x/y@1.0.0' could not be found …" → the name.
std::optional<std::string> missing_package(std::string_view output) {
    constexpr std::string_view kMark = "could not be found";
    for (auto at = output.find(kMark); at != std::string_view::npos; at = output.find(kMark)) {
        const auto line_start = output.rfind('\n', at);
        const auto line = output.substr(line_start == std::string_view::npos ? 0 : line_start + 1,
                                        at - (line_start == std::string_view::npos ? 0 : line_start + 1));
        const auto close = line.rfind('\'');
        const auto open = close == std::string_view::npos || close == 0 ? std::string_view::npos
                                                                        : line.rfind('\'', close - 1);
        if (is_npm_error_line(line) && open != std::string_view::npos)
            return quoted(line.substr(open + 1, close - open - 1));
        output = output.substr(at + kMark.size());
    }
    return std::nullopt;
}

}  // namespace

bool is_npm_network_code(std::string_view word) {
    // npm's network errors and Node's system errors of a connection.
    static constexpr std::array<std::string_view, 9> kNetwork = {
        "EAI_AGAIN", "ENOTFOUND", "ECONNREFUSED", "ECONNRESET", "ETIMEDOUT",
        "ENETUNREACH", "EHOSTUNREACH", "ESOCKETTIMEDOUT", "ERR_SOCKET_TIMEOUT"};
    for (auto network : kNetwork)
        if (word == network) return true;
    return false;
}

bool is_npm_error_line(std::string_view line) {
    line = base::trim_unicode_whitespace(line);
    for (auto prefix : kErrorPrefixes)
        if (line.starts_with(prefix) || line == prefix.substr(0, prefix.size() - 1)) return true;
    return false;
}

std::optional<std::string> npm_error_code(std::string_view output) {
    auto rest = after_error_word(output, "code ");
    if (!rest) return std::nullopt;
    std::string code;
    for (char c : *rest) {
        if (!is_code_char(c) || code.size() == 32) break;
        code += c;
    }
    if (code.empty()) return std::nullopt;
    return code;
}

std::optional<std::string> npm_failure_words(std::string_view output) {
    const auto npm_code = npm_error_code(output);
    if (!npm_code) return std::nullopt;
    if (*npm_code == "ETARGET") {
        if (auto spec = missing_version(output)) return "No se encontró la versión " + *spec + " en el registro de npm";
        return std::string("No se encontró la versión pedida en el registro de npm");
    }
    if (*npm_code == "E404") {
        // `npm view` of a version the package lacks: "404 No match found for
        // version 0.25.3", then the resource as "package@version".
        if (auto line = after_error_word(output, "404 No match found for version"); line)
            if (auto spec = missing_package(output)) return "No se encontró la versión " + *spec + " en el registro de npm";
        if (auto name = missing_package(output)) return "No se encontró el paquete " + *name + " en el registro de npm";
        return std::string("No se encontró el paquete en el registro de npm");
    }
    if (is_npm_network_code(*npm_code)) return "Sin conexión con el registro de npm (" + *npm_code + ")";
    if (*npm_code == "E401" || *npm_code == "E403")
        return "El registro de npm rechazó el acceso (" + *npm_code + "): revisa tu sesión o token en .npmrc";
    if (npm_code->starts_with("SELF_SIGNED_CERT") || npm_code->starts_with("UNABLE_TO_") || npm_code->starts_with("CERT_"))
        return "No se pudo verificar el certificado del registro de npm (" + *npm_code + ")";
    return "npm falló (" + *npm_code + ")";
}

}  // namespace savrun::core
