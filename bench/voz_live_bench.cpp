// The live recording's cost:
//   bench_voz_live record <models folder> <meeting folder> <seconds>
//     records both channels from the sound server for that long (a
//     recognizer answering a fixed text, a diarization engine answering a
//     fixed turn, both WAV files kept) and prints the process's CPU seconds;
//   bench_voz_live detector <models folder> <rate> <output file>
//     the floor: the plainest program doing the engine's work on one
//     channel, the speech runtime's own resampler and Silero detector called
//     directly on raw mono float samples at <rate> read from standard input
//     (parec's) until it ends, the 16 kHz audio written to the file; prints
//     its CPU seconds;
//   bench_voz_live memory <models folder> <hours>
//     feeds both channel timelines that many hours of speech and pauses on a
//     clock moved by hand, with the recognition worker and a separation pass
//     every 30 s, and prints the resident size each hour beside the live
//     audio kept for the final pass.
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/speech_runtime.h"
#include "voz/engine/channel_worker.h"
#include "voz/engine/live_session.h"
#include "voz/engine/separation.h"

using namespace savrun;
using namespace savrun::voz;
using namespace std::chrono_literals;

namespace {

double cpu_seconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

long resident_kib() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
    return 0;
}

SegmentRecognizer fixed_text() {
    return [](std::span<const float> samples, double start) -> std::optional<RecognizedText> {
        const double end = start + static_cast<double>(samples.size()) / 16000.0;
        return RecognizedText{"hola a todos", {{" hola", start, (start + end) / 2}, {" a todos", (start + end) / 2, end}}};
    };
}

class OneTurn : public DiarizationEngine {
public:
    std::expected<std::vector<LabelTurn>, std::string> diarize(std::span<const float> samples) override {
        return std::vector<LabelTurn>{{"A", 0.0, static_cast<double>(samples.size()) / 16000.0}};
    }
};

std::expected<std::unique_ptr<DiarizationEngine>, std::string> one_turn(const std::filesystem::path&) {
    return std::make_unique<OneTurn>();
}

std::shared_ptr<EventWriter> null_events() {
    return std::make_shared<EventWriter>(platform::UniqueFd(::open("/dev/null", O_WRONLY | O_CLOEXEC)));
}

// Every thread of this process with its CPU seconds and context switches,
// read from /proc before the session's threads end: where the time goes.
std::string thread_costs() {
    std::string out;
    const double ticks = static_cast<double>(sysconf(_SC_CLK_TCK));
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream stat(task.path() / "stat");
        std::string line;
        std::getline(stat, line);
        const auto open = line.find('('), close = line.rfind(')');
        if (open == std::string::npos || close == std::string::npos) continue;
        std::istringstream rest(line.substr(close + 2));
        std::string field;
        double utime = 0, stime = 0;
        for (int i = 3; rest >> field; ++i) {
            if (i == 14) utime = std::atof(field.c_str());
            if (i == 15) {
                stime = std::atof(field.c_str());
                break;
            }
        }
        std::ifstream status(task.path() / "status");
        long switches = 0;
        while (std::getline(status, field))
            if (field.rfind("voluntary_ctxt_switches:", 0) == 0 || field.rfind("nonvoluntary_ctxt_switches:", 0) == 0)
                switches += std::strtol(field.c_str() + field.find(':') + 1, nullptr, 10);
        char piece[160];
        std::snprintf(piece, sizeof piece, " %s=%.2fs/%ld", line.substr(open + 1, close - open - 1).c_str(),
                      (utime + stime) / ticks, switches);
        out += piece;
    }
    return out;
}

int record(const char* models, const char* folder, double seconds) {
    auto [orders, receiver] = make_queue<Orden>();
    LiveParts parts;
    parts.load_recognizer = [](const std::filesystem::path&) -> Result<SegmentRecognizer> { return fixed_text(); };
    parts.load_diarization = one_turn;
    std::string threads;
    std::thread stopper([&, sender = std::move(orders)]() mutable {
        std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
        threads = thread_costs();
        sender.reset();
    });
    const double before = cpu_seconds();
    auto outcome = run_live_session(Preparacion{models, folder, true, 30}, receiver, null_events(), std::move(parts));
    stopper.join();
    if (!outcome) {
        std::fprintf(stderr, "%s\n", outcome.error().into_string().c_str());
        return 1;
    }
    std::printf("engine_cpu_s %.3f\nthreads (CPU s/context switches):%s\n", cpu_seconds() - before, threads.c_str());
    return 0;
}

int detector(const char* models, std::uint32_t rate, const char* output) {
    std::string reason;
    const auto* runtime = platform::speech_runtime(reason);
    if (runtime == nullptr) {
        std::fprintf(stderr, "no speech runtime: %s\n", reason.c_str());
        return 1;
    }
    // The engine's settings (recognition.cpp, audio_tools.cpp).
    const std::string model = std::string(models) + "/silero_vad.onnx";
    platform::sherpa::VadModelConfig config{};
    config.silero_vad.model = model.c_str();
    config.silero_vad.threshold = 0.5f;
    config.silero_vad.min_silence_duration = 0.4f;
    config.silero_vad.min_speech_duration = 0.25f;
    config.silero_vad.window_size = 512;
    config.silero_vad.max_speech_duration = 20.0f;
    config.sample_rate = 16000;
    config.num_threads = 1;
    const auto* vad = runtime->CreateVoiceActivityDetector(&config, 60.0f);
    const auto* resampler = rate == 16000 ? nullptr
                                          : runtime->CreateLinearResampler(static_cast<std::int32_t>(rate), 16000,
                                                                           static_cast<float>(std::min(rate, 16000u)) * 0.495f, 6);
    FILE* out = std::fopen(output, "wb");
    if (vad == nullptr || (rate != 16000 && resampler == nullptr) || out == nullptr) {
        std::fprintf(stderr, "the detector, the resampler or the output did not open\n");
        return 1;
    }
    std::vector<float> block(rate / 10), pending;
    std::size_t segments = 0;
    for (;;) {
        const std::size_t got = std::fread(block.data(), sizeof(float), block.size(), stdin);
        if (got == 0) break;
        const float* samples = block.data();
        std::size_t count = got;
        const platform::sherpa::ResampleOut* resampled = nullptr;
        if (resampler != nullptr) {
            resampled = runtime->LinearResamplerResample(resampler, block.data(), static_cast<std::int32_t>(got), 0);
            samples = resampled->samples;
            count = static_cast<std::size_t>(resampled->n);
        }
        std::fwrite(samples, sizeof(float), count, out);
        pending.insert(pending.end(), samples, samples + count);
        if (resampled != nullptr) runtime->LinearResamplerResampleFree(resampled);
        std::size_t at = 0;
        for (; at + 512 <= pending.size(); at += 512) runtime->VoiceActivityDetectorAcceptWaveform(vad, pending.data() + at, 512);
        pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(at));
        while (runtime->VoiceActivityDetectorEmpty(vad) == 0) {
            runtime->DestroySpeechSegment(runtime->VoiceActivityDetectorFront(vad));
            runtime->VoiceActivityDetectorPop(vad);
            ++segments;
        }
    }
    std::fclose(out);
    runtime->DestroyVoiceActivityDetector(vad);
    if (resampler != nullptr) runtime->DestroyLinearResampler(resampler);
    std::printf("detector_cpu_s %.3f segments %zu\n", cpu_seconds(), segments);
    return 0;
}

// 3 s of a 220 Hz tone standing in for speech, then 2 s of silence.
std::vector<float> speech_pattern(std::uint32_t rate) {
    std::vector<float> out(rate * 5, 0.0f);
    for (std::uint32_t i = 0; i < rate * 3; ++i) out[i] = 0.3f * static_cast<float>(std::sin(i * 2 * M_PI * 220 / rate));
    return out;
}

int memory(const char* models, double hours) {
    auto clock = std::make_shared<ManualClock>();
    const auto start = clock->now();
    auto events = null_events();
    auto state = std::make_shared<base::Guarded<SessionState>>();
    auto audio = std::make_shared<LiveAudio>();
    auto [segments, segment_queue] = make_queue<SpeechSegment>();
    std::thread recognition(recognition_worker, std::move(segment_queue), fixed_text(), state, events);
    auto vad_yo = load_vad(models);
    auto vad_ellos = load_vad(models);
    if (!vad_yo || !vad_ellos) {
        std::fprintf(stderr, "no detector\n");
        return 1;
    }
    auto yo = std::make_unique<ChannelTimeline>(Canal::yo, start, start, std::move(*vad_yo), std::nullopt, nullptr,
                                                segments, events);
    auto ellos = std::make_unique<ChannelTimeline>(Canal::ellos, start, start, std::move(*vad_ellos), std::nullopt,
                                                   audio, segments, events);
    segments.reset();
    OneTurn engine;
    const auto yo_pattern = speech_pattern(16000);
    const auto ellos_pattern = speech_pattern(48000);
    const auto total = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::duration<double>(hours * 3600));
    std::size_t at_yo = 0, at_ellos = 0;
    auto next_pass = 30s;
    auto next_report = 1h;
    std::printf("start rss_kib %ld\n", resident_kib());
    for (auto now = 10ms; now <= total; now += 10ms) {
        clock->advance(10ms);
        AudioChunk chunk_yo{{}, 16000}, chunk_ellos{{}, 48000};
        for (int i = 0; i < 160; ++i) chunk_yo.samples.push_back(yo_pattern[at_yo++ % yo_pattern.size()]);
        for (int i = 0; i < 480; ++i) chunk_ellos.samples.push_back(ellos_pattern[at_ellos++ % ellos_pattern.size()]);
        yo->wake(&chunk_yo, clock->now());
        ellos->wake(&chunk_ellos, clock->now());
        if (now >= next_pass) {
            next_pass += 30s;
            std::vector<float> recent;
            std::size_t first = 0;
            audio->with_lock([&](const LiveSamples& kept) {
                first = kept.size() > kLivePassSamples ? kept.size() - kLivePassSamples : 0;
                kept.copy_from(first, recent);
            });
            const double w = static_cast<double>(first) / 16000;
            auto turns = diarize(engine, recent, w);
            if (turns && !turns->empty())
                state->with_lock([&](SessionState& held) { assign_persons(held, *events, *turns, w, false); });
        }
        if (now >= next_report) {
            next_report += 1h;
            const auto kept = audio->with_lock([](const LiveSamples& samples) { return samples.size(); });
            const long rss = resident_kib();
            std::printf("hour %ld rss_kib %ld live_audio_kib %zu rss_less_live_audio_kib %ld\n",
                        static_cast<long>(std::chrono::duration_cast<std::chrono::hours>(now).count()), rss,
                        kept * sizeof(float) / 1024, rss - static_cast<long>(kept * sizeof(float) / 1024));
            std::fflush(stdout);
        }
    }
    yo->finish();
    ellos->finish();
    yo.reset();
    ellos.reset();
    recognition.join();
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 5 && std::string(argv[1]) == "record") return record(argv[2], argv[3], std::atof(argv[4]));
    if (argc == 5 && std::string(argv[1]) == "detector")
        return detector(argv[2], static_cast<std::uint32_t>(std::atoi(argv[3])), argv[4]);
    if (argc == 4 && std::string(argv[1]) == "memory") return memory(argv[2], std::atof(argv[3]));
    std::fprintf(stderr, "usage: bench_voz_live record <models> <folder> <seconds> | detector <models> <rate> <output> | "
                 "memory <models> <hours>\n");
    return 2;
}
