// The import's decoding against FFmpeg's own command line on one file:
//   bench_voz_import <recording> <rounds>
// and the whole import as a user runs it (decode, detector, recognizer,
// speaker pass, transcript), for its peak memory (bench/voz_import.sh):
//   bench_voz_import import <models folder> <recording> <meeting folder>
// Times the engine's path (decode, mix to mono, resample to 16 kHz) and
// `ffmpeg -i <file> -ac 1 -ar 16000 -f f32le -` into /dev/null, in turn,
// and prints their medians and ratio.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <fcntl.h>

#include "platform/unique_fd.h"
#include "voz/engine/protocol.h"
#include "voz/engine/recording_import.h"

using namespace savrun;
using Clock = std::chrono::steady_clock;

namespace {

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int whole_import(const char* models, const char* file, const char* folder) {
    voz::Preparacion preparation;
    preparation.modelos = models;
    preparation.carpeta = folder;
    preparation.guardar_audio = true;
    voz::EventWriter events(platform::UniqueFd(::open("/dev/null", O_WRONLY | O_CLOEXEC)));
    const auto start = Clock::now();
    auto done = voz::run_import(preparation, file, events, voz::default_import_parts());
    if (!done) {
        std::fprintf(stderr, "%s\n", done.error().into_string().c_str());
        return 1;
    }
    std::printf("import: %.1f s\n", std::chrono::duration<double>(Clock::now() - start).count());
    return 0;
}

int main(int argc, char** argv) {
    if (argc == 5 && std::string(argv[1]) == "import") return whole_import(argv[2], argv[3], argv[4]);
    if (argc != 3) {
        std::fprintf(stderr, "usage: bench_voz_import <recording> <rounds>\n");
        return 2;
    }
    const std::string file = argv[1];
    const int rounds = std::max(1, std::atoi(argv[2]));
    const std::string command = "ffmpeg -hide_banner -loglevel error -nostdin -i '" + file +
                                "' -ac 1 -ar 16000 -f f32le - > /dev/null";
    std::vector<double> engine, ffmpeg;
    std::size_t samples = 0;
    const auto run_ffmpeg = [&] {
        const auto start = Clock::now();
        if (std::system(command.c_str()) != 0) std::exit(1);
        ffmpeg.push_back(std::chrono::duration<double>(Clock::now() - start).count());
    };
    for (int r = 0; r < rounds; ++r) {
        // Which goes first alternates, so neither always meets the other's
        // warm caches.
        if (r % 2 == 1) run_ffmpeg();
        voz::EventWriter events(platform::UniqueFd(::open("/dev/null", O_WRONLY | O_CLOEXEC)));
        auto start = Clock::now();
        auto audio = voz::decode_recording(file, events);
        engine.push_back(std::chrono::duration<double>(Clock::now() - start).count());
        if (!audio) {
            std::fprintf(stderr, "%s\n", audio.error().into_string().c_str());
            return 1;
        }
        samples = audio->size();
        if (r % 2 == 0) run_ffmpeg();
    }
    const double e = median(engine), f = median(ffmpeg);
    double load[3] = {0, 0, 0};
    ::getloadavg(load, 3);
    std::printf("audio: %.1f min at 16 kHz\n", static_cast<double>(samples) / 16000.0 / 60.0);
    std::printf("engine decode+mono+16k: %.2f s (median of %d interleaved rounds)\n", e, rounds);
    std::printf("ffmpeg -ac 1 -ar 16000 (floor): %.2f s\n", f);
    std::printf("ratio engine/ffmpeg: %.2f (load %.1f %.1f %.1f)\n", e / f, load[0], load[1], load[2]);
    return 0;
}
