// Speaker separation against a diarization engine answering scripted turns.
#include <gtest/gtest.h>

#include <thread>

#include "voz/engine/separation.h"
#include "voz/engine/voz_live.h"

namespace savrun::voz {
namespace {

using nlohmann::json;
using voz_test::EventLog;
using voz_test::ScriptedDiarizer;

std::vector<std::tuple<std::uint32_t, double, double>> turns_of(const SessionState& state) {
    std::vector<std::tuple<std::uint32_t, double, double>> out;
    for (const auto& turn : state.turnos) out.emplace_back(turn.persona, turn.inicio, turn.fin);
    return out;
}

PhraseRecord ellos_phrase(double inicio, double fin, std::string text) {
    PhraseRecord phrase;
    phrase.canal = Canal::ellos;
    phrase.inicio = inicio;
    phrase.fin = fin;
    phrase.text = text;
    phrase.partes = {{std::nullopt, inicio, fin, text}};
    return phrase;
}

TEST(Diarize, OrdersMergesAndMovesTheEnginesTurns) {
    auto shared = std::make_shared<ScriptedDiarizer::Shared>();
    shared->passes = {{{"B", 1.0, 2.0},
                       {"A", 1.0, 3.0},
                       {"A", 2.5, 4.0},   // follows a B: kept
                       {"A", 3.0, 3.5},   // overlaps the A just kept: merged
                       {"A", 4.0, 5.0},   // touches it: kept apart
                       {"B", 1.5, 1.8},   // inside B: merged
                       {"C", std::nan(""), 2.0}}};
    ScriptedDiarizer engine(shared);
    auto turns = diarize(engine, std::vector<float>(48'000), 100.0);
    ASSERT_TRUE(turns);
    std::vector<std::tuple<std::string, double, double>> got;
    for (const auto& turn : *turns) got.emplace_back(turn.label, turn.start, turn.end);
    EXPECT_EQ(got, (std::vector<std::tuple<std::string, double, double>>{
                       {"A", 101.0, 103.0}, {"B", 101.0, 102.0}, {"A", 102.5, 104.0}, {"A", 104.0, 105.0}}));

    // Under 3 s the engine is not asked; a failing engine is VOZ_DIARIZATION_FAILED.
    auto short_pass = diarize(engine, std::vector<float>(47'999), 0);
    ASSERT_TRUE(short_pass);
    EXPECT_TRUE(short_pass->empty());
    EXPECT_EQ(shared->given.size(), 1u);
    shared->failure = "sin memoria";
    auto failed = diarize(engine, std::vector<float>(48'000), 0);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().into_string(),
              "[VOZ_DIARIZATION_FAILED] Falló la separación de voces: sin memoria\n\x1fparams={\"motivo\":\"sin "
              "memoria\"}");
}

struct AssignCase {
    const char* name;
    std::vector<SpeakerTurn> before;
    std::uint64_t next_person;
    std::vector<LabelTurn> pass;
    double w;
    std::vector<std::tuple<std::uint32_t, double, double>> after;
};

TEST(AssignPersons, LabelsBecomeStablePersons) {
    const std::vector<AssignCase> cases = {
        {"first pass numbers labels by their first start", {}, 0,
         {{"B", 0, 5}, {"A", 5, 10}}, 0, {{0, 0, 5}, {1, 5, 10}}},
        {"swapped labels map back to the same persons", {{0, 0, 5}, {1, 5, 10}}, 2,
         {{"A", 0, 5}, {"B", 5, 10}, {"C", 20, 25}}, 0, {{0, 0, 5}, {1, 5, 10}, {2, 20, 25}}},
        {"a person taken by a larger overlap leaves the other label a new number", {{0, 0, 10}}, 1,
         {{"A", 0, 8}, {"B", 8, 10}}, 0, {{0, 0, 8}, {1, 8, 10}}},
        {"a live pass keeps what lies before w, cut at w", {{0, 590, 605}, {1, 601, 610}, {1, 100, 200}}, 2,
         {{"X", 595, 620}}, 600, {{1, 100, 200}, {0, 590, 600}, {0, 600, 620}}},
    };
    for (const auto& c : cases) {
        SessionState state;
        state.turnos = c.before;
        state.next_person = c.next_person;
        EventLog log;
        assign_persons(state, *log.writer, c.pass, c.w, false);
        EXPECT_EQ(turns_of(state), c.after) << c.name;
        const auto lines = log.finish();
        ASSERT_EQ(lines.size(), 1u) << c.name;
        EXPECT_EQ(lines[0]["evento"], "voces");
        EXPECT_EQ(lines[0]["definitiva"], false);
        EXPECT_EQ(lines[0]["turnos"].size(), c.after.size());
    }
}

TEST(AssignPersons, OnlyChangedPhrasesOfEllosAreSentAgain) {
    SessionState state;
    state.turnos = {{0, 0, 10}};
    state.next_person = 1;
    add_phrase(state, ellos_phrase(1, 3, "sin cambio"));
    add_phrase(state, ellos_phrase(6, 9, "cambia"));
    PhraseRecord yo;
    yo.canal = Canal::yo;
    yo.inicio = 6;
    yo.fin = 9;
    yo.text = "mía";
    yo.partes = {{std::nullopt, 6, 9, "mía"}};
    add_phrase(state, yo);
    state.frases[0].partes = attribute_phrase("sin cambio", 1, 3, WordList{}, state.turnos);

    EventLog log;
    assign_persons(state, *log.writer, {{"A", 0, 5}, {"B", 5, 10}}, 0, true);
    const auto lines = log.finish();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0]["evento"], "voces");
    EXPECT_EQ(lines[0]["definitiva"], true);
    EXPECT_EQ(lines[1]["evento"], "frase");
    EXPECT_EQ(lines[1]["id"], 1);
    EXPECT_EQ(lines[1]["partes"][0]["persona"], 1);
    EXPECT_EQ(state.frases[2].canal, Canal::yo);
    EXPECT_FALSE(state.frases[2].partes[0].persona);
}

// The live thread on a clock moved by its own waits: the final signal is
// sent when the thread begins its wait number `signal_at`.
struct LiveRun {
    nlohmann::ordered_json stats;
    std::vector<json> lines;
    std::vector<Clock::Duration> waits;
};
LiveRun run_live(double paso, std::size_t audio_samples, int signal_at, DiarizationLoader load,
                 std::shared_ptr<base::Guarded<SessionState>> state = nullptr) {
    auto clock = std::make_shared<ManualClock>();
    auto [signal, final_queue] = make_queue<FinalPass>();
    LiveRun run;
    int waits = 0;
    clock->on_wait = [&, sender = &signal](Clock::Instant deadline) {
        run.waits.push_back(deadline - clock->now());
        if (++waits == signal_at) ignore_failure(sender->send(FinalPass{}), "the thread listens");
    };
    if (signal_at == 0) ignore_failure(signal.send(FinalPass{}), "the thread will listen");
    auto audio = std::make_shared<LiveAudio>();
    const std::vector<float> filled(audio_samples, 0.25f);
    audio->with_lock([&](LiveSamples& samples) { samples.append(filled); });
    if (!state) state = std::make_shared<base::Guarded<SessionState>>();
    EventLog log;
    // On a thread of its own: the live thread lowers its own priority.
    std::thread([&] {
        run.stats = run_live_separation(
            LiveSeparation{std::move(final_queue), "/modelos", state, audio, paso, log.writer, clock, std::move(load)});
    }).join();
    run.lines = log.finish();
    EXPECT_EQ(audio->with_lock([](const LiveSamples& samples) { return samples.size(); }), 0u);
    return run;
}

TEST(LiveSeparation, PeriodicPassesLookAtTheLastTenMinutes) {
    auto shared = std::make_shared<ScriptedDiarizer::Shared>();
    shared->passes = {{{"A", 10, 20}}, {{"A", 10, 20}}, {{"B", 110, 120}}};
    const auto run = run_live(30, 700 * 16000, 3, voz_test::scripted_loader(shared));
    EXPECT_EQ(run.waits, std::vector<Clock::Duration>(3, std::chrono::seconds(30)));
    // Two periodic passes over the last 600 s, then the final one over all.
    EXPECT_EQ(shared->given, (std::vector<std::size_t>{9'600'000, 9'600'000, 11'200'000}));
    ASSERT_EQ(voz_test::count_of(run.lines, "voces"), 3u);
    // The pass's turn lies at 100 s + 10 s on the timeline: w is 100.
    EXPECT_EQ(run.lines[0]["turnos"], json::parse(R"([{"persona":0,"inicio":110.0,"fin":120.0}])"));
    EXPECT_EQ(run.lines[2]["definitiva"], true);
    EXPECT_EQ(run.lines[2]["turnos"], json::parse(R"([{"persona":0,"inicio":110.0,"fin":120.0}])"));
    EXPECT_EQ(run.stats["actualizaciones"], 2);
    EXPECT_EQ(run.stats["paso_s"], 30.0);
    std::vector<std::string> keys;
    for (const auto& [key, value] : run.stats.items()) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"carga_s", "actualizaciones", "max_actualizacion_s", "pasada_final_s",
                                              "paso_s"}));
}

// Capture and recognition keep their processors while a periodic pass
// runs: the pass runs below their priority, on half the processors; the
// final pass, after recognition has ended, on all of them.
TEST(LiveSeparation, PassesRunBelowCaptureAndRecognitionOnABoundedThreadCount) {
    auto shared = std::make_shared<ScriptedDiarizer::Shared>();
    shared->passes = {{{"A", 10, 20}}};
    const int caller = platform::current_thread_niceness();
    static_cast<void>(run_live(30, 60 * 16000, 3, voz_test::scripted_loader(shared)));
    const unsigned half = periodic_pass_threads(platform::usable_processors());
    EXPECT_EQ(shared->threads, (std::vector<unsigned>{half, half, 0}));
    ASSERT_EQ(shared->niceness.size(), 3u);
    for (int nice : shared->niceness) EXPECT_GT(nice, std::min(caller, 18));
    EXPECT_EQ(platform::current_thread_niceness(), caller) << "the caller's own priority stays";
    EXPECT_EQ(periodic_pass_threads(1), 1u);
    EXPECT_EQ(periodic_pass_threads(2), 1u);
    EXPECT_EQ(periodic_pass_threads(16), 8u);
}

// Audio that does not end on a whole second: the pass starts at the next
// whole second, so consecutive passes cut their windows at the same places.
TEST(LiveSeparation, APeriodicPassStartsAtAWholeSecond) {
    auto shared = std::make_shared<ScriptedDiarizer::Shared>();
    shared->passes = {{{"A", 10, 20}}, {{"A", 10, 20}}};
    const auto run = run_live(30, 700 * 16000 + 4'000, 2, voz_test::scripted_loader(shared));
    EXPECT_EQ(shared->given, (std::vector<std::size_t>{9'600'000 - 12'000, 11'204'000}));
    // Both passes tell the engine where their samples lie on the recording,
    // so it may reuse the windows it saw; then it forgets them.
    EXPECT_EQ(shared->firsts, (std::vector<std::optional<std::size_t>>{1'616'000, 0}));
    EXPECT_TRUE(shared->forgotten);
    ASSERT_EQ(voz_test::count_of(run.lines, "voces"), 2u);
    // The pass's turn at 10–20 s lies at 111–121 s: w is 101 s, not 100.25 s.
    EXPECT_EQ(run.lines[0]["turnos"], json::parse(R"([{"persona":0,"inicio":111.0,"fin":121.0}])"));
}

TEST(LiveSeparation, NoPeriodicPassWhenTheStepAsksForNone) {
    for (double paso : {0.0, -5.0, std::nan("")}) {
        auto shared = std::make_shared<ScriptedDiarizer::Shared>();
        const auto run = run_live(paso, 60 * 16000, 1, voz_test::scripted_loader(shared));
        EXPECT_EQ(run.waits, std::vector<Clock::Duration>{std::chrono::hours(24)}) << paso;
        EXPECT_EQ(shared->given.size(), 1u) << paso;
        EXPECT_EQ(run.stats["actualizaciones"], 0) << paso;
    }
}

TEST(LiveSeparation, AFinalPassUnderThreeSecondsClearsThePersonsOfEllos) {
    auto state = std::make_shared<base::Guarded<SessionState>>();
    state->with_lock([](SessionState& held) {
        held.turnos = {{0, 0, 2}};
        held.next_person = 1;
        auto phrase = ellos_phrase(0.5, 1.5, "hola");
        phrase.partes[0].persona = 0;
        add_phrase(held, phrase);
    });
    auto shared = std::make_shared<ScriptedDiarizer::Shared>();
    const auto run = run_live(30, 2 * 16000, 1, voz_test::scripted_loader(shared), state);
    EXPECT_TRUE(shared->given.empty());
    ASSERT_EQ(run.lines.size(), 2u);
    EXPECT_EQ(run.lines[0], json::parse(R"({"evento":"voces","turnos":[],"definitiva":true})"));
    EXPECT_EQ(run.lines[1]["evento"], "frase");
    EXPECT_EQ(run.lines[1]["partes"][0]["persona"], nullptr);
}

TEST(LiveSeparation, WithoutAnEngineTheRecordingGoesOnWithoutPersons) {
    const auto run = run_live(30, 0, 0, voz_test::failing_loader("falta plda_lda.npy"));
    ASSERT_EQ(run.lines.size(), 1u);
    const std::string motivo = "No se pudo cargar la separación de voces: falta plda_lda.npy";
    EXPECT_EQ(run.lines[0]["texto"], "[VOZ_DIARIZATION_LIVE_SKIPPED] " + motivo +
                                         ". La transcripción sigue, pero sin separar voces.\n\x1fparams=" +
                                         json({{"motivo", motivo}}).dump());
    EXPECT_EQ(run.stats, nlohmann::ordered_json({{"error", motivo}}));

    // A failing pass is one warning; the turns stay.
    auto shared = std::make_shared<ScriptedDiarizer::Shared>();
    shared->failure = "roto";
    const auto failing = run_live(30, 5 * 16000, 2, voz_test::scripted_loader(shared));
    EXPECT_EQ(voz_test::count_of(failing.lines, "aviso", "[VOZ_DIARIZATION_FAILED]"), 2u);
    EXPECT_EQ(failing.stats["actualizaciones"], 1);
}

}  // namespace
}  // namespace savrun::voz
