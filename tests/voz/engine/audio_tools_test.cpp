#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <limits>

#include <gtest/gtest.h>

#include "support/error_text.h"
#include "support/temp_dir.h"
#include "core/pinned_dir.h"
#include "platform/pinned_fs.h"
#include "voz/engine/audio_tools.h"
#include "voz/voz_audio.h"

namespace savrun::voz {
namespace {

using platform::SampleFormat;
using voz_test::file_bytes;
using voz_test::i16_at;
using voz_test::param_of;
using voz_test::u32_at;

TEST(Downmix, TakesTheMeanOfEachFrameAndDropsAPartialOne) {
    const std::vector<float> stereo = {0.2f, 0.4f, 1.0f};
    const auto mono = downmix_to_mono(stereo, 2);
    ASSERT_EQ(mono.size(), 1u);
    EXPECT_FLOAT_EQ(mono[0], 0.3f);
    EXPECT_TRUE(downmix_to_mono(std::vector<float>{0.5f}, 2).empty());
    EXPECT_EQ(downmix_to_mono(stereo, 1), stereo);
    EXPECT_EQ(downmix_to_mono(stereo, 0), stereo);
    EXPECT_EQ(downmix_to_mono(std::vector<float>(64, 0.25f), 32), std::vector<float>(2, 0.25f));
}

template <typename T>
std::vector<std::byte> raw(std::initializer_list<T> values) {
    std::vector<std::byte> out(values.size() * sizeof(T));
    std::memcpy(out.data(), std::data(values), out.size());
    return out;
}

TEST(SampleConversion, FollowsEachFormatsScale) {
    struct Case {
        SampleFormat format;
        std::vector<std::byte> bytes;
        std::vector<float> expected;
    };
    const std::vector<Case> cases = {
        {SampleFormat::u16, raw<std::uint16_t>({32768, 0, 65535}), {0.0f, -1.0f, 32767.0f / 32768.0f}},
        {SampleFormat::i16, raw<std::int16_t>({-32768, 16384}), {-1.0f, 0.5f}},
        {SampleFormat::i32, raw<std::int32_t>({std::numeric_limits<std::int32_t>::min(), 1 << 30}), {-1.0f, 0.5f}},
        {SampleFormat::f32, raw<float>({0.25f, -2.0f}), {0.25f, -2.0f}},
        {SampleFormat::f64, raw<double>({0.125, -0.75}), {0.125f, -0.75f}},
    };
    for (const auto& c : cases) {
        std::vector<float> out = {9.0f, 9.0f, 9.0f, 9.0f, 9.0f};
        samples_to_float(c.bytes, c.format, out);
        EXPECT_EQ(out, c.expected) << platform::sample_format_name(c.format);
    }
    // A trailing partial sample is dropped; a buffer shorter than a sample
    // gives nothing.
    std::vector<float> out;
    auto odd = raw<std::int16_t>({16384, 0});
    odd.pop_back();
    samples_to_float(odd, SampleFormat::i16, out);
    EXPECT_EQ(out, std::vector<float>{0.5f});
    samples_to_float(std::span(odd).first(1), SampleFormat::i16, out);
    EXPECT_TRUE(out.empty());
}

TEST(SampleConversion, NamesTheFormatsItRefuses) {
    for (auto format : {SampleFormat::i24, SampleFormat::u8, SampleFormat::i8, SampleFormat::alaw}) {
        EXPECT_FALSE(sample_format_supported(format));
    }
    const auto error = sample_format_unsupported(platform::sample_format_name(SampleFormat::i24));
    EXPECT_EQ(voz_test::shown(error), "[VOZ_SAMPLE_FORMAT_UNSUPPORTED] Formato de audio no soportado: i24");
    EXPECT_EQ(param_of(error, "formato"), "i24");
}

TEST(WavSample, ClampsScalesAndTruncates) {
    EXPECT_EQ(wav_sample(1.0f), 32767);
    EXPECT_EQ(wav_sample(-1.0f), -32767);
    EXPECT_EQ(wav_sample(0.5f), 16383);
    EXPECT_EQ(wav_sample(2.0f), 32767);
    EXPECT_EQ(wav_sample(std::numeric_limits<float>::quiet_NaN()), 0);
    EXPECT_EQ(wav_sample(-std::numeric_limits<float>::infinity()), -32767);
}

TEST(HeldAudio, KeepsSixteenBitSamplesExactlyAndTheRestToTheNearestStep) {
    const std::pair<float, float> cases[] = {
        {0.0f, 0.0f},
        {-12345.0f / 32768.0f, -12345.0f / 32768.0f},    // a 16-bit source comes back exactly
        {-1.0f, -1.0f},
        {0.3f, std::nearbyint(0.3f * 32768.0f) / 32768.0f},
        {1.0f, 32767.0f / 32768.0f},                      // clamped to the largest step
        {-7.5f, -1.0f},
        {std::numeric_limits<float>::quiet_NaN(), 0.0f},
        {std::numeric_limits<float>::infinity(), 32767.0f / 32768.0f},
    };
    HeldAudio held;
    for (const auto& [given, kept] : cases) held.append(std::span<const float>(&given, 1));
    ASSERT_EQ(held.size(), std::size(cases));
    for (std::size_t i = 0; i < std::size(cases); ++i) EXPECT_EQ(held[i], cases[i].second) << i;
}

// In memory, and with its full blocks on disk in an unnamed file of a
// folder (whose memory then holds only the block being filled), it gives
// back the same samples across blocks, whatever pieces they came in.
TEST(HeldAudio, ReadsAcrossBlocksWhatWasAppendedInAnyPieces) {
    std::vector<float> ramp(HeldAudio::kBlock * 2 + 777);
    for (std::size_t i = 0; i < ramp.size(); ++i) ramp[i] = static_cast<float>(static_cast<int>(i % 65536) - 32768) / 32768.0f;
    testing::TempDir dir;
    auto folder = core::open_dir_no_links(dir.path().string());
    ASSERT_TRUE(folder);
    auto spill = platform::open_unnamed_file_in(*folder);
    ASSERT_TRUE(spill) << spill.error().message();
    std::pair<const char*, HeldAudio> kinds[] = {{"in memory", HeldAudio()}, {"on disk", HeldAudio(std::move(*spill))}};
    for (auto& [kind, held] : kinds) {
        for (std::size_t at = 0; at < ramp.size(); at += 100'003)
            held.append(std::span<const float>(ramp).subspan(at, std::min<std::size_t>(100'003, ramp.size() - at)));
        ASSERT_EQ(held.size(), ramp.size()) << kind;
        std::vector<float> out(HeldAudio::kBlock + 10);
        for (const std::size_t first : {std::size_t{0}, HeldAudio::kBlock - 5, ramp.size() - out.size()}) {
            held.source().read(first, out);
            for (std::size_t i = 0; i < out.size(); ++i) ASSERT_EQ(out[i], ramp[first + i]) << kind << " " << first + i;
        }
        EXPECT_EQ(held[ramp.size() - 1], ramp.back()) << kind;
        EXPECT_FALSE(held.read_failure()) << kind;
    }
    EXPECT_TRUE(std::filesystem::is_empty(dir.path())) << "the spilled blocks' file has no name";
}

// A file that cannot give its blocks back reads as silence and says why.
TEST(HeldAudio, BlocksTheDiskDoesNotGiveBackAreSilenceAndTheFailureIsKept) {
    testing::TempDir dir;
    auto folder = core::open_dir_no_links(dir.path().string());
    ASSERT_TRUE(folder);
    auto spill = platform::open_unnamed_file_in(*folder);
    ASSERT_TRUE(spill);
    const int fd = spill->get();
    HeldAudio held(std::move(*spill));
    const std::vector<float> loud(HeldAudio::kBlock + 3, 0.5f);
    held.append(loud);
    ASSERT_EQ(::ftruncate(fd, 10), 0);  // the first block's file cut short
    std::vector<float> out(7, 1.0f);
    held.read(HeldAudio::kBlock - 4, out);
    EXPECT_EQ(out, (std::vector<float>{0, 0, 0, 0, 0.5f, 0.5f, 0.5f}));
    ASSERT_TRUE(held.read_failure());
}

TEST(WavRecorder, FinalizedFileHasItsSizesAndSamples) {
    testing::TempDir dir;
    auto recorder = WavRecorder::create(dir / "yo.wav");
    ASSERT_TRUE(recorder) << recorder.error().into_string();
    std::vector<float> second(16000, 0.5f);
    for (int i = 0; i < 3; ++i) recorder->append(second);
    recorder->finalize();
    recorder->append(second);  // after finalize: nothing more
    const auto bytes = file_bytes(dir / "yo.wav");
    ASSERT_EQ(bytes.size(), 44u + 96000u);
    EXPECT_EQ(bytes.substr(0, 4), "RIFF");
    EXPECT_EQ(u32_at(bytes, 4), 96036u);
    EXPECT_EQ(bytes.substr(8, 8), "WAVEfmt ");
    EXPECT_EQ(u32_at(bytes, 24), 16000u);
    EXPECT_EQ(u32_at(bytes, 28), 32000u);
    EXPECT_EQ(bytes.substr(36, 4), "data");
    EXPECT_EQ(u32_at(bytes, 40), 96000u);
    EXPECT_EQ(i16_at(bytes, 44), 16383);
    EXPECT_EQ(bytes.substr(0, 40), WavRecorder::header(96000).substr(0, 40));
}

TEST(WavRecorder, DroppedWithoutFinalizeStillWritesItsSizes) {
    testing::TempDir dir;
    {
        auto recorder = WavRecorder::create(dir / "ellos.wav");
        ASSERT_TRUE(recorder);
        recorder->append(std::vector<float>(16000, -0.25f));
    }
    const auto bytes = file_bytes(dir / "ellos.wav");
    EXPECT_EQ(u32_at(bytes, 40), 32000u);
    EXPECT_EQ(u32_at(bytes, 4), 32036u);
    EXPECT_EQ(bytes.size(), 44u + 32000u);
}

TEST(WavRecorder, StopsAtTheLargestSizeItsHeaderCanTell) {
    testing::TempDir dir;
    auto recorder = WavRecorder::create(dir / "largo.wav");
    ASSERT_TRUE(recorder);
    recorder->pretend_written_for_test(WavRecorder::kMaxDataBytes - 4);
    recorder->append(std::vector<float>(5, 0.1f));
    EXPECT_EQ(recorder->data_bytes(), WavRecorder::kMaxDataBytes);
    recorder->finalize();
    const auto bytes = file_bytes(dir / "largo.wav");
    EXPECT_EQ(u32_at(bytes, 4), 4'294'967'294u);
    EXPECT_EQ(u32_at(bytes, 40), WavRecorder::kMaxDataBytes);
}

TEST(WavRecorder, CreateFailureNamesTheFullPath) {
    testing::TempDir dir;
    const auto path = dir / "no-existe" / "yo.wav";
    auto recorder = WavRecorder::create(path);
    ASSERT_FALSE(recorder);
    const auto text = recorder.error().into_string();
    EXPECT_TRUE(text.starts_with("[VOZ_WAV_CREATE_FAILED] No se pudo crear " + path.string() + ": ")) << text;
    EXPECT_EQ(param_of(recorder.error(), "ruta"), path.string());
    EXPECT_TRUE(param_of(recorder.error(), "motivo").has_value());
}

TEST(Resampling, RatesAndCutOffs) {
    auto same = make_resampler(16000);
    ASSERT_TRUE(same);
    EXPECT_EQ(*same, nullptr);
    for (std::uint32_t bad : {999u, 384001u, 0u}) {
        auto refused = make_resampler(bad);
        ASSERT_FALSE(refused) << bad;
        EXPECT_EQ(param_of(refused.error(), "frecuencia"), std::to_string(bad));
    }
    EXPECT_EQ(voz_test::shown(make_resampler(999).error()),
              "[VOZ_SAMPLE_RATE_INVALID] La frecuencia de muestreo de la grabación (999 Hz) no es válida");
    for (auto [rate, cutoff] : {std::pair{48000u, 7920.0f}, {8000u, 3960.0f}, {1000u, 495.0f}, {384000u, 7920.0f}}) {
        auto made = make_resampler(rate);
        ASSERT_TRUE(made) << rate << " " << made.error().into_string();
        EXPECT_FLOAT_EQ((*made)->cutoff_hz(), cutoff) << rate;
    }
}

TEST(Resampling, ThreeToOneKeepsATone) {
    auto made = make_resampler(48000);
    ASSERT_TRUE(made && *made);
    std::vector<float> tone(48000);
    for (std::size_t i = 0; i < tone.size(); ++i)
        tone[i] = 0.5f * static_cast<float>(std::sin(2 * M_PI * 440.0 * static_cast<double>(i) / 48000.0));
    std::vector<float> out;
    for (std::size_t at = 0; at < tone.size(); at += 480) {
        auto piece = (*made)->resample(std::span(tone).subspan(at, 480), at + 480 == tone.size());
        out.insert(out.end(), piece.begin(), piece.end());
    }
    EXPECT_NEAR(static_cast<double>(out.size()), 16000.0, 16.0);
    // Away from the edges each sample is the tone at its 16 kHz time.
    for (std::size_t i = 1000; i < 15000; i += 997)
        EXPECT_NEAR(out[i], 0.5 * std::sin(2 * M_PI * 440.0 * static_cast<double>(i) / 16000.0), 0.02) << i;
}

TEST(ImportPieces, ReasonAndNoAudio) {
    EXPECT_EQ(voz_test::shown(no_audio_error()), "[VOZ_NO_AUDIO] La grabación no tiene audio");
    auto error = with_decoder_reason(base::AppError("VOZ_DECODE_FAILED", "x").param("motivo", "viejo"), "nuevo");
    EXPECT_EQ(param_of(error, "motivo"), "nuevo");
    EXPECT_EQ(error.params().size(), 1u);
}

}  // namespace
}  // namespace savrun::voz
