// The speaker-separation engine's speed in full size (bench/voz_speakers.sh):
//   bench_voz_speakers <audio.wav, 16 kHz mono, at least LIVE_SECONDS + 30 s> <rounds>
//   bench_voz_speakers models <folder>   (only writes the models there)
// writes random weights of the published shapes into a temporary models
// folder laid out as the published files, and prints, on THREADS threads (2
// by default), medians and spreads of interleaved rounds:
//   - one window's ResNet34 trunk per thread on 1, 2 and THREADS threads
//     (on one with the baseline (SSE2) product too), against the same
//     floating-point operations run as square 1024² products on as many
//     threads in a process of their own (the plainest program doing that
//     arithmetic: the machine's reachable peak); beside it the window's
//     segmentation network and filter bank against the products of the
//     same sizes (each LSTM step's recurrent product a matrix-vector one)
//     and the FFT's arithmetic as square products;
//   - a live pass over 30–630 s with 0–600 s seen by the previous pass
//     (LIVE_SECONDS, 600 by default) on 1, 2 and THREADS threads, against
//     the plain products doing the same windows' whole arithmetic
//     (segmentation, filter bank, trunk) on as many threads, in wall and in
//     CPU seconds (the latter without the waits of a loaded machine);
//   - a pass from scratch over the first IMPORT_SECONDS (120 by default),
//     scaled to an hour of audio, as a fraction of real time.
// The machine's load is printed beside each figure. Never part of CI.
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "voz/engine/diarization/diarization.h"
#include "voz/engine/diarization/embedding.h"
#include "voz/engine/diarization/gemm.h"
#include "voz/engine/diarization/segmentation.h"
#include "voz/engine/diarization/tensor_files.h"
#include "voz_bench_audio.h"

using namespace savrun::voz::diarization;
namespace fs = std::filesystem;
using savrun::bench::slurp;
using savrun::bench::wav;
using Shapes = std::map<std::string, std::vector<std::int64_t>>;

namespace {

void spill(const fs::path& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

std::string load_text() {
    std::ifstream in("/proc/loadavg");
    std::string a, b, c;
    in >> a >> b >> c;
    return a + " " + b + " " + c;
}

// The process's CPU seconds so far (all its threads).
double cpu_now() {
    timespec t{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// The wall seconds of `work`, and in `cpu` its CPU seconds: on a loaded
// machine the latter leaves out the time the threads waited for a
// processor.
double seconds_of(auto&& work, double* cpu = nullptr) {
    const double cpu_start = cpu_now();
    const auto start = std::chrono::steady_clock::now();
    work();
    if (cpu) *cpu = cpu_now() - cpu_start;
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

// A safetensors file as the published ones are laid out (names sorted, F32),
// each tensor's values from `fill`.
std::string safetensors(const Shapes& shapes, auto&& fill) {
    nlohmann::ordered_json header = nlohmann::ordered_json::object();
    std::uint64_t offset = 0;
    for (const auto& [name, shape] : shapes) {
        std::uint64_t bytes = 4;
        for (auto d : shape) bytes *= static_cast<std::uint64_t>(d);
        header[name] = {{"dtype", "F32"}, {"shape", shape}, {"data_offsets", {offset, offset + bytes}}};
        offset += bytes;
    }
    std::string text = header.dump();
    text.append((8 - text.size() % 8) % 8, ' ');
    std::string out(8, '\0');
    const std::uint64_t length = text.size();
    std::memcpy(out.data(), &length, 8);
    out += text;
    for (const auto& [name, shape] : shapes) {
        std::int64_t count = 1;
        for (auto d : shape) count *= d;
        std::vector<float> values = fill(name, shape, count);
        out.append(reinterpret_cast<const char*>(values.data()), values.size() * 4);
    }
    return out;
}

std::string npy(const std::vector<std::int64_t>& shape, const std::vector<double>& values, bool single) {
    std::string dims;
    for (auto d : shape) dims += std::to_string(d) + ", ";
    if (shape.size() > 1) dims.resize(dims.size() - 2);
    std::string header = fmt::format("{{'descr': '<f{}', 'fortran_order': False, 'shape': ({}), }}", single ? 4 : 8, dims);
    header.append(63 - (10 + header.size()) % 64, ' ');
    header += '\n';
    std::string out = "\x93NUMPY\x01";
    out += '\0';
    const std::uint16_t length = static_cast<std::uint16_t>(header.size());
    out.append(reinterpret_cast<const char*>(&length), 2);
    out += header;
    for (double v : values) {
        if (single) {
            const float f = static_cast<float>(v);
            out.append(reinterpret_cast<const char*>(&f), 4);
        } else {
            out.append(reinterpret_cast<const char*>(&v), 8);
        }
    }
    return out;
}

struct ConvShape {
    std::int64_t out, in, kernel, stride;
};

// The ResNet34's convolutions in order, with their strides.
std::vector<std::pair<std::string, ConvShape>> resnet_convs() {
    std::vector<std::pair<std::string, ConvShape>> convs{{"resnet.conv1", {32, 1, 3, 1}}};
    std::int64_t in = 32;
    const std::pair<int, std::int64_t> stages[] = {{3, 32}, {4, 64}, {6, 128}, {3, 256}};
    for (int s = 0; s < 4; ++s)
        for (int b = 0; b < stages[s].first; ++b) {
            const auto out = stages[s].second;
            const std::int64_t stride = s > 0 && b == 0 ? 2 : 1;
            const auto base = fmt::format("resnet.layer{}.{}.", s + 1, b);
            convs.push_back({base + "conv1", {out, in, 3, stride}});
            convs.push_back({base + "conv2", {out, out, 3, 1}});
            if (s > 0 && b == 0) convs.push_back({base + "shortcut.0", {out, in, 1, stride}});
            in = out;
        }
    return convs;
}

// Floating-point operations of one window's trunk (80 bins × 998 frames).
double trunk_flops() {
    auto size = [](std::int64_t n, const ConvShape& c) { return (n + 2 * ((c.kernel - 1) / 2) - c.kernel) / c.stride + 1; };
    double flops = 0;
    std::int64_t h = 80, w = 998;  // the current block's input, then its output
    for (const auto& [name, c] : resnet_convs()) {
        if (name == "resnet.conv1" || name.ends_with(".conv1")) {
            h = size(h, c);
            w = size(w, c);
        }
        // conv2 and the shortcut give the block's output size too.
        flops += 2.0 * static_cast<double>(c.out * c.in * c.kernel * c.kernel * h * w);
    }
    return flops;
}

void write_models(const fs::path& folder) {
    fs::create_directories(folder);
    std::mt19937 random(7);
    std::normal_distribution<float> normal(0.0f, 1.0f);
    auto gaussian = [&](std::int64_t count, float scale) {
        std::vector<float> v(static_cast<std::size_t>(count));
        for (auto& x : v) x = normal(random) * scale;
        return v;
    };
    Shapes seg = {
        {"sincnet.wav_norm1d.weight", {1}}, {"sincnet.wav_norm1d.bias", {1}},
        {"sincnet.conv1d.0.filterbank.low_hz_", {40, 1}}, {"sincnet.conv1d.0.filterbank.band_hz_", {40, 1}},
        {"sincnet.conv1d.0.filterbank.window_", {125}}, {"sincnet.conv1d.0.filterbank.n_", {1, 125}},
        {"onnx::Div_702", {1, 125}},
        {"sincnet.conv1d.1.weight", {60, 80, 5}}, {"sincnet.conv1d.1.bias", {60}},
        {"sincnet.conv1d.2.weight", {60, 60, 5}}, {"sincnet.conv1d.2.bias", {60}},
        {"sincnet.norm1d.0.weight", {80}}, {"sincnet.norm1d.0.bias", {80}},
        {"sincnet.norm1d.1.weight", {60}}, {"sincnet.norm1d.1.bias", {60}},
        {"sincnet.norm1d.2.weight", {60}}, {"sincnet.norm1d.2.bias", {60}},
        {"onnx::MatMul_915", {256, 128}}, {"onnx::MatMul_916", {128, 128}}, {"onnx::MatMul_917", {128, 7}},
        {"linear.0.bias", {128}}, {"linear.1.bias", {128}}, {"classifier.bias", {7}},
    };
    for (int k = 0; k < 4; ++k) {
        seg[fmt::format("onnx::LSTM_{}", 783 + 43 * k)] = {2, 1024};
        seg[fmt::format("onnx::LSTM_{}", 784 + 43 * k)] = {2, 512, k == 0 ? 60 : 256};
        seg[fmt::format("onnx::LSTM_{}", 785 + 43 * k)] = {2, 512, 128};
    }
    spill(folder / "segmentation-3.0.safetensors",
          safetensors(seg, [&](const std::string& name, const std::vector<std::int64_t>& shape, std::int64_t count) {
              std::vector<float> v(static_cast<std::size_t>(count));
              if (name.ends_with("low_hz_") || name.ends_with("band_hz_")) {
                  for (std::size_t i = 0; i < v.size(); ++i) v[i] = 50.0f + 180.0f * static_cast<float>(i);
              } else if (name.ends_with("window_")) {
                  for (std::size_t i = 0; i < v.size(); ++i)
                      v[i] = 0.54f - 0.46f * std::cos(3.14159265f * static_cast<float>(i) / 125.0f);
              } else if (name.ends_with("n_") || name.starts_with("onnx::Div_")) {
                  for (std::size_t i = 0; i < v.size(); ++i)
                      v[i] = 2.0f * 3.14159265f * (static_cast<float>(i) - 125.0f) / 16000.0f;
              } else if (name.ends_with("norm1d.weight") || name.ends_with("norm1d.0.weight") ||
                         name.find("norm1d") != std::string::npos) {
                  v.assign(v.size(), name.ends_with("weight") ? 1.0f : 0.0f);
              } else {
                  const float fan_in = shape.size() > 1 ? static_cast<float>(count / shape[0]) : 1.0f;
                  v = gaussian(count, 1.0f / std::sqrt(fan_in));
              }
              return v;
          }));
    Shapes emb = {{"resnet.seg_1.weight", {256, 5120}}, {"resnet.seg_1.bias", {256}}};
    for (const auto& [name, c] : resnet_convs()) {
        emb[name + ".weight"] = {c.out, c.in, c.kernel, c.kernel};
        emb[name + ".weight_bias"] = {c.out};
    }
    spill(folder / "wespeaker-multimask-tail.safetensors",
          safetensors(emb, [&](const std::string&, const std::vector<std::int64_t>& shape, std::int64_t count) {
              if (shape.size() == 1) return std::vector<float>(static_cast<std::size_t>(count), 0.01f);
              // He scaling, halved so the residual sums stay in range.
              const float fan_in = static_cast<float>(count / shape[0]);
              return gaussian(count, 0.5f * std::sqrt(2.0f / fan_in));
          }));
    auto doubles = [&](std::int64_t count, double scale, double shift) {
        std::vector<double> v(static_cast<std::size_t>(count));
        for (auto& x : v) x = normal(random) * scale + shift;
        return v;
    };
    auto tr = doubles(128 * 128, 1.0, 0.0);
    for (int i = 0; i < 128; ++i) tr[i * 128 + i] += 3.0;
    std::vector<double> psi(128);
    for (int i = 0; i < 128; ++i) psi[i] = 0.5 + 2.5 * i / 127.0;
    spill(folder / "plda_lda.npy", npy({256, 128}, doubles(256 * 128, 1.0, 0.0), true));
    spill(folder / "plda_mean1.npy", npy({256}, doubles(256, 0.1, 0.0), false));
    spill(folder / "plda_mean2.npy", npy({128}, doubles(128, 0.1, 0.0), true));
    spill(folder / "plda_mu.npy", npy({128}, doubles(128, 0.1, 0.0), false));
    spill(folder / "plda_psi.npy", npy({128}, psi, false));
    spill(folder / "plda_tr.npy", npy({128, 128}, tr, false));
    spill(folder / "wespeaker-voxceleb-resnet34.min_num_samples.txt", "400\n");
}

// The products of one window's segmentation network and filter bank
// besides the trunk, each of the size the engine multiplies (the published
// model: 80 sinc filters of 251 taps, 60 channels, 4 bidirectional LSTM
// layers of 128, linear layers 128, 128, 7 classes; 998 frames of 257
// spectrum bins into 80 mel bins), as m × k by k × n.
struct Product {
    std::int64_t m, k, n, times;
};
const std::vector<Product>& window_products() {
    static const std::vector<Product> products = [] {
        const std::int64_t frames = SegmentationNet::frames_for(160'000);  // 589
        std::vector<Product> p = {
            {80, 251, 15'975, 1},  // the sinc filters
            {60, 400, 5'321, 1},   // the first convolution, 5 taps
            {60, 300, 1'769, 1},   // the second
        };
        for (int layer = 0; layer < 4; ++layer) {
            p.push_back({1024, layer == 0 ? 60 : 256, frames, 1});  // both directions' input products
            p.push_back({512, 128, 1, 2 * frames});  // a step's recurrent matrix-vector product, each direction
        }
        p.push_back({128, 256, frames, 1});
        p.push_back({128, 128, frames, 1});
        p.push_back({7, 128, frames, 1});
        p.push_back({998, 257, 80, 1});  // the filter bank's mel bins
        return p;
    }();
    return products;
}

// The filter bank's transforms: a real 512-point FFT a frame, counted as
// 2.5 N log2 N operations, 998 frames a window.
constexpr double kFftFlops = 998 * 2.5 * 512 * 9;

// The plain floor, in a process of its own (`floor FLOPS THREADS AVX2
// WINDOWS`): `flops` of single-precision multiply-add as square products
// of 1024 × 1024 by 1024 × 1024 (the last one narrower) and WINDOWS
// windows' `window_products`, through the engine's own product (Eigen's,
// with the same kernel), shared round-robin among `threads` threads; prints
// the seconds the products took, their operands already allocated.
int run_floor(double flops, unsigned threads, bool avx2, int windows) {
    constexpr std::int64_t n = 1024;
    std::vector<std::vector<float>> a(threads), b(threads), c(threads);
    for (unsigned t = 0; t < threads; ++t) a[t].assign(n * n, 0.5f), b[t].assign(8 * n * n, 0.25f), c[t].assign(8 * n * n, 0.0f);
    const double square = 2.0 * n * n * n;
    const auto whole = static_cast<int>(flops / square);
    const auto last_columns = static_cast<std::int64_t>(std::lround((flops - whole * square) / (2.0 * n * n)));
    const int products = whole + (last_columns > 0 ? 1 : 0);
    prefer_baseline_multiply(!avx2);
    double cpu = 0;
    const double spent = seconds_of([&] {
        std::vector<std::jthread> pool;
        for (unsigned t = 0; t < threads; ++t)
            pool.emplace_back([&, t] {
                for (int p = static_cast<int>(t); p < products; p += static_cast<int>(threads)) {
                    const std::int64_t columns = p == whole ? last_columns : n;
                    multiply(a[t].data(), b[t].data(), c[t].data(), n, n, columns, columns, columns);
                }
                for (int w = static_cast<int>(t); w < windows; w += static_cast<int>(threads))
                    for (const auto& [pm, pk, pn, times] : window_products())
                        for (std::int64_t i = 0; i < times; ++i)
                            if (pn == 1)
                                multiply_vector(b[t].data(), b[t].data() + pm * pk, c[t].data(), pm, pk);
                            else
                                multiply(b[t].data(), b[t].data() + pm * pk, c[t].data(), pm, pk, pn, pn, pn);
            });
    }, &cpu);
    std::printf("%.6f %.6f\n", spent, cpu);
    return 0;
}

// The floor's wall seconds (and in `cpu` its CPU seconds), from its own
// process.
double plain_product(double flops, unsigned threads, bool avx2, int windows = 0, double* cpu = nullptr) {
    const auto command = fmt::format("{} floor {:.0f} {} {} {}", fs::read_symlink("/proc/self/exe").string(), flops,
                                     threads, avx2 ? 1 : 0, windows);
    FILE* child = ::popen(command.c_str(), "r");
    double spent = 0, used = 0;
    if (!child || std::fscanf(child, "%lf %lf", &spent, &used) != 2) std::fprintf(stderr, "the floor's process failed\n");
    if (child) ::pclose(child);
    if (cpu) *cpu = used;
    return spent;
}

std::string spread(const std::vector<double>& v) {
    if (v.empty()) return "";
    return fmt::format("{:.3f}–{:.3f}", *std::min_element(v.begin(), v.end()), *std::max_element(v.begin(), v.end()));
}

}  // namespace

int main(int argc, char** argv) {
    // `models FOLDER`: only writes the models (for the import's bench).
    if (argc == 3 && std::string_view(argv[1]) == "models") {
        write_models(argv[2]);
        return 0;
    }
    if (argc == 6 && std::string_view(argv[1]) == "floor")
        return run_floor(std::atof(argv[2]), static_cast<unsigned>(std::atoi(argv[3])), std::atoi(argv[4]) != 0,
                         std::atoi(argv[5]));
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s AUDIO.wav ROUNDS\n", argv[0]);
        return 2;
    }
    const unsigned threads = std::getenv("THREADS") ? static_cast<unsigned>(std::atoi(std::getenv("THREADS"))) : 2;
    const int rounds = std::max(1, std::atoi(argv[2]));
    const double import_seconds = std::getenv("IMPORT_SECONDS") ? std::atof(std::getenv("IMPORT_SECONDS")) : 120;
    const double live_seconds =
        std::max(40.0, std::getenv("LIVE_SECONDS") ? std::atof(std::getenv("LIVE_SECONDS")) : 600.0);
    const auto samples = wav(argv[1]);
    // PARTS: any of "trunk", "live", "import" (all by default).
    const std::string parts = std::getenv("PARTS") ? std::getenv("PARTS") : "trunk,live,import";
    auto wanted = [&](std::string_view part) { return parts.find(part) != std::string::npos; };
    if (samples.size() < static_cast<std::size_t>(std::max(live_seconds + 30, import_seconds) * 16000)) {
        std::fprintf(stderr, "the audio needs LIVE_SECONDS + 30 s and IMPORT_SECONDS\n");
        return 2;
    }
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    char pattern[] = "/tmp/voz-speakers-XXXXXX";
    if (!::mkdtemp(pattern)) return 1;
    const fs::path folder = fs::path(pattern) / "hablantes";
    write_models(folder);
    EngineSettings settings;
    settings.threads = threads;
    settings.file_limit = [](std::string_view) { return std::uint64_t{1} << 26; };
    auto engine = Engine::load(folder, settings);
    auto net = EmbeddingNet::from_tensors(*parse_safetensors(slurp(folder / "wespeaker-multimask-tail.safetensors"), "e"), "e");
    auto seg = SegmentationNet::from_tensors(*parse_safetensors(slurp(folder / "segmentation-3.0.safetensors"), "s"), "s");
    fs::remove_all(pattern);
    if (!engine || !net || !seg) {
        std::fprintf(stderr, "%s\n", (!engine ? engine.error() : !net ? net.error() : seg.error()).into_string().c_str());
        return 1;
    }
    std::printf("processor: AVX2+FMA %s; %u threads; %d rounds, medians\n", multiply_uses_avx2() ? "yes" : "no",
                threads, rounds);
    const double flops = trunk_flops();

    // The thread counts measured: 1, 2 and THREADS (the live pass's own
    // count, half the processors, by default in voz_speakers.sh).
    std::vector<unsigned> counts{1, 2};
    if (threads > 2) counts.push_back(threads);

    // 1. One window's trunk per thread, on 1, 2 and THREADS threads at once,
    // against the plain products of the same arithmetic on as many threads;
    // on one thread the baseline product too.
    if (wanted("trunk")) {
        const std::span<const float> window(samples.data(), 160'000);
        const RowMatrixF features = net->features(window);
        std::map<unsigned, std::vector<double>> trunk_s, floor_s;
        std::vector<double> base, features_s, segmentation_s, rest_floor;
        auto trunks = [&](unsigned n) {
            return seconds_of([&] {
                std::vector<std::jthread> pool;
                for (unsigned t = 0; t < n; ++t) pool.emplace_back([&] { static_cast<void>(net->trunk(features)); });
            });
        };
        for (int r = 0; r < rounds; ++r) {
            features_s.push_back(seconds_of([&] { static_cast<void>(net->features(window)); }));
            segmentation_s.push_back(seconds_of([&] { static_cast<void>(seg->forward(window)); }));
            rest_floor.push_back(plain_product(kFftFlops, 1, multiply_uses_avx2(), 1));
            prefer_baseline_multiply(true);
            base.push_back(trunks(1));
            prefer_baseline_multiply(false);
            for (unsigned n : counts) {
                trunk_s[n].push_back(trunks(n));
                floor_s[n].push_back(plain_product(flops * n, n, multiply_uses_avx2()));
            }
        }
        std::printf("one window's trunk (%.1f GFLOP) per thread  [load %s]\n", flops / 1e9, load_text().c_str());
        std::printf("  1 thread: baseline product %.3f s (%s), AVX2+FMA %.3f s: ratio %.2f\n", median(base),
                    spread(base).c_str(), median(trunk_s[1]), median(base) / median(trunk_s[1]));
        for (unsigned n : counts)
            std::printf("  %u thread(s): engine %.3f s (%s)   plain 1024² products of the same arithmetic %.3f s "
                        "(%s, %.1f GFLOPS a thread)   engine / plain %.2f\n",
                        n, median(trunk_s[n]), spread(trunk_s[n]).c_str(), median(floor_s[n]),
                        spread(floor_s[n]).c_str(), flops / median(floor_s[n]) / 1e9, median(trunk_s[n]) / median(floor_s[n]));
        std::printf("  the window's filter bank %.3f s and segmentation %.3f s, %.3f s in all   their products and the "
                    "FFT's arithmetic %.3f s (%s)   engine / plain %.2f\n",
                    median(features_s), median(segmentation_s), median(features_s) + median(segmentation_s),
                    median(rest_floor), spread(rest_floor).c_str(),
                    (median(features_s) + median(segmentation_s)) / median(rest_floor));
    }

    // 2. A live pass 30 s on from a pass over LIVE_SECONDS (600 by default)
    // whose windows it reuses, on 1, 2 and THREADS threads in turn.
    if (wanted("live")) {
        const std::size_t seen = static_cast<std::size_t>(live_seconds) * 16000;
        WindowMemory primed;
        engine->set_threads(threads);
        const double prime = seconds_of([&] {
            auto turns = engine->diarize(std::span<const float>(samples.data(), seen), primed, 0);
            if (!turns) std::fprintf(stderr, "%s\n", turns.error().into_string().c_str());
        });
        std::printf("a first pass over 0–%.0f s (%zu windows, from scratch, %u threads): %.1f s  [load %s]\n",
                    live_seconds, primed.size(), threads, prime, load_text().c_str());
        std::map<unsigned, std::vector<double>> live, floor, live_cpu, floor_cpu;
        std::vector<double> tail;
        std::size_t computed = 0;
        for (int r = 0; r < rounds; ++r) {
            // The same span again: every window reused, what is left is
            // the clustering and the reconstruction, on one thread.
            WindowMemory again = primed;
            tail.push_back(seconds_of([&] {
                auto turns = engine->diarize(std::span<const float>(samples.data(), seen), again, 0);
                if (!turns) std::fprintf(stderr, "%s\n", turns.error().into_string().c_str());
            }));
            for (unsigned n : counts) {
                engine->set_threads(n);
                WindowMemory memory = primed;
                double cpu = 0, plain_cpu = 0;
                live[n].push_back(seconds_of([&] {
                    auto turns = engine->diarize(std::span<const float>(samples.data() + 480'000, seen), memory, 480'000);
                    if (!turns) std::fprintf(stderr, "%s\n", turns.error().into_string().c_str());
                }, &cpu));
                live_cpu[n].push_back(cpu);
                computed = memory.size() - memory.reused();
                floor[n].push_back(plain_product((flops + kFftFlops) * static_cast<double>(computed), n,
                                                 multiply_uses_avx2(), static_cast<int>(computed), &plain_cpu));
                floor_cpu[n].push_back(plain_cpu);
            }
        }
        engine->set_threads(threads);
        std::printf("a live pass over 30–%.0f s, 0–%.0f s seen (%zu windows computed)  [load %s]\n", live_seconds + 30,
                    live_seconds, computed, load_text().c_str());
        for (unsigned n : counts)
            std::printf("  %u thread(s): engine %.2f s (%s; bound 15 s)   plain products of those windows' "
                        "segmentation, filter bank and trunk %.2f s (%s)   ratio %.2f;   CPU seconds: engine %.2f "
                        "(%s), plain %.2f (%s)   ratio %.2f\n",
                        n, median(live[n]), spread(live[n]).c_str(), median(floor[n]), spread(floor[n]).c_str(),
                        median(live[n]) / median(floor[n]), median(live_cpu[n]), spread(live_cpu[n]).c_str(),
                        median(floor_cpu[n]), spread(floor_cpu[n]).c_str(), median(live_cpu[n]) / median(floor_cpu[n]));
        std::printf("  of which no window's: the same pass with every window reused %.2f s (%s), on one thread\n",
                    median(tail), spread(tail).c_str());
    }

    // 3. An import: a pass from scratch, per hour of audio.
    if (wanted("import")) {
        const auto count = static_cast<std::size_t>(import_seconds * 16000);
        std::vector<double> pass, floor;
        const double windows = (import_seconds - 10) + 1;
        for (int r = 0; r < rounds; ++r) {
            pass.push_back(seconds_of([&] {
                auto turns = engine->diarize(std::span<const float>(samples.data(), count));
                if (!turns) std::fprintf(stderr, "%s\n", turns.error().into_string().c_str());
            }));
            floor.push_back(plain_product((flops + kFftFlops) * windows, threads, multiply_uses_avx2(),
                                          static_cast<int>(windows)));
        }
        // Scaled by windows; the clustering grows faster, so the hour's own
        // figure is IMPORT_SECONDS=3600.
        const double per_hour = median(pass) / windows * 3591;
        std::printf("a pass from scratch over %.0f s (%.0f windows)  [load %s]\n", import_seconds, windows,
                    load_text().c_str());
        std::printf("  engine %.2f s, per hour of audio %.0f s = %.2f x real time (bound 0.5)   plain products of "
                    "the windows' whole arithmetic %.2f s   ratio %.2f\n",
                    median(pass), per_hour, per_hour / 3600, median(floor), median(pass) / median(floor));
    }
    return 0;
}
