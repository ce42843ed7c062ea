/*
 * Loads the models once, then turns audio into speaker turns by running windows through two
 * networks and clustering the result. The four ways to call the engine meet in one pass, which
 * differs by where samples are read from and whether earlier windows may be reused. A pass settles
 * the window grid, copies the windows it can reuse, and shares the rest among threads that write
 * into tables indexed by window and local speaker. Those threads must be joined before the tables
 * are stored for the next pass, clustered and rebuilt into one timeline.
 */
#include "voz/engine/diarization/diarization.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cmath>
#include <numeric>
#include <thread>

#include <fmt/format.h>

#include "platform/small_file.h"
#include "platform/thread.h"
#include "voz/engine/diarization/clustering.h"
#include "voz/engine/diarization/embedding.h"
#include "voz/engine/diarization/segmentation.h"
#include "voz/engine/model_catalogue.h"

namespace savrun::voz::diarization {

// What load builds and a pass reads. After loading, set_threads is the one place here that changes
// it.
struct Engine::Models {
    EngineSettings settings;
    SegmentationNet segmentation;
    EmbeddingNet embedding;
    Plda plda;
    // A length in samples; run converts it to frames before comparing it with a speaker's mask.
    std::size_t min_samples = 0;
    // Indexed by the segmentation's output column: the local speakers that column stands for.
    std::vector<std::vector<int>> powerset;
};

namespace {

// Also the stride of the per-speaker tables: window c, speaker s is entry c * 3 + s, so speaker 1
// of window 4 is entry 13.
constexpr int kLocalSpeakers = 3;

Result<std::string> read_model(const std::filesystem::path& folder, std::string_view name,
                               const EngineSettings& settings) {
    // A limit function in the settings replaces the catalogue altogether, even for names the
    // catalogue knows.
    const std::uint64_t limit = settings.file_limit ? settings.file_limit(name) : catalogue_file_size(name);
    auto bytes = platform::read_small_file(folder / name, limit);
    if (!bytes) {
        auto why = bytes.error() == platform::SmallFileError::too_large ? std::string("es más grande de lo esperado")
                                                                         : base::io_error_text(bytes.error());
        return std::unexpected(base::AppError::plain(fmt::format("{}: {}", name, why)));
    }
    return std::move(*bytes);
}

}  // namespace

std::uint64_t catalogue_file_size(std::string_view name) {
    // The prefix is 10 characters long, which is why the comparison starts at offset 10; changing
    // one means changing the other.
    for (auto& file : voice_model_catalogue().files)
        if (file.ruta.starts_with("hablantes/") && file.ruta.substr(10) == name) return file.bytes;
    return 0;
}

Engine::Engine(std::unique_ptr<Models> models) : models_(std::move(models)) {}
// The moves and the destructor are defined here because unique_ptr needs Models complete to delete
// it, and the header merely declares it.
Engine::Engine(Engine&&) noexcept = default;
Engine& Engine::operator=(Engine&&) noexcept = default;
Engine::~Engine() = default;

// run reads this value when it starts its workers, so a change takes effect from the next pass.
void Engine::set_threads(unsigned threads) { models_->settings.threads = threads; }

// Stops at the first failure, and an Engine exists only once every file and setting has passed its
// check.
Result<Engine> Engine::load(const std::filesystem::path& folder, EngineSettings settings) {
    PldaArrays arrays;
    std::pair<const char*, NpyArray*> npy[] = {{"plda_lda.npy", &arrays.lda},   {"plda_mean1.npy", &arrays.mean1},
                                               {"plda_mean2.npy", &arrays.mean2}, {"plda_mu.npy", &arrays.mu},
                                               {"plda_psi.npy", &arrays.psi},     {"plda_tr.npy", &arrays.tr}};
    for (auto& [name, target] : npy) {
        auto bytes = TRY(read_model(folder, name, settings));
        *target = TRY(parse_npy(bytes, name));
    }
    auto plda = TRY(Plda::from_arrays(arrays));

    constexpr std::string_view kSegmentation = "segmentation-3.0.safetensors";
    auto seg_bytes = TRY(read_model(folder, kSegmentation, settings));
    auto segmentation = TRY(SegmentationNet::from_tensors(TRY(parse_safetensors(seg_bytes, kSegmentation)),
                                                          kSegmentation));
    seg_bytes = {};
    constexpr std::string_view kEmbedding = "wespeaker-multimask-tail.safetensors";
    auto emb_bytes = TRY(read_model(folder, kEmbedding, settings));
    auto embedding =
        TRY(EmbeddingNet::from_tensors(TRY(parse_safetensors(emb_bytes, kEmbedding)), kEmbedding));
    emb_bytes = {};
    // transform multiplies the embeddings by the lda matrix, so the network's output size must
    // equal that matrix's row count.
    if (embedding.dimension() != plda.input_dimension())
        return std::unexpected(base::AppError::plain(
            fmt::format("{}: la dimensión de los embeddings no coincide con plda_lda.npy", kEmbedding)));

    constexpr std::string_view kMinSamples = "wespeaker-voxceleb-resnet34.min_num_samples.txt";
    auto text = TRY(read_model(folder, kMinSamples, settings));
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
    std::size_t min_samples = 0;
    // The number must fill the whole trimmed text: "400\n" gives 400, while "400x", " 400" and an
    // empty file are refused.
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), min_samples);
    if (text.empty() || error != std::errc() || end != text.data() + text.size())
        return std::unexpected(base::AppError::plain(fmt::format("{}: no es un número", kMinSamples)));

    // run divides by the step to count windows, so a zero must be stopped here.
    if (settings.window_samples < 16'000 || settings.step_samples == 0 || settings.threshold <= 0)
        return std::unexpected(base::AppError::plain("ajustes de análisis no válidos"));
    auto models = std::make_unique<Models>(Models{std::move(settings), std::move(segmentation),
                                                  std::move(embedding), std::move(plda), min_samples,
                                                  powerset_classes(kLocalSpeakers, 2)});
    return Engine(std::move(models));
}

namespace {

// The floats given, read a window at a time; a sample that is not finite
// is read as silence.
SampleSource float_source(std::span<const float> samples) {
    // The lambda keeps the span, not a copy, so the caller's samples must outlive the source. It
    // does no bounds check: run clamps its reads to the audio's length.
    return {samples.size(), [samples](std::size_t first, std::span<float> out) {
                std::transform(samples.begin() + static_cast<std::ptrdiff_t>(first),
                               samples.begin() + static_cast<std::ptrdiff_t>(first + out.size()), out.begin(),
                               [](float v) { return std::isfinite(v) ? v : 0.0f; });
            }};
}

}  // namespace

Result<std::vector<Turn>> Engine::diarize(std::span<const float> samples) const {
    return run(float_source(samples), nullptr, 0);
}

Result<std::vector<Turn>> Engine::diarize(std::span<const float> samples, WindowMemory& memory,
                                          std::uint64_t first_sample) const {
    return run(float_source(samples), &memory, first_sample);
}

Result<std::vector<Turn>> Engine::diarize(const SampleSource& samples) const { return run(samples, nullptr, 0); }

Result<std::vector<Turn>> Engine::diarize(const SampleSource& samples, WindowMemory& memory,
                                          std::uint64_t first_sample) const {
    return run(samples, &memory, first_sample);
}

Result<std::vector<Turn>> Engine::run(const SampleSource& samples, WindowMemory* memory,
                                      std::uint64_t first_sample) const {
    const auto& m = *models_;
    // Returns before the memory is touched, so too short a pass leaves the previous pass's windows
    // and reuse count in place.
    if (samples.size < kMinimumSamples) return std::vector<Turn>{};

    const std::size_t n = samples.size, window = m.settings.window_samples, step = m.settings.step_samples;
    // Whole windows, plus one padded window when samples remain past the last whole one. With the
    // default sizes, 200,000 samples give 40,000 / 16,000 + 1 = 3 whole windows and 8,000 left
    // over, so 4 in total; 192,000 give exactly 3; 48,000 give a single padded one.
    const std::size_t full = n >= window ? (n - window) / step + 1 : 0;
    const bool partial = n < window || (n - window) % step > 0;
    WindowActivity windows;
    windows.chunks = static_cast<int>(full + (partial ? 1 : 0));
    windows.frames = SegmentationNet::frames_for(window);
    windows.speakers = kLocalSpeakers;
    windows.window_seconds = static_cast<double>(window) / 16000.0;
    windows.step_seconds = static_cast<double>(step) / 16000.0;
    windows.clear();
    const int dim = m.embedding.dimension();
    // As the network gives them, floats: half the bytes of doubles, which
    // the clustering makes only of the rows it keeps; only those of local
    // speakers heard (silent ones are never read).
    SparseRows embeddings(windows.chunks * kLocalSpeakers, dim);
    // One byte per entry: the workers write neighbouring entries at once.
    std::vector<std::uint8_t> active(static_cast<std::size_t>(windows.chunks) * kLocalSpeakers, 0);
    // Converts the minimum length to frames, rounding up: with 500 frames per window of 160,000
    // samples, 400 samples make 1.25 frames, hence 2.
    const int min_frames = static_cast<int>(
        std::ceil(static_cast<double>(windows.frames) * static_cast<double>(m.min_samples) / static_cast<double>(window)));
    const std::size_t frame_entries = static_cast<std::size_t>(windows.frames) * kLocalSpeakers;

    // The windows the memory already holds are copied, the rest computed.
    std::vector<int> missing;
    std::size_t reused = 0;
    for (int c = 0; c < windows.chunks; ++c) {
        // Keys are positions on the caller's timeline, not window numbers, so a pass that starts
        // further along still finds the windows it shares with the last one.
        const std::uint64_t at = first_sample + static_cast<std::uint64_t>(c) * step;
        // A padded window is neither looked up nor stored: once the recording grows, real samples
        // replace its silence and its result changes.
        const bool whole = static_cast<std::size_t>(c) * step + window <= n;
        if (!memory || !whole) {
            missing.push_back(c);
            continue;
        }
        auto found = memory->windows_.find(at);
        // An entry whose sizes differ from this pass's, for instance after a change of window
        // length, is computed again rather than copied into tables it does not fit.
        if (found == memory->windows_.end() || found->second.frames.size() != frame_entries ||
            found->second.embeddings.size() != static_cast<std::size_t>(kLocalSpeakers) * dim) {
            missing.push_back(c);
            continue;
        }
        ++reused;
        const auto& w = found->second;
        for (int f = 0; f < windows.frames; ++f)
            for (int s = 0; s < kLocalSpeakers; ++s)
                if (w.frames[static_cast<std::size_t>(f) * kLocalSpeakers + s]) windows.set(c, f, s);
        std::copy(w.active.begin(), w.active.end(), active.begin() + c * kLocalSpeakers);
        for (int s = 0; s < kLocalSpeakers; ++s) {
            if (!w.active[s]) continue;
            // The memory holds doubles that were widened from floats, so the cast gives back the
            // very same floats and clustering sees what a fresh computation would have given.
            const Eigen::RowVectorXf row =
                Eigen::Map<const Eigen::RowVectorXd>(w.embeddings.data() + s * dim, dim).cast<float>();
            embeddings.set(c * kLocalSpeakers + s, row.data());
        }
    }

    // Runs on several threads at once. It writes the entries of its own window c, and a window is
    // either copied above or listed once as missing, so no embedding row is given twice.
    auto analyse = [&](int c) {
        std::vector<float> chunk(window, 0.0f);
        const std::size_t begin = static_cast<std::size_t>(c) * step;
        // The read stops at the end of the audio; the rest of the chunk keeps the zeros it was
        // created with, which is the padding of the last window.
        samples.read(begin, std::span<float>(chunk).first(std::min(n, begin + window) - begin));
        RowMatrixF log_probs = m.segmentation.forward(chunk);
        // Should the network return fewer frames than the table has, the remaining ones stay
        // silent; extra ones are ignored.
        const int frames = std::min<int>(windows.frames, static_cast<int>(log_probs.rows()));
        RowMatrixF masks = RowMatrixF::Zero(kLocalSpeakers, windows.frames);
        for (int f = 0; f < frames; ++f) {
            Eigen::Index best = 0;
            log_probs.row(f).maxCoeff(&best);
            // The best column may stand for several speakers at once, and then the frame is marked
            // for each of them.
            for (int s : m.powerset[best]) {
                windows.set(c, f, s);
                masks(s, f) = 1.0f;
            }
        }
        // A copy of the masks without overlapped speech: a frame with two or more speakers is
        // cleared for all of them, so that one voice does not colour another's embedding.
        RowMatrixF clean = masks;
        for (int f = 0; f < windows.frames; ++f)
            if (masks.col(f).sum() >= 2) clean.col(f).setZero();
        bool any = false;
        for (int s = 0; s < kLocalSpeakers; ++s) {
            active[c * kLocalSpeakers + s] = (masks.row(s).array() > 0).any();
            any = any || active[c * kLocalSpeakers + s];
        }
        // With nobody heard, the embedding network is skipped; the window's rows stay unset and
        // its active flags stay 0.
        if (!any) return;
        // The trunk runs once per window, and the speakers differ only in how its output is
        // pooled.
        FeatureMap map = m.embedding.trunk(m.embedding.features(chunk));
        RowMatrixF used(kLocalSpeakers, windows.frames);
        // Prefers the overlap-free mask, unless too little of it is left. Say speaker 0 talks in
        // frames 0 to 9, speaker 1 in 8 to 14, and min_frames is 5: speaker 0 keeps 8 clean frames
        // and uses them, while speaker 1 keeps 5, which is not more than 5, and falls back to its
        // full mask.
        for (int s = 0; s < kLocalSpeakers; ++s)
            used.row(s) = clean.row(s).sum() > static_cast<float>(min_frames) ? clean.row(s) : masks.row(s);
        RowMatrixF found = m.embedding.embed_all(map, used);
        for (int s = 0; s < kLocalSpeakers; ++s)
            if (active[c * kLocalSpeakers + s]) embeddings.set(c * kLocalSpeakers + s, found.row(s).data());
    };

    unsigned threads = m.settings.threads ? m.settings.threads : platform::usable_processors();
    // No more threads than windows to compute, but at least one, since the calling thread works
    // too.
    threads = std::min<unsigned>(threads, static_cast<unsigned>(std::max<std::size_t>(1, missing.size())));
    std::atomic<std::size_t> next{0};
    auto work = [&] {
        // The shared counter hands out each index once, so a slow window holds up one thread only.
        // The order of completion does not matter, as results go to fixed places.
        for (std::size_t i = next++; i < missing.size(); i = next++) analyse(missing[i]);
    };
    std::vector<std::jthread> pool;
    // Starts at 1 because the calling thread is the remaining worker: three threads mean two
    // started here.
    for (unsigned t = 1; t < threads; ++t)
        pool.emplace_back([&] {
            platform::name_current_thread("voz-hablantes");
            work();
        });
    work();
    // Destroying the jthreads joins them. The tables must not be read before this point.
    pool.clear();

    if (memory) {
        memory->reused_ = reused;
        // Rebuilt from this pass's tables, which already contain the reused windows, so windows
        // that fell off the timeline's start do not pile up.
        memory->windows_.clear();
        for (int c = 0; c < windows.chunks; ++c) {
            if (static_cast<std::size_t>(c) * step + window > n) continue;
            WindowMemory::Window w;
            w.frames.resize(frame_entries);
            for (int f = 0; f < windows.frames; ++f)
                for (int s = 0; s < kLocalSpeakers; ++s)
                    w.frames[static_cast<std::size_t>(f) * kLocalSpeakers + s] = windows.at(c, f, s);
            w.active.assign(active.begin() + c * kLocalSpeakers, active.begin() + (c + 1) * kLocalSpeakers);
            w.embeddings.reserve(static_cast<std::size_t>(kLocalSpeakers) * dim);
            for (int s = 0; s < kLocalSpeakers; ++s) {
                // A silent speaker's row reads as zeros and is stored as such, which keeps the
                // length at speakers × dimension, as the lookup's size check expects.
                const auto row = embeddings.row(c * kLocalSpeakers + s);
                w.embeddings.insert(w.embeddings.end(), row.data(), row.data() + dim);  // each float exactly
            }
            memory->windows_.emplace(first_sample + static_cast<std::uint64_t>(c) * step, std::move(w));
        }
    }

    // epsilon is not set here and keeps the default of VbxSettings.
    VbxSettings vbx_settings{m.settings.fa, m.settings.fb, m.settings.max_iterations, m.settings.init_smoothing};
    auto clusters = cluster_embeddings(embeddings, std::vector<bool>(active.begin(), active.end()), m.plda, m.settings.threshold, vbx_settings);
    auto count = speaker_count(windows);
    auto activity = reconstruct(windows, clusters, count);
    // The length given is that of the real audio, not of the padded grid: 200,000 samples are 12.5
    // s, although the fourth window reaches to 13 s.
    return activity_turns(activity, static_cast<double>(n) / 16000.0);
}

}  // namespace savrun::voz::diarization
