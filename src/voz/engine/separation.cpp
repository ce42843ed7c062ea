#include "voz/engine/separation.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <map>
#include <tuple>
#include <utility>

#include "platform/thread.h"

namespace savrun::voz {

namespace {

constexpr double kRate = 16000;
// Beyond this a periodic interval means never: the deadline stays within
// the clock's range.
constexpr double kLongestInterval = 1e9;

base::AppError with_motivo(std::string code, std::string_view lead, const std::string& motivo) {
    return base::AppError(std::move(code), std::string(lead) + motivo).param("motivo", motivo);
}

double overlap(double a_start, double a_end, double b_start, double b_end) {
    return std::min(a_end, b_end) - std::max(a_start, b_start);
}

bool same_parts(const std::vector<ParteFrase>& a, const std::vector<ParteFrase>& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (a[i].persona != b[i].persona || a[i].inicio != b[i].inicio || a[i].fin != b[i].fin ||
            a[i].texto != b[i].texto)
            return false;
    }
    return true;
}

double seconds_between(Clock::Instant from, Clock::Instant to) {
    return std::chrono::duration<double>(to - from).count();
}

}  // namespace

void LiveSamples::copy_from(std::size_t first, std::vector<float>& out) const {
    if (first >= held_.size()) return;
    const std::size_t at = out.size();
    out.resize(at + (held_.size() - first));
    held_.read(first, std::span<float>(out).subspan(at));
}

Result<std::unique_ptr<DiarizationEngine>> load_diarizer(const std::filesystem::path& models,
                                                         const DiarizationLoader& load) {
    auto engine = load(models / "hablantes");
    if (!engine)
        return std::unexpected(
            with_motivo("VOZ_DIARIZATION_LOAD_FAILED", "No se pudo cargar la separación de voces: ", engine.error()));
    return std::move(*engine);
}

namespace {

// The engine's answer ordered by start then label, overlapping turns of one
// label merged, moved by the offset.
Result<std::vector<LabelTurn>> tidy_turns(std::expected<std::vector<LabelTurn>, std::string> found, double offset) {
    if (!found)
        return std::unexpected(with_motivo("VOZ_DIARIZATION_FAILED", "Falló la separación de voces: ", found.error()));
    std::vector<LabelTurn> turns;
    turns.reserve(found->size());
    for (auto& turn : *found) {
        // A time that is not a number has no place on the timeline.
        if (std::isfinite(turn.start) && std::isfinite(turn.end)) turns.push_back(std::move(turn));
    }
    std::stable_sort(turns.begin(), turns.end(), [](const LabelTurn& a, const LabelTurn& b) {
        return std::tie(a.start, a.label) < std::tie(b.start, b.label);
    });
    std::vector<LabelTurn> merged;
    merged.reserve(turns.size());
    for (auto& turn : turns) {
        if (!merged.empty() && merged.back().label == turn.label && turn.start < merged.back().end) {
            merged.back().end = std::max(merged.back().end, turn.end);
            continue;
        }
        merged.push_back(std::move(turn));
    }
    for (auto& turn : merged) {
        turn.start += offset;
        turn.end += offset;
    }
    return merged;
}

}  // namespace

Result<std::vector<LabelTurn>> diarize(DiarizationEngine& engine, std::span<const float> samples, double offset,
                                       std::optional<std::size_t> recording_first) {
    if (samples.size() < kMinDiarizedSamples) return std::vector<LabelTurn>{};
    return tidy_turns(recording_first ? engine.diarize_recording(samples, *recording_first) : engine.diarize(samples),
                      offset);
}

Result<std::vector<LabelTurn>> diarize(DiarizationEngine& engine, const SampleSource& samples, double offset,
                                       std::optional<std::size_t> recording_first) {
    if (samples.size < kMinDiarizedSamples) return std::vector<LabelTurn>{};
    return tidy_turns(recording_first ? engine.diarize_recording_source(samples, *recording_first)
                                      : engine.diarize_source(samples),
                      offset);
}

void assign_persons(SessionState& state, EventWriter& events, const std::vector<LabelTurn>& turns,
                    double window_start, bool final_pass) {
    const double w = window_start;
    // Overlap of each new label with each person of the turns that reach
    // into the window.
    std::map<std::pair<std::string, std::uint32_t>, double> overlaps;
    for (const auto& turn : turns) {
        for (const auto& reference : state.turnos) {
            if (!(reference.fin > w)) continue;
            const double shared = overlap(turn.start, turn.end, reference.inicio, reference.fin);
            if (shared > 0) overlaps[{turn.label, reference.persona}] += shared;
        }
    }
    std::vector<std::tuple<double, std::string, std::uint32_t>> entries;
    entries.reserve(overlaps.size());
    for (const auto& [key, shared] : overlaps) entries.emplace_back(shared, key.first, key.second);
    std::stable_sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
        if (std::get<0>(a) != std::get<0>(b)) return std::get<0>(a) > std::get<0>(b);
        return std::tie(std::get<1>(a), std::get<2>(a)) < std::tie(std::get<1>(b), std::get<2>(b));
    });
    std::map<std::string, std::uint32_t> person_of;
    std::vector<std::uint32_t> taken;
    for (const auto& [shared, label, person] : entries) {
        if (person_of.contains(label) || std::find(taken.begin(), taken.end(), person) != taken.end()) continue;
        person_of[label] = person;
        taken.push_back(person);
    }
    std::vector<const LabelTurn*> by_start;
    by_start.reserve(turns.size());
    for (const auto& turn : turns) by_start.push_back(&turn);
    std::stable_sort(by_start.begin(), by_start.end(),
                     [](const LabelTurn* a, const LabelTurn* b) { return a->start < b->start; });
    for (const auto* turn : by_start) {
        if (person_of.contains(turn->label)) continue;
        person_of[turn->label] = static_cast<std::uint32_t>(state.next_person);
        ++state.next_person;
    }

    std::vector<SpeakerTurn> kept;
    kept.reserve(state.turnos.size() + turns.size());
    for (const auto& turn : state.turnos) {
        if (turn.inicio >= w) continue;
        const SpeakerTurn cut{turn.persona, turn.inicio, std::min(turn.fin, w)};
        if (cut.inicio < cut.fin) kept.push_back(cut);
    }
    for (const auto& turn : turns) {
        if (turn.end > w) kept.push_back({person_of[turn.label], std::max(turn.start, w), turn.end});
    }
    std::stable_sort(kept.begin(), kept.end(),
                     [](const SpeakerTurn& a, const SpeakerTurn& b) { return a.inicio < b.inicio; });
    state.turnos = std::move(kept);
    emit_event(events, evento::Voces{state.turnos, final_pass});

    for (auto& phrase : state.frases) {
        if (phrase.canal != Canal::ellos || !(phrase.fin > w - 1.0)) continue;
        auto parts = attribute_phrase(phrase.text, phrase.inicio, phrase.fin, phrase.words, state.turnos);
        if (same_parts(parts, phrase.partes)) continue;
        phrase.partes = std::move(parts);
        emit_event(events, phrase_event(phrase));
    }
}

unsigned periodic_pass_threads(unsigned logical_processors) { return std::max(1u, logical_processors / 2); }

nlohmann::ordered_json run_live_separation(LiveSeparation setup) {
    platform::name_current_thread("voz-voces");
    platform::lower_current_thread_priority();
    Clock& clock = *setup.clock;
    EventWriter& events = *setup.events;
    const auto load_start = clock.now();
    auto engine = load_diarizer(setup.models, setup.load);
    if (!engine) {
        const std::string motivo = engine.error().message();
        emit_event(events, evento::Aviso{base::AppError("VOZ_DIARIZATION_LIVE_SKIPPED",
                                                        motivo + ". La transcripción sigue, pero sin separar voces.")
                                             .param("motivo", motivo)});
        static_cast<void>(setup.final_pass.wait());
        nlohmann::ordered_json failed;
        failed["error"] = motivo;
        return failed;
    }
    const double carga_s = seconds_between(load_start, clock.now());
    (*engine)->set_threads(periodic_pass_threads(platform::usable_processors()));

    double interval = setup.paso_voces > 0 ? setup.paso_voces : kNoPeriodicPassSeconds;
    interval = std::min(interval, kLongestInterval);
    const auto step = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::duration<double>(interval));
    std::uint64_t passes = 0;
    double longest = 0;
    for (;;) {
        const auto waited = setup.final_pass.wait_for(clock.wait_span(clock.now() + step));
        if (waited.item || waited.closed) break;
        std::vector<float> recent;
        std::size_t first = 0;
        setup.audio->with_lock([&](const LiveSamples& audio) {
            first = audio.size() > kLivePassSamples ? audio.size() - kLivePassSamples : 0;
            // From a whole second of the meeting on, so that consecutive
            // passes cut their windows at the same places and the engine
            // computes only the windows it has not seen.
            first = (first + kLivePassAlignment - 1) / kLivePassAlignment * kLivePassAlignment;
            audio.copy_from(first, recent);
        });
        const double w = static_cast<double>(first) / kRate;
        const auto pass_start = clock.now();
        auto turns = diarize(**engine, recent, w, first);
        if (!turns) {
            emit_event(events, evento::Aviso{std::move(turns.error())});
        } else if (!turns->empty()) {
            setup.state->with_lock(
                [&](SessionState& state) { assign_persons(state, events, *turns, w, false); });
        }
        ++passes;
        longest = std::max(longest, seconds_between(pass_start, clock.now()));
    }

    (*engine)->set_threads(0);
    auto all = setup.audio->with_lock([](LiveSamples& audio) { return audio.take_all(); });
    const auto final_start = clock.now();
    auto turns = diarize(**engine, all.source(), 0, std::size_t{0});
    all = HeldAudio{};
    (*engine)->forget_recording();
    if (!turns)
        emit_event(events, evento::Aviso{std::move(turns.error())});
    else
        setup.state->with_lock([&](SessionState& state) { assign_persons(state, events, *turns, 0, true); });
    const double final_s = seconds_between(final_start, clock.now());
    engine->reset();

    nlohmann::ordered_json stats;
    stats["carga_s"] = carga_s;
    stats["actualizaciones"] = passes;
    stats["max_actualizacion_s"] = longest;
    stats["pasada_final_s"] = final_s;
    stats["paso_s"] = setup.paso_voces;
    return stats;
}

}  // namespace savrun::voz
