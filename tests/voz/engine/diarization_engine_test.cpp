// Whole passes of the speaker-separation engine with the small networks:
// short audio answers nothing, hostile audio answers sound turns, and the
// two-voice recording gives ordered turns inside the audio.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>

#include "voz/engine/audio_tools.h"
#include "voz/engine/diarization/diarization.h"
#include "voz/engine/diarization/diarization_fixtures.h"
#include "voz/engine/diarizer.h"
#include "voz/engine/separation.h"

namespace savrun::voz::diarization {
namespace {

namespace fs = std::filesystem;

class DiarizationEngine : public ::testing::Test {
protected:
    void SetUp() override {
        voz_test::plant_small_models(dir_ / "hablantes");
        EngineSettings settings;
        settings.file_limit = [](std::string_view) { return std::uint64_t{1} << 22; };
        settings.threads = 2;
        auto engine = Engine::load(dir_ / "hablantes", settings);
        ASSERT_TRUE(engine) << engine.error().into_string();
        engine_.emplace(std::move(*engine));
    }

    static void expect_sound(const std::vector<Turn>& turns, std::size_t samples, const std::string& what) {
        const double duration = static_cast<double>(samples) / 16000.0;
        for (std::size_t i = 0; i < turns.size(); ++i) {
            EXPECT_GE(turns[i].start, 0.0) << what;
            EXPECT_LT(turns[i].start, turns[i].end) << what;
            EXPECT_LE(turns[i].end, duration) << what;
            EXPECT_FALSE(turns[i].label.empty()) << what;
            if (i > 0) {
                const auto& prev = turns[i - 1];
                EXPECT_TRUE(prev.start < turns[i].start ||
                            (prev.start == turns[i].start && prev.label <= turns[i].label))
                    << what << " turn " << i;
            }
        }
    }

    testing::TempDir dir_;
    std::optional<Engine> engine_;
};

TEST_F(DiarizationEngine, FewerThanThreeSecondsAnswerNothing) {
    std::vector<float> short_audio(kMinimumSamples - 1, 0.5f);
    auto turns = engine_->diarize(short_audio);
    ASSERT_TRUE(turns);
    EXPECT_TRUE(turns->empty());
}

TEST_F(DiarizationEngine, HostileAudioGivesSoundTurns) {
    std::mt19937 random(83);
    std::uniform_real_distribution<float> full_scale(-1.0f, 1.0f);
    auto noise = [&](std::size_t n) {
        std::vector<float> v(n);
        for (auto& x : v) x = full_scale(random);
        return v;
    };
    auto broken = noise(64'000);
    for (std::size_t i = 0; i < broken.size(); i += 7)
        broken[i] = i % 2 ? std::numeric_limits<float>::quiet_NaN() : std::numeric_limits<float>::infinity();
    const std::pair<const char*, std::vector<float>> cases[] = {
        {"zeros", std::vector<float>(80'000, 0.0f)},
        {"full-scale noise", noise(80'000)},
        {"NaN and infinity", broken},
        {"exactly three seconds", noise(kMinimumSamples)},
        {"one sample over a window", noise(160'001)},
        {"one sample over a step past the window", noise(176'001)},
    };
    for (const auto& [what, samples] : cases) {
        auto turns = engine_->diarize(samples);
        ASSERT_TRUE(turns) << what;
        expect_sound(*turns, samples.size(), what);
    }
}

TEST_F(DiarizationEngine, TwoVoicesGiveOrderedTurnsInsideTheAudio) {
    const auto first = dir_ / "a.wav", second = dir_ / "b.wav", joined = dir_ / "junta.wav";
    const std::string make = "espeak-ng -v es -w '" + first.string() + "' 'Buenos días, empecemos la revisión' && " +
                             "espeak-ng -v en-us+f3 -w '" + second.string() +
                             "' 'The delivery moves to Friday afternoon' && " + "sox '" + first.string() + "' '" +
                             second.string() + "' '" + first.string() + "' -r 16000 -c 1 -b 16 '" +
                             joined.string() + "' pad 0.5 0.5";
    ASSERT_EQ(std::system(make.c_str()), 0) << "espeak-ng and sox make the recording";
    auto samples = voz_test::wav_samples(joined);
    ASSERT_GT(samples.size(), kMinimumSamples);
    auto turns = engine_->diarize(samples);
    ASSERT_TRUE(turns);
    expect_sound(*turns, samples.size(), "two voices");
    // The same audio gives the same answer with one thread.
    EngineSettings one;
    one.file_limit = [](std::string_view) { return std::uint64_t{1} << 22; };
    one.threads = 1;
    auto single = Engine::load(dir_ / "hablantes", one);
    ASSERT_TRUE(single);
    auto again = single->diarize(samples);
    ASSERT_TRUE(again);
    ASSERT_EQ(again->size(), turns->size());
    for (std::size_t i = 0; i < turns->size(); ++i) {
        EXPECT_EQ((*again)[i].start, (*turns)[i].start);
        EXPECT_EQ((*again)[i].label, (*turns)[i].label);
    }
}

// Audio read a window at a time answers what the same samples give as one
// array, to the byte: the import hands its 16-bit recording this way.
TEST_F(DiarizationEngine, AudioReadAWindowAtATimeGivesTheTurnsOfTheWholeArray) {
    std::mt19937 random(5);
    std::normal_distribution<float> voice(0.0f, 0.2f);
    HeldAudio held;
    std::vector<float> burst(16'000);
    for (int second = 0; second < 23; ++second) {
        for (auto& x : burst) x = second % 4 == 3 ? 0.0f : voice(random) * (second % 2 ? 1.0f : 0.3f);
        held.append(burst);
    }
    std::vector<float> whole(held.size());
    held.read(0, whole);
    auto from_array = engine_->diarize(whole);
    auto from_source = engine_->diarize(held.source());
    ASSERT_TRUE(from_array && from_source);
    EXPECT_FALSE(from_array->empty()) << "the bursts give turns";
    ASSERT_EQ(from_source->size(), from_array->size());
    for (std::size_t i = 0; i < from_array->size(); ++i) {
        EXPECT_EQ((*from_source)[i].label, (*from_array)[i].label) << i;
        EXPECT_EQ((*from_source)[i].start, (*from_array)[i].start) << i;
        EXPECT_EQ((*from_source)[i].end, (*from_array)[i].end) << i;
    }
}

// A live recording's passes: each next pass starts a whole number of steps
// later and reaches further, and takes the windows it shares with the last
// one from the memory. Its turns are those of a pass from scratch over the
// same samples, to the byte; the previous pass's last window, padded with
// silence, is computed again.
TEST_F(DiarizationEngine, APassThatReusesTheLastOneGivesTheTurnsOfAPassFromScratch) {
    const auto first = dir_ / "a.wav", second = dir_ / "b.wav", joined = dir_ / "junta.wav";
    const std::string make = "espeak-ng -v es -w '" + first.string() + "' 'Buenos días, empecemos la revisión' && " +
                             "espeak-ng -v en-us+f3 -w '" + second.string() +
                             "' 'The delivery moves to Friday afternoon' && " + "sox '" + first.string() + "' '" +
                             second.string() + "' -r 16000 -c 1 -b 16 '" + joined.string() +
                             "' pad 0.3 0.6 repeat 12 trim 0 42";
    ASSERT_EQ(std::system(make.c_str()), 0) << "espeak-ng and sox make the recording";
    const auto recording = voz_test::wav_samples(joined);
    ASSERT_GE(recording.size(), 42u * 16000 - 16);
    auto same = [](const std::vector<Turn>& a, const std::vector<Turn>& b) {
        if (a.size() != b.size()) return false;
        for (std::size_t i = 0; i < a.size(); ++i)
            if (std::memcmp(&a[i].start, &b[i].start, sizeof(double)) != 0 ||
                std::memcmp(&a[i].end, &b[i].end, sizeof(double)) != 0 || a[i].label != b[i].label)
                return false;
        return true;
    };
    struct Pass {
        std::size_t first, end;
        std::size_t reused;  // windows taken from the memory
    };
    // 0–30.5 s: 21 whole windows and one padded; 5–38.5 s: 16 of them
    // again; 8–41.9 s: all but the last few of the previous pass's.
    const Pass passes[] = {{0, 488'000, 0}, {80'000, 616'000, 16}, {128'000, 670'400, 21}};
    WindowMemory memory;
    std::size_t turns_seen = 0;
    for (const auto& pass : passes) {
        std::span<const float> samples(recording.data() + pass.first, pass.end - pass.first);
        auto reused = engine_->diarize(samples, memory, pass.first);
        auto fresh = engine_->diarize(samples);
        ASSERT_TRUE(reused && fresh);
        EXPECT_TRUE(same(*reused, *fresh)) << "pass from " << pass.first;
        EXPECT_EQ(memory.reused(), pass.reused) << "pass from " << pass.first;
        turns_seen += fresh->size();
    }
    EXPECT_GT(turns_seen, 0u) << "the recording has speech";
    // A memory of another place on the timeline gives nothing to reuse.
    std::span<const float> shifted(recording.data() + 8'000, 480'000);
    auto off_grid = engine_->diarize(shifted, memory, 8'000);
    auto fresh = engine_->diarize(shifted);
    ASSERT_TRUE(off_grid && fresh);
    EXPECT_TRUE(same(*off_grid, *fresh));
    EXPECT_EQ(memory.reused(), 0u);
}

}  // namespace
}  // namespace savrun::voz::diarization

namespace savrun::voz {
namespace {

// The separation logic reaches the engine only through its interface: a
// models folder without the speaker files fails the load with its code and
// the file named, and a loaded engine answers through the interface.
TEST(DiarizationInterface, LoadsTheLocalEngineOrNamesTheMissingFile) {
    testing::TempDir dir;
    auto missing = load_diarizer(dir.path());
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().code(), "VOZ_DIARIZATION_LOAD_FAILED");
    const auto& why = missing.error().message();
    EXPECT_TRUE(why.starts_with("No se pudo cargar la separación de voces: ")) << why;
    EXPECT_TRUE(why.find(".npy") != std::string::npos || why.find(".safetensors") != std::string::npos) << why;

    voz_test::plant_small_models(dir / "hablantes");
    auto engine = load_diarizer(dir.path());
    ASSERT_TRUE(engine) << engine.error().into_string();
    std::vector<float> silence(16'000, 0.0f);
    auto turns = (*engine)->diarize(silence);
    ASSERT_TRUE(turns) << turns.error();
    EXPECT_TRUE(turns->empty());
}

}  // namespace
}  // namespace savrun::voz
