// The voice engine as the executable's other role: order lines in, event
// lines out, and its exit status.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "support/error_text.h"
#include "support/temp_dir.h"
#include "voz/engine/engine_internal.h"
#include "voz/engine/model_catalogue.h"
#include "voz/voz_support.h"

namespace savrun::voz {
namespace {

namespace fs = std::filesystem;

using nlohmann::json;
using voz_test::json_lines;
using voz_test::run_engine_with;

fs::path bridge_binary() { return testing::savrun_binary().parent_path() / "savrun-bridge"; }

// A grabar order for the given folders, as one line.
std::string grabar(const fs::path& modelos, const fs::path& carpeta) {
    json order = {{"orden", "grabar"}, {"modelos", modelos.string()}, {"carpeta", carpeta.string()}};
    return order.dump() + "\n";
}

TEST(VoiceEngine, EmptyInputAndAFirstStopEndWithTheirOneError) {
    const struct {
        fs::path program;
        std::string input;
        std::string out;
    } cases[] = {
        {testing::savrun_binary(), "",
         "{\"evento\":\"error\",\"texto\":\"[VOZ_NO_ORDER] Savrun cerró el motor sin darle una orden\"}\n"},
        {bridge_binary(), "",
         "{\"evento\":\"error\",\"texto\":\"[VOZ_NO_ORDER] Savrun cerró el motor sin darle una orden\"}\n"},
        {testing::savrun_binary(), "{\"orden\":\"detener\"}\n",
         "{\"evento\":\"error\",\"texto\":\"[VOZ_NO_SESSION_TO_STOP] No hay una sesión que detener\"}\n"},
        {bridge_binary(), "\n  \n{\"orden\":\"detener\",\"extra\":[1,{\"a\":2}]}",
         "{\"evento\":\"error\",\"texto\":\"[VOZ_NO_SESSION_TO_STOP] No hay una sesión que detener\"}\n"},
    };
    for (const auto& c : cases) {
        auto run = run_engine_with(c.program, c.input, {});
        EXPECT_EQ(run.exit_code, 1) << c.program;
        EXPECT_EQ(run.out, c.out) << c.program << " " << c.input;
    }
}

TEST(VoiceEngine, EachInvalidLineIsOneWarningAndAValidOrderStillStarts) {
    testing::TempDir dir;
    const auto modelos = dir.path() / "modelos-voz";
    voz_test::plant_models(modelos);
    const auto carpeta = dir.path() / "junta";
    fs::create_directories(carpeta);
    const std::string valid_tail = "\"modelos\":" + json(modelos.string()).dump() + ",\"carpeta\":" +
                                   json(carpeta.string()).dump();
    const std::vector<std::string> invalid = {
        "{\"orden\":\"Grabar\"," + valid_tail + "}",
        "{\"orden\":\"grabar\",\"orden\":\"grabar\"," + valid_tail + "}",
        "{\"orden\":\"grabar\",\"paso_voces\":null," + valid_tail + "}",
        "{\"orden\":\"grabar\",\"paso_voces\":\"5\"," + valid_tail + "}",
        "{\"orden\":\"grabar\"," + valid_tail + "} x",
        // A NUL byte is trailing bytes like any other, not the end of the line.
        "{\"orden\":\"grabar\"," + valid_tail + "}" + std::string(1, '\0'),
        "{\"orden\":\"detener\"}" + std::string(1, '\0') + " x",
        "{\"orden\":\"grabar\",\"guardar_audio\":null," + valid_tail + "}",
        "{\"orden\":\"grabar\",\"modelos\":\"/m\"}",
        "[\"grabar\"]",
        "no es json",
        std::string(200, '[') + std::string(200, ']'),
        std::string(10 * 1024 * 1024, 'a'),
    };
    std::string input;
    for (const auto& line : invalid) input += line + "\n";
    // Blank lines give nothing; CR LF reads like LF; the last line has no line feed.
    input += "\n \t \r\n";
    input += "{\"orden\":\"grabar\",\"paso_voces\":5," + valid_tail + "}";
    auto run = run_engine_with(testing::savrun_binary(), input, {});
    EXPECT_EQ(run.exit_code, 1);
    auto lines = json_lines(run.out);
    ASSERT_EQ(lines.size(), invalid.size() + 2) << run.out;
    for (std::size_t i = 0; i < invalid.size(); ++i) {
        EXPECT_EQ(lines[i]["evento"], "aviso") << i;
        const std::string texto = lines[i]["texto"];
        EXPECT_TRUE(texto.starts_with("[VOZ_ORDER_INVALID] Orden inválida: ")) << i << " " << texto;
        EXPECT_NE(texto.find("\n\x1fparams={\"motivo\":"), std::string::npos) << i << " " << texto;
    }
    // The valid order passed its checks and starts a recording, whose model
    // (planted as empty files) does not load.
    EXPECT_EQ(lines[invalid.size()], json({{"evento", "estado"}, {"texto", "Cargando el modelo de transcripción…"}}));
    EXPECT_EQ(lines.back(), json({{"evento", "error"},
                                  {"texto", "[VOZ_MODEL_LOAD_FAILED] No se pudo cargar el modelo de transcripción"}}));
}

TEST(VoiceEngine, CrLfAndALastLineWithoutLineFeedAreRead) {
    testing::TempDir dir;
    const auto modelos = dir.path() / "modelos";
    const auto carpeta = dir.path() / "junta";
    fs::create_directories(carpeta);
    for (const std::string input : {grabar(modelos, carpeta).insert(grabar(modelos, carpeta).size() - 1, "\r"),
                                    grabar(modelos, carpeta).substr(0, grabar(modelos, carpeta).size() - 1)}) {
        auto run = run_engine_with(testing::savrun_binary(), input, {});
        auto lines = json_lines(run.out);
        ASSERT_EQ(lines.size(), 1u) << run.out;
        EXPECT_TRUE(lines[0]["texto"].get<std::string>().starts_with("[VOZ_MODELS_MISSING] Faltan 14:"));
    }
}

TEST(VoiceEngine, ThePreparationIsCheckedModelsFirst) {
    testing::TempDir dir;
    const auto modelos = dir.path() / "modelos-voz";
    const auto file = dir.path() / "archivo";
    { std::ofstream(file) << "x"; }
    const auto missing_folder = dir.path() / "no-existe";
    const std::string missing14 =
        "[VOZ_MODELS_MISSING] Faltan 14: archivos de los modelos de voz; descárgalos desde Juntas\n\x1fparams={"
        "\"cantidad\":\"14\"}";
    const std::string missing1 =
        "[VOZ_MODELS_MISSING] Faltan 1: archivos de los modelos de voz; descárgalos desde Juntas\n\x1fparams={"
        "\"cantidad\":\"1\"}";
    const std::string no_folder = "[VOZ_SESSION_DIR_MISSING] La carpeta de la sesión no existe";

    auto first = run_engine_with(testing::savrun_binary(), grabar(modelos, missing_folder), {});
    EXPECT_EQ(first.exit_code, 1);
    EXPECT_EQ(json_lines(first.out), std::vector<json>{json({{"evento", "error"}, {"texto", missing14}})});

    voz_test::plant_models(modelos, voice_model_catalogue(), "hablantes/plda_mu.npy", 1);
    auto one_short = run_engine_with(testing::savrun_binary(), grabar(modelos, missing_folder), {});
    EXPECT_EQ(json_lines(one_short.out), std::vector<json>{json({{"evento", "error"}, {"texto", missing1}})});

    voz_test::plant_models(modelos);
    for (const auto& carpeta : {file, missing_folder}) {
        auto run = run_engine_with(testing::savrun_binary(), grabar(modelos, carpeta), {});
        EXPECT_EQ(run.exit_code, 1);
        EXPECT_EQ(json_lines(run.out), std::vector<json>{json({{"evento", "error"}, {"texto", no_folder}})});
    }
}

// ---- The protocol's pieces ------------------------------------------------

TEST(VoiceProtocol, EventsAreCompactLinesWithTheirMembersInOrder) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const struct {
        EngineEvent event;
        std::string line;
    } cases[] = {
        {evento::Nivel{Canal::yo, 0.1f}, R"({"evento":"nivel","canal":"yo","valor":0.1})"},
        {evento::Nivel{Canal::ellos, std::numeric_limits<float>::infinity()},
         R"({"evento":"nivel","canal":"ellos","valor":null})"},
        {evento::Progreso{"leer", nan}, R"({"evento":"progreso","fase":"leer","valor":null})"},
        {evento::Frase{3, Canal::ellos, 1.5, 2.25, {{std::nullopt, 1.5, 2.0, "hola\nyo"}, {2, 2.0, 2.25, "sí"}}},
         R"({"evento":"frase","id":3,"canal":"ellos","inicio":1.5,"fin":2.25,"partes":[{"persona":null,"inicio":1.5,"fin":2.0,"texto":"hola\nyo"},{"persona":2,"inicio":2.0,"fin":2.25,"texto":"sí"}]})"},
        {evento::Voces{{{1, 0.0, 0.5}}, true},
         R"({"evento":"voces","turnos":[{"persona":1,"inicio":0.0,"fin":0.5}],"definitiva":true})"},
        {evento::Aviso{base::AppError("VOZ_X", "m").param("motivo", "r")},
         R"({"evento":"aviso","texto":"[VOZ_X] m\n\u001fparams={\"motivo\":\"r\"}"})"},
        {evento::TextoListo{12.5}, R"({"evento":"texto_listo","duracion":12.5})"},
        {evento::Fin{0.1, "C:/j"}, R"({"evento":"fin","duracion":0.1,"carpeta":"C:/j"})"},
    };
    for (const auto& c : cases) EXPECT_EQ(event_line(c.event), c.line + "\n");
}

TEST(VoiceProtocol, OrdersTakeTheirDefaultsAndIgnoreUnknownMembers) {
    auto order = parse_order(R"( {"carpeta":"c","otro":{"x":[1]},"modelos":"m","orden":"grabar"}  )");
    ASSERT_TRUE(order);
    const auto& grabar = std::get<OrdenGrabar>(*order);
    EXPECT_EQ(grabar.preparacion.modelos, "m");
    EXPECT_EQ(grabar.preparacion.carpeta, "c");
    EXPECT_TRUE(grabar.preparacion.guardar_audio);
    EXPECT_EQ(grabar.preparacion.paso_voces, 30.0);

    auto importar =
        parse_order(R"({"orden":"importar","archivo":" a.wav ","modelos":"m","carpeta":"c","guardar_audio":false,"paso_voces":5})");
    ASSERT_TRUE(importar);
    EXPECT_EQ(std::get<OrdenImportar>(*importar).archivo, " a.wav ");
    EXPECT_FALSE(std::get<OrdenImportar>(*importar).preparacion.guardar_audio);
    EXPECT_EQ(std::get<OrdenImportar>(*importar).preparacion.paso_voces, 5.0);

    EXPECT_EQ(parse_order(R"({"orden":"importar","modelos":"m","carpeta":"c"})").error(),
              "[VOZ_ORDER_INVALID] Orden inválida: missing field `archivo`\n\x1fparams={\"motivo\":\"missing field "
              "`archivo`\"}");
}

}  // namespace
}  // namespace savrun::voz
