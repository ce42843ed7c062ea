// The live recording's cost:
//   bench_voz_live record <models folder> <meeting folder> <seconds>
//     records both channels from the sound server for that long with the
//     shipped engine (the recognizer, Silero and the speaker separation of
//     the models folder, both WAV files kept) and prints the process's CPU
//     seconds, those of the periodic speaker passes, and recognition's lag
//     (from a segment's end to its text) with and without a pass running;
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
#include <atomic>
#include <mutex>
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

#include <fmt/format.h>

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

using Steady = std::chrono::steady_clock;

// What the shipped engine's recognition and periodic passes did, seen from
// wrappers around them.
struct Watch {
    std::mutex lock;
    Steady::time_point session_start;  // about: when the recognizer loaded
    std::atomic<int> passes_running{0};
    bool final_pass = false;  // the thread asked for every processor: the final pass follows
    int passes = 0;
    double pass_wall_s = 0, longest_pass_s = 0;
    std::vector<double> lag_in_pass, lag_outside;  // seconds, segment end to text
    std::vector<double> pass_starts;               // seconds since the session start
};

// The shipped engine, its pass timed (wall; its CPU is the process's minus
// the rest, its workers being threads of their own).
class WatchedEngine : public DiarizationEngine {
public:
    WatchedEngine(std::unique_ptr<DiarizationEngine> inner, std::shared_ptr<Watch> watch)
        : inner_(std::move(inner)), watch_(std::move(watch)) {}
    std::expected<std::vector<LabelTurn>, std::string> diarize(std::span<const float> samples) override {
        return inner_->diarize(samples);
    }
    std::expected<std::vector<LabelTurn>, std::string> diarize_recording(std::span<const float> samples,
                                                                         std::size_t first_sample) override {
        const auto start = Steady::now();
        bool final_pass = false;
        {
            std::lock_guard hold(watch_->lock);
            final_pass = watch_->final_pass;
            if (!final_pass)
                watch_->pass_starts.push_back(std::chrono::duration<double>(start - watch_->session_start).count());
        }
        if (final_pass) return inner_->diarize_recording(samples, first_sample);
        ++watch_->passes_running;
        auto turns = inner_->diarize_recording(samples, first_sample);
        --watch_->passes_running;
        const double spent = std::chrono::duration<double>(Steady::now() - start).count();
        std::lock_guard hold(watch_->lock);
        ++watch_->passes;
        watch_->pass_wall_s += spent;
        watch_->longest_pass_s = std::max(watch_->longest_pass_s, spent);
        return turns;
    }
    std::expected<std::vector<LabelTurn>, std::string> diarize_source(const SampleSource& samples) override {
        return inner_->diarize_source(samples);
    }
    std::expected<std::vector<LabelTurn>, std::string> diarize_recording_source(const SampleSource& samples,
                                                                                std::size_t first_sample) override {
        return inner_->diarize_recording_source(samples, first_sample);
    }
    void set_threads(unsigned threads) override {
        inner_->set_threads(threads);
        std::lock_guard hold(watch_->lock);
        watch_->final_pass = threads == 0;
    }
    void forget_recording() override { inner_->forget_recording(); }

private:
    std::unique_ptr<DiarizationEngine> inner_;
    std::shared_ptr<Watch> watch_;
};

double percentile(std::vector<double> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<std::size_t>(p * static_cast<double>(v.size())))];
}

class OneTurn : public DiarizationEngine {
public:
    std::expected<std::vector<LabelTurn>, std::string> diarize(std::span<const float> samples) override {
        return std::vector<LabelTurn>{{"A", 0.0, static_cast<double>(samples.size()) / 16000.0}};
    }
};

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
    auto watch = std::make_shared<Watch>();
    parts.load_recognizer = [watch](const std::filesystem::path& folder) -> Result<SegmentRecognizer> {
        auto shipped = TRY(load_live_recognizer(folder));
        watch->session_start = Steady::now();
        return SegmentRecognizer([watch, shipped](std::span<const float> samples, double start) {
            auto text = shipped(samples, start);
            const double end = start + static_cast<double>(samples.size()) / 16000.0;
            const double lag = std::chrono::duration<double>(Steady::now() - watch->session_start).count() - end;
            const bool in_pass = watch->passes_running > 0;
            std::lock_guard hold(watch->lock);
            (in_pass ? watch->lag_in_pass : watch->lag_outside).push_back(lag);
            return text;
        });
    };
    parts.load_diarization = [watch](const std::filesystem::path& folder)
        -> std::expected<std::unique_ptr<DiarizationEngine>, std::string> {
        auto shipped = load_diarization_engine(folder);
        if (!shipped) return std::unexpected(shipped.error());
        return std::make_unique<WatchedEngine>(std::move(*shipped), watch);
    };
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
    std::lock_guard hold(watch->lock);
    std::string starts;
    for (double at : watch->pass_starts) starts += fmt::format(" {:.1f}", at);
    std::printf("periodic_passes %d wall_s %.2f longest_s %.2f starts_s%s\n", watch->passes, watch->pass_wall_s,
                watch->longest_pass_s, starts.c_str());
    std::printf("lag_outside_pass n %zu median_s %.3f max_s %.3f\n", watch->lag_outside.size(),
                percentile(watch->lag_outside, 0.5), percentile(watch->lag_outside, 1.0));
    std::printf("lag_in_pass n %zu median_s %.3f max_s %.3f\n", watch->lag_in_pass.size(),
                percentile(watch->lag_in_pass, 0.5), percentile(watch->lag_in_pass, 1.0));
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
                        kept * sizeof(std::int16_t) / 1024, rss - static_cast<long>(kept * sizeof(std::int16_t) / 1024));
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
