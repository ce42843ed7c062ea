// The meeting commands with a scripted engine: the start order, the relay
// of the engine's lines as "juntas-evento", stop, cancel, and the engine's
// unexpected end.
#include <gtest/gtest.h>

#include <regex>

#include "support/error_text.h"
#include "support/scoped_env.h"
#include "support/signed_in.h"
#include "voz/voz_support.h"

namespace savrun::voz {
namespace {

namespace fs = std::filesystem;

using Json = nlohmann::ordered_json;

class Meetings : public testing::SignedInTest {
protected:
    void SetUp() override {
        SignedInTest::SetUp();
        env.set("HOME", tmp_.root().string());
        juntas = std::make_shared<Juntas>();
        juntas->events = sink;
        juntas->engine_program = testing::fake_binary("voice_engine");
        voz_test::plant_models(tmp_.data() / "modelos-voz");
    }

    void script(const std::string& text) { std::ofstream(tmp_.root() / "fake_voice_engine.txt") << text; }
    std::string orders() const { return testing::slurp(tmp_.root() / "fake_voice_engine.orders"); }

    Result<Json> start(const std::string& modo = "grabar", std::optional<std::string> archivo = std::nullopt,
                       std::optional<bool> guardar = std::nullopt) {
        return juntas_iniciar(*juntas, me_, modo, archivo, guardar);
    }

    // The "evento" values relayed for a session, in order.
    std::vector<Json> relayed(const std::string& sesion) const {
        std::vector<Json> out;
        for (const auto& e : sink->events()) {
            EXPECT_EQ(e.name, "juntas-evento");
            if (e.payload["sesion"] == sesion) out.push_back(e.payload["evento"]);
        }
        return out;
    }

    bool wait_for_events(const std::string& sesion, std::size_t count) const {
        return sink->wait_until([&](const std::vector<voz_test::Recorded>& events) {
            std::size_t n = 0;
            for (const auto& e : events) n += e.payload["sesion"] == sesion;
            return n >= count;
        });
    }

    bool wait_idle() const {
        for (int i = 0; i < 300; ++i) {
            {
                std::lock_guard hold(juntas->lock);
                if (!juntas->session) return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }

    testing::ScopedEnv env;
    std::shared_ptr<voz_test::RecordingSink> sink = std::make_shared<voz_test::RecordingSink>();
    std::shared_ptr<Juntas> juntas;
};

TEST_F(Meetings, AStartWritesOneSortedOrderAndAnswersItsSessionAndFolder) {
    script("order\nout {\"evento\":\"fin\",\"duracion\":1.0,\"carpeta\":\"c\"}\n");
    auto started = start();
    ASSERT_TRUE(started) << started.error();
    const std::string id = (*started)["id"];
    EXPECT_TRUE(std::regex_match(id, std::regex("[0-9]{1,12}-[0-9a-f]{8}"))) << id;
    const fs::path folder = tmp_.data() / "juntas" / testing::kTestUser / id;
    EXPECT_EQ((*started)["carpeta"], folder.string());
    EXPECT_EQ(started->begin().key(), "id");
    EXPECT_TRUE(fs::is_directory(folder));
    EXPECT_EQ(fs::status(folder).permissions() & fs::perms::all, fs::perms::owner_all);
    {
        std::lock_guard hold(juntas->lock);
        ASSERT_TRUE(juntas->session);
        EXPECT_TRUE(juntas->session->recording);
    }
    ASSERT_TRUE(wait_for_events(id, 1));
    ASSERT_TRUE(wait_idle());
    const Json order = {{"carpeta", folder.string()},
                        {"guardar_audio", true},
                        {"modelos", (tmp_.data() / "modelos-voz").string()},
                        {"orden", "grabar"}};
    EXPECT_EQ(orders(), order.dump() + "\n");
    auto events = sink->events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].payload.dump(),
              Json({{"identity", me_.serialize()},
                    {"sesion", id},
                    {"evento", Json::parse(R"({"evento":"fin","duracion":1.0,"carpeta":"c"})")}})
                  .dump());
}

TEST_F(Meetings, RefusedStartsSayWhy) {
    script("orders\n");
    const fs::path recording = tmp_.root() / "grabacion.wav";
    std::ofstream(recording) << "RIFF";
    auto first = start("importar", recording.string(), false);
    ASSERT_TRUE(first);
    EXPECT_EQ(start().error(), "[JUNTAS_ALREADY_ACTIVE] Ya hay una junta en curso");
    for (int i = 0; i < 200 && orders().empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_TRUE(juntas_cancelar(*juntas, me_, (*first)["id"]));
    ASSERT_TRUE(wait_idle());
    const Json order = {{"archivo", recording.string()},
                        {"carpeta", (*first)["carpeta"]},
                        {"guardar_audio", false},
                        {"modelos", (tmp_.data() / "modelos-voz").string()},
                        {"orden", "importar"}};
    EXPECT_EQ(orders(), order.dump() + "\n");

    EXPECT_EQ(start("x").error(), "[JUNTAS_MODE_UNKNOWN] Modo de junta desconocido: x\n\x1fparams={\"modo\":\"x\"}");
    const auto juntas_dir = tmp_.data() / "juntas" / testing::kTestUser;
    const auto before = std::distance(fs::directory_iterator(juntas_dir), fs::directory_iterator());
    for (const std::optional<std::string> archivo : {std::optional<std::string>(tmp_.root().string()),
                                                      std::optional<std::string>(), std::optional<std::string>("/no/hay")})
        EXPECT_EQ(start("importar", archivo).error(), "[JUNTAS_FILE_MISSING] Elige una grabación que exista");
    // Each refused import leaves its empty meeting folder behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(juntas_dir), fs::directory_iterator()), before + 3);

    fs::resize_file(tmp_.data() / "modelos-voz" / "silero_vad.onnx", 1);
    EXPECT_EQ(start().error(), "[JUNTAS_MODELS_MISSING] Primero descarga los modelos de voz");
    EXPECT_EQ(juntas_iniciar(*juntas, core::Identity{me_.user_id, me_.generation + 1}, "grabar", std::nullopt,
                             std::nullopt)
                  .error(),
              testing::kIdentityChangedText);
}

TEST_F(Meetings, AnEngineThatEndsWithoutItsLastEventIsReported) {
    const struct {
        std::string script;
        std::string texto;
    } cases[] = {
        {"order\nerr primera\nerr boom\nexit 3\n",
         "[VOZ_ENGINE_EXITED_DETAIL] El motor de voz se cerró inesperadamente: boom\n\x1fparams={\"detalle\":\"boom\"}"},
        {"order\nexit 0\n", "[VOZ_ENGINE_EXITED] El motor de voz se cerró inesperadamente"},
    };
    for (const auto& c : cases) {
        script(c.script);
        auto started = start();
        ASSERT_TRUE(started);
        const std::string id = (*started)["id"];
        ASSERT_TRUE(wait_for_events(id, 1));
        ASSERT_TRUE(wait_idle());
        EXPECT_EQ(relayed(id), std::vector<Json>{Json({{"evento", "error"}, {"texto", c.texto}})});
    }
}

TEST_F(Meetings, LinesAreRelayedAsTheyParseAndLongOnesAreCut) {
    script(
        "order\nout no es json\nout 42\nbig 3000000\nout {\"evento\":\"estado\",\"texto\":\"Grabando\"}\n"
        "flood 2000\nout {\"evento\":\"fin\",\"duracion\":2,\"carpeta\":\"c\"}\n");
    auto started = start();
    ASSERT_TRUE(started);
    const std::string id = (*started)["id"];
    ASSERT_TRUE(wait_for_events(id, 2003));
    ASSERT_TRUE(wait_idle());
    auto events = relayed(id);
    ASSERT_EQ(events.size(), 2003u);
    EXPECT_EQ(events[0], Json(42));
    EXPECT_EQ(events[1], Json({{"evento", "estado"}, {"texto", "Grabando"}}));
    EXPECT_EQ(events[2001]["n"], 1999);
    EXPECT_EQ(events.back()["evento"], "fin");
}

TEST_F(Meetings, StopWritesTheStopOrderAndOnlyTheActiveMeetingTakesIt) {
    script("order\norder\nout {\"evento\":\"fin\",\"duracion\":2,\"carpeta\":\"c\"}\nsleep 300\n");
    auto started = start();
    ASSERT_TRUE(started);
    const std::string id = (*started)["id"];
    EXPECT_EQ(juntas_detener(*juntas, me_, "otra").error(), "Esa junta ya no está en curso");
    EXPECT_EQ(juntas_cancelar(*juntas, me_, "otra").error(), "[JUNTAS_NOT_ACTIVE] Esa junta ya no está en curso");
    ASSERT_EQ(juntas_detener(*juntas, me_, id)->dump(), "null");
    ASSERT_TRUE(wait_for_events(id, 1));
    ASSERT_TRUE(wait_idle());
    EXPECT_TRUE(orders().ends_with("\n{\"orden\":\"detener\"}\n"));
    EXPECT_EQ(juntas_detener(*juntas, me_, id).error(), "Esa junta ya no está en curso");
    EXPECT_EQ(relayed(id).size(), 1u);
}

TEST_F(Meetings, ACancelledMeetingSaysSoAndLeavesTheNextOneAlone) {
    script("orders\n");
    auto old = start();
    ASSERT_TRUE(old);
    const std::string old_id = (*old)["id"];
    ASSERT_EQ(juntas_cancelar(*juntas, me_, old_id)->dump(), "null");
    auto next = start();
    ASSERT_TRUE(next) << next.error();
    const std::string next_id = (*next)["id"];
    ASSERT_TRUE(wait_for_events(old_id, 1));
    EXPECT_EQ(relayed(old_id), std::vector<Json>{Json({{"evento", "cancelada"}})});
    {
        std::lock_guard hold(juntas->lock);
        ASSERT_TRUE(juntas->session);
        EXPECT_EQ(juntas->session->session_id, next_id);
    }
    ASSERT_TRUE(juntas_cancelar(*juntas, me_, next_id));
    ASSERT_TRUE(wait_for_events(next_id, 1));
}

TEST_F(Meetings, AfterAnAccountChangeNothingMoreIsRelayed) {
    script("order\nout {\"evento\":\"estado\",\"texto\":\"uno\"}\nsleep 400\nout {\"evento\":\"estado\",\"texto\":\"dos\"}\n"
           "sleep 5000\n");
    auto started = start();
    ASSERT_TRUE(started);
    const std::string id = (*started)["id"];
    ASSERT_TRUE(wait_for_events(id, 1));
    sign_in(testing::kTestOther);
    ASSERT_TRUE(wait_idle());
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    EXPECT_EQ(relayed(id), std::vector<Json>{Json({{"evento", "estado"}, {"texto", "uno"}})});
}

}  // namespace
}  // namespace savrun::voz
