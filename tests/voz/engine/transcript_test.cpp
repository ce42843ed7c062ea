// The transcript file: its exact text and its one-step replacement.
#include <unistd.h>

#include <cmath>
#include <fstream>

#include <gtest/gtest.h>

#include "support/temp_dir.h"
#include "voz/engine/transcript.h"
#include "voz/voz_audio.h"

namespace savrun::voz {
namespace {

namespace fs = std::filesystem;

TEST(Transcript, PrettyJsonInByteOrderWithNullForWhatIsNotFinite) {
    SessionState state;
    PhraseRecord ellos;
    ellos.canal = Canal::ellos;
    ellos.inicio = 1.5;
    ellos.fin = std::nan("");
    ellos.text = "qué tal";
    ellos.partes = {{3, 1.5, 2.0, "qué"}, {std::nullopt, 2.0, 2.25, "tal"}};
    add_phrase(state, ellos);
    state.turnos = {{3, 0.5, INFINITY}};
    nlohmann::ordered_json metricas;
    metricas["voces"] = {{"paso_s", 30.0}, {"carga_s", 0.5}};
    metricas["audio_guardado"] = false;
    const std::string expected = R"({
  "duracion": 12.5,
  "frases": [
    {
      "canal": "ellos",
      "fin": null,
      "id": 0,
      "inicio": 1.5,
      "partes": [
        {
          "fin": 2.0,
          "inicio": 1.5,
          "persona": 3,
          "texto": "qué"
        },
        {
          "fin": 2.25,
          "inicio": 2.0,
          "persona": null,
          "texto": "tal"
        }
      ]
    }
  ],
  "fuente": null,
  "metricas": {
    "audio_guardado": false,
    "voces": {
      "carga_s": 0.5,
      "paso_s": 30.0
    }
  },
  "modo": "vivo",
  "turnos": [
    {
      "fin": null,
      "inicio": 0.5,
      "persona": 3
    }
  ],
  "version": 1
})";
    EXPECT_EQ(transcript_text(state, "vivo", std::nullopt, 12.5, metricas), expected);
    EXPECT_EQ(transcript_text(SessionState{}, "archivo", std::string("junta.m4a"), 0, nlohmann::ordered_json::object()),
              "{\n  \"duracion\": 0.0,\n  \"frases\": [],\n  \"fuente\": \"junta.m4a\",\n  \"metricas\": {},\n"
              "  \"modo\": \"archivo\",\n  \"turnos\": [],\n  \"version\": 1\n}");
}

TEST(Transcript, AFolderThatCannotTakeItLeavesTheEarlierFile) {
    testing::TempDir dir;
    const auto carpeta = dir.path() / "junta";
    fs::create_directories(carpeta);
    ASSERT_TRUE(write_transcript(SessionState{}, carpeta, "vivo", std::nullopt, 1, {}));
    const auto earlier = voz_test::file_bytes(carpeta / "transcripcion.json");
    EXPECT_TRUE(earlier.starts_with("{\n  \"duracion\": 1.0,"));
    ASSERT_TRUE(write_transcript(SessionState{}, carpeta, "vivo", std::nullopt, 2, {}));
    EXPECT_NE(voz_test::file_bytes(carpeta / "transcripcion.json"), earlier);

    // Gone: not made anew.
    const auto gone = dir.path() / "borrada";
    auto missing = write_transcript(SessionState{}, gone, "vivo", std::nullopt, 1, {});
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().code(), "VOZ_TRANSCRIPT_SAVE_FAILED");
    EXPECT_TRUE(missing.error().message().starts_with("No se pudo guardar la transcripción: "));
    EXPECT_EQ(voz_test::param_of(missing.error(), "motivo"),
              missing.error().message().substr(std::string("No se pudo guardar la transcripción: ").size()));
    EXPECT_FALSE(fs::exists(gone));

    // Read-only (for a user the permissions bind).
    if (::geteuid() != 0) {
        const auto before = voz_test::file_bytes(carpeta / "transcripcion.json");
        fs::permissions(carpeta, fs::perms::owner_read | fs::perms::owner_exec, fs::perm_options::replace);
        auto refused = write_transcript(SessionState{}, carpeta, "vivo", std::nullopt, 9, {});
        fs::permissions(carpeta, fs::perms::owner_all, fs::perm_options::replace);
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().code(), "VOZ_TRANSCRIPT_SAVE_FAILED");
        EXPECT_EQ(voz_test::file_bytes(carpeta / "transcripcion.json"), before);
    }
    // A folder where the file should be cannot be replaced; it stays.
    const auto other = dir.path() / "otra";
    fs::create_directories(other / "transcripcion.json" / "dentro");
    auto blocked = write_transcript(SessionState{}, other, "vivo", std::nullopt, 1, {});
    ASSERT_FALSE(blocked);
    EXPECT_EQ(blocked.error().code(), "VOZ_TRANSCRIPT_SAVE_FAILED");
    EXPECT_TRUE(fs::is_directory(other / "transcripcion.json" / "dentro"));
}

}  // namespace
}  // namespace savrun::voz
