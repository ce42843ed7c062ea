#include "core/npm_failure.h"

#include <gtest/gtest.h>

#include "support/recorded.h"

namespace savrun::core {
namespace {

// npm 11.19.1's real failures (recorded): its error code line is read, not
// its last line, the path of its log.
TEST(NpmFailureWords, TheRecordedFailuresInSpanish) {
    struct Case {
        const char* key;
        const char* code;
        const char* words;
    } cases[] = {
        {"npx of a version the registry lacks", "ETARGET",
         "No se encontró la versión @openai/codex@0.0.999 en el registro de npm"},
        {"npx of a package the registry lacks", "E404",
         "No se encontró el paquete @savrun-no-such/pkg-xyz@1.0.0 en el registro de npm"},
        {"install from a registry whose name does not resolve", "ENOTFOUND",
         "Sin conexión con el registro de npm (ENOTFOUND)"},
        {"install from a loopback registry that refuses", "ECONNREFUSED",
         "Sin conexión con el registro de npm (ECONNREFUSED)"},
        {"view of a version the package lacks", "E404",
         "No se encontró la versión @qwen-code/qwen-code@0.25.3 en el registro de npm"},
        {"view of a package the registry lacks", "E404",
         "No se encontró el paquete deepagents-acp@0.1.7 en el registro de npm"},
        {"view without a network", "EAI_AGAIN", "Sin conexión con el registro de npm (EAI_AGAIN)"},
    };
    for (const auto& c : cases) {
        const auto output = testing::recorded(testing::kNpmRecording, c.key);
        const auto text = output.at("stdout").get<std::string>() + "\n" + output.at("stderr").get<std::string>();
        EXPECT_EQ(npm_error_code(text), c.code) << c.key;
        EXPECT_EQ(npm_failure_words(text), c.words) << c.key;
    }
}

TEST(NpmFailureWords, OtherShapes) {
    struct Case {
        const char* text;
        std::optional<std::string> words;
    } cases[] = {
        {"npm error code EAI_AGAIN\nnpm error syscall getaddrinfo", "Sin conexión con el registro de npm (EAI_AGAIN)"},
        {"npm ERR! code E404\nnpm ERR! 404 Not Found", "No se encontró el paquete en el registro de npm"},
        {"npm error code ETARGET", "No se encontró la versión pedida en el registro de npm"},
        {"npm error code E401", "El registro de npm rechazó el acceso (E401): revisa tu sesión o token en .npmrc"},
        {"npm error code SELF_SIGNED_CERT_IN_CHAIN",
         "No se pudo verificar el certificado del registro de npm (SELF_SIGNED_CERT_IN_CHAIN)"},
        {"npm error code EACCES", "npm falló (EACCES)"},
        {"npm error A complete log of this run can be found in: /x.log", std::nullopt},
        {"error code ETARGET", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(npm_failure_words(c.text), c.words) << c.text;
}

}  // namespace
}  // namespace savrun::core
