// The voice engine's overhead over the speech runtime it drives:
//   bench_voz_recognition recognition <models folder> <16 kHz s16 WAV> <rounds>
//   bench_voz_recognition resample <rounds>
//   bench_voz_recognition floor <models folder> < 16 kHz mono f32le
// The first runs the engine's path (detector, segments, decode, JSON, words,
// phrases) and the runtime's own calls on the same audio and model, in turn;
// the second resamples 48 kHz to 16 kHz through the engine's Resampler and
// through the runtime's resampler called directly. Medians and their ratio.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <fcntl.h>

#include "platform/speech_runtime.h"
#include "platform/unique_fd.h"
#include "voz/engine/audio_tools.h"
#include "voz/engine/recognition.h"
#include "voz_bench_audio.h"

using namespace savrun;
using Clock = std::chrono::steady_clock;

namespace {

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// The load average over one, five and fifteen minutes, beside each figure.
std::string load_text() {
    double load[3] = {0, 0, 0};
    ::getloadavg(load, 3);
    char text[64];
    std::snprintf(text, sizeof text, "%.1f %.1f %.1f", load[0], load[1], load[2]);
    return text;
}

template <typename Work>
double seconds(Work work) {
    const auto start = Clock::now();
    work();
    return std::chrono::duration<double>(Clock::now() - start).count();
}

std::size_t engine_path(const std::filesystem::path& models, const voz::Recognizer& recognizer,
                        const std::vector<float>& audio) {
    auto vad = voz::load_vad(models);
    if (!vad) std::exit(2);
    std::vector<voz::VadSegment> segments;
    for (std::size_t at = 0; at < audio.size(); at += 1600) {
        auto more = vad->accept(std::span(audio).subspan(at, std::min<std::size_t>(1600, audio.size() - at)));
        segments.insert(segments.end(), more.begin(), more.end());
    }
    auto rest = vad->finish();
    segments.insert(segments.end(), rest.begin(), rest.end());
    voz::SessionState state;
    voz::EventWriter events(platform::UniqueFd(::open("/dev/null", O_WRONLY | O_CLOEXEC)));
    voz::recognize_segments(recognizer, segments, state, events);
    return state.frases.size();
}

// The runtime's own calls: the detector fed in 512-sample windows (as
// `next_window` fills them; false at the end, with the last one padded
// with silence), each segment decoded and its JSON read.
template <class NextWindow>
std::size_t bare_stream(const platform::sherpa::Runtime& rt, const platform::sherpa::OfflineRecognizer* recognizer,
                        const std::string& vad_model, NextWindow&& next_window) {
    platform::sherpa::VadModelConfig config{};
    config.silero_vad = {vad_model.c_str(), 0.5f, 0.4f, 0.25f, 512, 20.0f};
    config.sample_rate = 16000;
    config.num_threads = 1;
    const auto* vad = rt.CreateVoiceActivityDetector(&config, 60.0f);
    std::size_t texts = 0;
    auto drain = [&] {
        while (rt.VoiceActivityDetectorEmpty(vad) == 0) {
            const auto* segment = rt.VoiceActivityDetectorFront(vad);
            const auto* stream = rt.CreateOfflineStream(recognizer);
            rt.AcceptWaveformOffline(stream, 16000, segment->samples, segment->n);
            rt.DecodeOfflineStream(recognizer, stream);
            const char* json = rt.GetOfflineStreamResultAsJson(stream);
            texts += json != nullptr && std::strlen(json) > 0;
            rt.DestroyOfflineStreamResultJson(json);
            rt.DestroyOfflineStream(stream);
            rt.VoiceActivityDetectorPop(vad);
            rt.DestroySpeechSegment(segment);
        }
    };
    std::vector<float> window(512, 0.0f);
    for (bool more = true; more;) {
        more = next_window(window);
        rt.VoiceActivityDetectorAcceptWaveform(vad, window.data(), 512);
        drain();
    }
    rt.VoiceActivityDetectorFlush(vad);
    drain();
    rt.DestroyVoiceActivityDetector(vad);
    return texts;
}

std::size_t bare_path(const platform::sherpa::Runtime& rt, const platform::sherpa::OfflineRecognizer* recognizer,
                      const std::string& vad_model, const std::vector<float>& audio) {
    std::size_t at = 0;
    return bare_stream(rt, recognizer, vad_model, [&](std::vector<float>& window) {
        const std::size_t piece = std::min<std::size_t>(512, audio.size() - at);
        std::fill(std::copy_n(audio.begin() + static_cast<std::ptrdiff_t>(at), piece, window.begin()), window.end(),
                  0.0f);
        at += piece;
        return piece == 512;
    });
}

// The bare side's own recognizer, configured as the engine's.
const platform::sherpa::OfflineRecognizer* bare_recognizer(const platform::sherpa::Runtime& rt,
                                                           const std::filesystem::path& models, int threads) {
    const auto folder = models / "parakeet-v3";
    const std::string enc = (folder / "encoder.int8.onnx").string(), dec = (folder / "decoder.int8.onnx").string(),
                      join = (folder / "joiner.int8.onnx").string(), tok = (folder / "tokens.txt").string();
    platform::sherpa::OfflineRecognizerConfig config{};
    config.feat_config = {16000, 80};
    config.model_config.transducer = {enc.c_str(), dec.c_str(), join.c_str()};
    config.model_config.tokens = tok.c_str();
    config.model_config.num_threads = threads;
    config.model_config.model_type = "nemo_transducer";
    config.max_active_paths = 4;
    config.lm_config.scale = 1.0f;
    return rt.CreateOfflineRecognizer(&config);
}

// The import's floor: 16 kHz mono f32le on standard input (ffmpeg's
// output) through the runtime's detector and a recognizer of 4 threads, as
// it arrives, nothing of it kept.
int floor_from_stdin(const std::filesystem::path& models) {
    std::string reason;
    const auto* rt = platform::speech_runtime(reason);
    if (rt == nullptr) {
        std::fprintf(stderr, "no runtime: %s\n", reason.c_str());
        return 2;
    }
    const auto* recognizer = bare_recognizer(*rt, models, 4);
    if (recognizer == nullptr) return 2;
    std::size_t samples = 0;
    const auto texts = bare_stream(*rt, recognizer, (models / "silero_vad.onnx").string(), [&](std::vector<float>& window) {
        const std::size_t got = std::fread(window.data(), sizeof(float), window.size(), stdin);
        std::fill(window.begin() + static_cast<std::ptrdiff_t>(got), window.end(), 0.0f);
        samples += got;
        return got == window.size();
    });
    rt->DestroyOfflineRecognizer(recognizer);
    std::printf("floor: %.1f s of audio, %zu answers\n", static_cast<double>(samples) / 16000.0, texts);
    return 0;
}

int recognition(const std::filesystem::path& models, const char* wav, int rounds) {
    const auto audio = savrun::bench::wav(wav);
    auto recognizer = voz::load_recognizer(models, 4);
    std::string reason;
    const auto* rt = platform::speech_runtime(reason);
    if (!recognizer || rt == nullptr) {
        std::fprintf(stderr, "no recognizer: %s\n", reason.c_str());
        return 2;
    }
    const auto* bare = bare_recognizer(*rt, models, 4);
    const std::string vad_model = (models / "silero_vad.onnx").string();

    std::vector<double> engine, runtime;
    std::size_t phrases = 0, texts = 0;
    for (int round = 0; round < rounds; ++round) {
        // Which goes first alternates.
        if (round % 2 == 1) runtime.push_back(seconds([&] { texts = bare_path(*rt, bare, vad_model, audio); }));
        engine.push_back(seconds([&] { phrases = engine_path(models, **recognizer, audio); }));
        if (round % 2 == 0) runtime.push_back(seconds([&] { texts = bare_path(*rt, bare, vad_model, audio); }));
    }
    rt->DestroyOfflineRecognizer(bare);
    const double length = static_cast<double>(audio.size()) / 16000.0;
    std::printf("audio %.1f s; engine %.3f s (RTF %.4f, %zu phrases); runtime alone %.3f s (RTF %.4f, %zu answers); "
                "ratio %.3f (load %s)\n",
                length, median(engine), median(engine) / length, phrases, median(runtime), median(runtime) / length,
                texts, median(engine) / median(runtime), load_text().c_str());
    return 0;
}

int resample(int rounds) {
    std::vector<float> audio(48000 * 60);
    for (std::size_t i = 0; i < audio.size(); ++i)
        audio[i] = 0.5f * static_cast<float>(std::sin(2 * M_PI * 440.0 * static_cast<double>(i) / 48000.0));
    std::string reason;
    const auto* rt = platform::speech_runtime(reason);
    if (rt == nullptr) return 2;
    constexpr std::size_t kBlock = 480;  // 10 ms, as the capture delivers
    std::vector<double> engine, runtime;
    const auto engine_round = [&] {
        engine.push_back(seconds([&] {
            auto resampler = voz::make_resampler(48000);
            std::size_t out = 0;
            for (std::size_t at = 0; at < audio.size(); at += kBlock)
                out += (*resampler)->resample(std::span(audio).subspan(at, kBlock), false).size();
            if (out == 0) std::exit(3);
        }));
    };
    const auto runtime_round = [&] {
        runtime.push_back(seconds([&] {
            const auto* r = rt->CreateLinearResampler(48000, 16000, 7920.0f, 6);
            std::size_t out = 0;
            for (std::size_t at = 0; at < audio.size(); at += kBlock) {
                const auto* piece = rt->LinearResamplerResample(r, audio.data() + at, kBlock, 0);
                out += static_cast<std::size_t>(piece->n);
                rt->LinearResamplerResampleFree(piece);
            }
            rt->DestroyLinearResampler(r);
            if (out == 0) std::exit(3);
        }));
    };
    for (int round = 0; round < rounds; ++round) {
        // Which goes first alternates.
        if (round % 2 == 1) runtime_round();
        engine_round();
        if (round % 2 == 0) runtime_round();
    }
    const double n = static_cast<double>(audio.size());
    std::printf("48 kHz to 16 kHz, 60 s in 10 ms blocks: engine %.1f M samples/s; runtime alone %.1f M samples/s; "
                "ratio of times %.3f (load %s)\n",
                n / median(engine) / 1e6, n / median(runtime) / 1e6, median(engine) / median(runtime),
                load_text().c_str());
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 5 && std::string(argv[1]) == "recognition") return recognition(argv[2], argv[3], std::atoi(argv[4]));
    if (argc == 3 && std::string(argv[1]) == "resample") return resample(std::atoi(argv[2]));
    if (argc == 3 && std::string(argv[1]) == "floor") return floor_from_stdin(argv[2]);
    std::fprintf(stderr, "usage: %s recognition MODELS WAV ROUNDS | resample ROUNDS | floor MODELS < f32le\n", argv[0]);
    return 2;
}
