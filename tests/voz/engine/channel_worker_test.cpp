// The channel worker's timeline on a clock moved by hand: padding, the
// silence watch, the arrival-rate check and the levels.
#include <cmath>

#include <gtest/gtest.h>

#include "platform/speech_runtime.h"
#include "support/temp_dir.h"
#include "voz/engine/channel_worker.h"
#include "voz/engine/voz_live.h"
#include "voz/voz_audio.h"

namespace savrun::voz {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;
using voz_test::EventLog;

// Steps a ChannelTimeline through hand-picked instants, feeding it chunks, null wakes or a raw
// block, and judges it by its position, the shared audio and the JSON lines it logs. A test calls
// finish() on the timeline, destroys it, and then reads the log, so the lines it compares are the
// complete run. The last test runs channel_worker itself with a detector that failed to load. The
// fixture supplies the model folder, the log, the start instant and the kept queue receivers.
class Timeline : public ::testing::Test {
protected:
    void SetUp() override {
        std::string reason;
        // FAIL() in SetUp is a fatal failure, so GoogleTest does not go on to run the test body
        // without a speech runtime.
        if (platform::speech_runtime(reason) == nullptr) FAIL() << "speech runtime: " << reason;
        fs::copy_file(voz_test::silero_v5_model(), dir_ / "silero_vad.onnx");
    }
    std::unique_ptr<ChannelTimeline> timeline(Canal canal, std::shared_ptr<LiveAudio> audio = nullptr) {
        auto vad = load_vad(dir_.path());
        EXPECT_TRUE(vad);
        auto [segments, receiver] = make_queue<SpeechSegment>();
        // The receiving end is kept by the fixture, so the queue still has a receiver for as long
        // as the timeline may send segments.
        segments_.emplace_back(std::move(receiver));
        return std::make_unique<ChannelTimeline>(canal, start_, start_, std::move(*vad), std::nullopt,
                                                 std::move(audio), std::move(segments), log_.writer);
    }

    testing::TempDir dir_;
    EventLog log_;
    // Wakes are given as offsets from this instant, so a test covers seconds of timeline without
    // waiting for them.
    const Clock::Instant start_ = Clock::Instant{} + 1h;
    std::vector<QueueReceiver<SpeechSegment>> segments_;
};

std::vector<json> with_code(const std::vector<json>& lines, const std::string& code) {
    std::vector<json> out;
    // Lines without a text, such as the levels, read as an empty string and drop out here.
    for (const auto& line : lines)
        if (line.value("texto", "").starts_with("[" + code + "]")) out.push_back(line);
    return out;
}

TEST_F(Timeline, AChannelWithoutChunksIsPaddedToTheClockWithLevelsOfZero) {
    auto audio = std::make_shared<LiveAudio>();
    auto ellos = timeline(Canal::ellos, audio);
    for (auto at = 250ms; at <= 3s; at += 250ms) {
        ellos->wake(nullptr, start_ + at);
        // The sample count the clock asks for at 16 kHz: 250 ms gives 4000, 3 s gives 48000.
        const auto target = static_cast<std::uint64_t>(std::chrono::duration<double>(at).count() * 16000);
        // The subtraction is unsigned, so a timeline that ran ahead of the clock would wrap to a
        // huge number and fail too. A lag of up to 8000 samples, half a second, is accepted.
        EXPECT_LE(target - ellos->position(), 8000u) << at.count();
    }
    EXPECT_EQ(ellos->position(), 3u * 16000);
    EXPECT_EQ(audio->with_lock([](const LiveSamples& samples) { return samples.size(); }), ellos->position());
    ellos->finish();
    ellos.reset();
    const auto lines = log_.finish();
    // A level takes what its buffer holds once it reaches 1600: 1600 to 3199
    // samples.
    EXPECT_EQ(lines.size(), 28u);
    // Comparing whole lines also proves that three seconds of padding logged nothing except
    // levels.
    for (const auto& line : lines) EXPECT_EQ(line, json({{"evento", "nivel"}, {"canal", "ellos"}, {"valor", 0.0}}));
}

TEST_F(Timeline, TheSilenceWarningComesOnceAfterTenSecondsForEllosOnly) {
    struct Case {
        const char* name;
        Canal canal;
        bool sound_at_two;
        std::size_t warnings;
    };
    for (const Case c : {Case{"ellos, only zeros", Canal::ellos, false, 1}, Case{"ellos, sound at 2 s", Canal::ellos, true, 0},
                         Case{"yo, only zeros", Canal::yo, false, 0}}) {
        // Each case has its own log, so one case's warnings cannot be counted in the next.
        EventLog log;
        auto vad = load_vad(dir_.path());
        ASSERT_TRUE(vad);
        auto [segments, receiver] = make_queue<SpeechSegment>();
        auto worker_at = std::make_unique<ChannelTimeline>(c.canal, start_, start_, std::move(*vad), std::nullopt,
                                                           nullptr, std::move(segments), log.writer);
        auto& worker = *worker_at;
        // The log is read back on its own thread, so whether a warning was
        // written by a given wake-up is asked with a wait, not a glance.
        const auto warned = [](const std::vector<json>& lines) {
            return !with_code(lines, "VOZ_NO_SYSTEM_AUDIO").empty();
        };
        // Sixty wakes of 250 ms make 15 s, which leaves 19 wakes after the 41st in which a
        // repeated warning would show up in the final count.
        for (int tick = 1; tick <= 60; ++tick) {
            const auto now = start_ + tick * 250ms;
            AudioChunk chunk{std::vector<float>(4000, 0.0f), 16000};
            // Tick 8 is the 2 s mark. One non-zero sample among 4000 zeros is enough to call off
            // the warning.
            if (c.sound_at_two && tick == 8) chunk.samples[100] = 0.5f;
            // Chunks of 250 ms come on even ticks only, so half of the time is delivered and the
            // other wakes carry nothing.
            worker.wake(tick % 2 == 0 ? &chunk : nullptr, now);
            // The first wake-up after 10 s is the 41st.
            if (tick == 40) EXPECT_FALSE(log.wait_until(warned, 300ms)) << c.name << ": warned before 10 s";
            // Tick 40 is exactly 10 s and must still be quiet; tick 41 is 10.25 s.
            if (tick == 41 && c.warnings) EXPECT_TRUE(log.wait_until(warned, 10s)) << c.name;
        }
        worker.finish();
        worker_at.reset();
        const auto warnings = with_code(log.finish(), "VOZ_NO_SYSTEM_AUDIO");
        EXPECT_EQ(warnings.size(), c.warnings) << c.name;
        if (c.warnings) EXPECT_EQ(warnings[0]["evento"], "aviso");
    }
}

TEST_F(Timeline, TheArrivalRateIsCheckedAgainstTheDeclaredOne) {
    struct Case {
        std::uint32_t declared;
        std::uint32_t delivered;
        // Empty when the declared rate is to be kept and no warning is expected.
        std::optional<std::uint32_t> corrected;
    };
    // Delivered over declared is about 1.38 for the first case and 0.625 for the fourth, and both
    // are corrected. Ratios of about 0.92 and 0.96 are left alone.
    for (const Case c : {Case{32000, 44100, 44100}, Case{48000, 44100, std::nullopt}, Case{48000, 46000, std::nullopt},
                         Case{48000, 30000, 32000}, Case{16000, 16000, std::nullopt}}) {
        EventLog log;
        auto vad = load_vad(dir_.path());
        ASSERT_TRUE(vad);
        auto [segments, receiver] = make_queue<SpeechSegment>();
        auto worker_at = std::make_unique<ChannelTimeline>(Canal::yo, start_, start_, std::move(*vad), std::nullopt,
                                                           nullptr, std::move(segments), log.writer);
        auto& worker = *worker_at;
        // Chunks every 10 ms for 4 s at the delivered rate.
        for (int tick = 1; tick <= 400; ++tick) {
            // The delivered rates are multiples of 100, so the division is exact: 44100 gives 441
            // samples for each 10 ms.
            AudioChunk chunk{std::vector<float>(c.delivered / 100, 0.0f), c.declared};
            worker.wake(&chunk, start_ + tick * 10ms);
        }
        worker.finish();
        worker_at.reset();
        const auto warnings = with_code(log.finish(), "VOZ_RATE_CORRECTED");
        if (!c.corrected) {
            EXPECT_TRUE(warnings.empty()) << c.declared << " " << c.delivered;
            continue;
        }
        ASSERT_EQ(warnings.size(), 1u) << c.declared << " " << c.delivered;
        const auto real = std::to_string(*c.corrected);
        const auto declared = std::to_string(c.declared);
        // The readable sentence is followed by a 0x1f separator and the parameters as JSON, where
        // both rates are strings and not numbers.
        EXPECT_EQ(warnings[0]["texto"], "[VOZ_RATE_CORRECTED] El audio llega a " + real +
                                            " Hz aunque el dispositivo dice " + declared + " Hz; se corrigió\n\x1fparams=" +
                                            json({{"declarada", declared}, {"real", real}}).dump());
    }
    // 23025 lies 975 from both 22050 and 24000.
    EXPECT_EQ(nearest_standard_rate(23025), 22050u);  // a tie goes to the lower rate
    EXPECT_EQ(nearest_standard_rate(30000), 32000u);
}

TEST_F(Timeline, ABlockOf5000SamplesGivesThreeLevelsAndKeeps200) {
    auto yo = timeline(Canal::yo);
    std::vector<float> block(5000, 0.1f);
    yo->process_timeline_block(block);
    // 5000 - 3 × 1600 = 200. One long block is cut into several levels of 1600, and the rest waits
    // in the buffer.
    EXPECT_EQ(yo->level_buffered(), 200u);
    EXPECT_EQ(yo->position(), 5000u);
    yo->finish();
    yo.reset();
    const auto lines = log_.finish();
    // Still three after finish(): the 200 samples left over do not become a fourth level.
    ASSERT_EQ(lines.size(), 3u);
    for (const auto& line : lines) EXPECT_FLOAT_EQ(line["valor"].get<float>(), 0.4f);
}

TEST_F(Timeline, AWorkerWhoseDetectorDoesNotLoadWarnsAndLetsItsQueueGo) {
    auto [chunks, receiver] = make_queue<AudioChunk>();
    auto [segments, segment_queue] = make_queue<SpeechSegment>();
    const auto wav = dir_ / "yo.wav";
    auto recorder = WavRecorder::create(wav);
    ASSERT_TRUE(recorder);
    ChannelSetup setup{Canal::yo,
                       std::move(receiver),
                       std::move(segments),
                       std::move(*recorder),
                       start_,
                       nullptr,
                       log_.writer,
                       std::make_shared<ManualClock>(start_),
                       std::unexpected(base::AppError("VOZ_VAD_LOAD_FAILED", "No se pudo cargar el detector de voz"))};
    // Runs on the test's own thread, so the test also needs the worker to return by itself when it
    // has no detector.
    channel_worker(std::move(setup));
    // The receiver was moved into the setup and went away with the worker, so the sender learns
    // that nobody is listening.
    EXPECT_FALSE(chunks.send(AudioChunk{{0.5f}, 16000}));
    const auto bytes = voz_test::file_bytes(wav);
    // The recording is closed as a bare 44-byte WAV header whose data length, at byte 40, is zero.
    ASSERT_EQ(bytes.size(), 44u);
    EXPECT_EQ(voz_test::u32_at(bytes, 40), 0u);
    EXPECT_EQ(log_.finish(), std::vector<json>{json::parse(
                                 R"({"evento":"aviso","texto":"[VOZ_VAD_LOAD_FAILED] No se pudo cargar el detector de voz"})")});
}

}  // namespace
}  // namespace savrun::voz
