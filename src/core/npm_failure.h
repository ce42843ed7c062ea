// What npm says when it fails, read from its own error code line
// ("npm error code ETARGET"; npm 6 wrote "npm ERR! code E404") and said in
// Spanish, so that the user reads the cause rather than npm's last line
// ("A complete log of this run can be found in: …").
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace savrun::core {

// The code of npm's error code line ("ETARGET", "E404", "EAI_AGAIN" …);
// none when the text holds no such line.
std::optional<std::string> npm_error_code(std::string_view output);

// The Spanish sentence for npm's failure in the output; none when npm gave
// no error code line. A version or a package npm names is quoted:
//   ETARGET  "No se encontró la versión <paquete@versión> en el registro de npm"
//   E404     "No se encontró el paquete <paquete> en el registro de npm"
//   network  "Sin conexión con el registro de npm (<code>)"
//   E401/E403, certificates, others: their own sentence with the code.
std::optional<std::string> npm_failure_words(std::string_view output);

// True for the codes of a registry that cannot be reached (EAI_AGAIN,
// ENOTFOUND, ECONNREFUSED …).
bool is_npm_network_code(std::string_view code);

// True for npm's own lines of a failure ("npm error …", "npm ERR! …").
bool is_npm_error_line(std::string_view line);

}  // namespace savrun::core
