#include "voz/engine/channel_worker.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <string>
#include <utility>

#include "platform/thread.h"

namespace savrun::voz {

namespace {

using namespace std::chrono_literals;

constexpr auto kWake = 250ms;
// Padding comes when the timeline lags the clock by more than this.
constexpr std::uint64_t kLagSamples = 8000;
// Padding is put on the timeline in blocks of at most one second.
constexpr std::uint64_t kPaddingBlock = kEngineRate;
constexpr auto kSilenceWatch = 10s;
constexpr auto kChunkGap = 300ms;
constexpr auto kRateWindow = 3s;
constexpr double kRateTolerance = 0.2;

double seconds(Clock::Duration span) { return std::chrono::duration<double>(span).count(); }

// Samples of the 16 kHz timeline from the session start to `now`,
// truncated, saturating.
std::uint64_t timeline_target(Clock::Instant session_start, Clock::Instant now) {
    if (now <= session_start) return 0;
    const long double samples =
        static_cast<long double>(std::chrono::duration_cast<std::chrono::nanoseconds>(now - session_start).count()) *
        kEngineRate / 1e9L;
    if (samples >= static_cast<long double>(std::numeric_limits<std::uint64_t>::max()))
        return std::numeric_limits<std::uint64_t>::max();
    return static_cast<std::uint64_t>(samples);
}

// Linux asks no permission for the output's audio: it is the monitor of the
// default output, so a junta played on another output never arrives.
base::AppError no_system_audio() {
    return base::AppError("VOZ_NO_SYSTEM_AUDIO",
                          "Aún no llega audio del sistema. Si ya suena la junta, revisa que suene por la salida de "
                          "audio predeterminada: Savrun graba lo que esa salida reproduce.");
}

base::AppError rate_corrected(std::uint32_t real, std::uint32_t declared) {
    return base::AppError("VOZ_RATE_CORRECTED", "El audio llega a " + std::to_string(real) +
                                                    " Hz aunque el dispositivo dice " + std::to_string(declared) +
                                                    " Hz; se corrigió")
        .param("real", std::to_string(real))
        .param("declarada", std::to_string(declared));
}

}  // namespace

Result<SegmentVad> load_channel_vad(const std::filesystem::path& models) { return load_vad(models); }

std::uint32_t nearest_standard_rate(double measured) {
    std::uint32_t best = kStandardRates[0];
    std::uint64_t best_gap = std::numeric_limits<std::uint64_t>::max();
    for (const auto rate : kStandardRates) {
        const double gap = std::fabs(measured - rate);
        const auto whole = gap >= 1.8e19 ? std::numeric_limits<std::uint64_t>::max() : static_cast<std::uint64_t>(gap);
        if (whole < best_gap) {
            best_gap = whole;
            best = rate;
        }
    }
    return best;
}

ChannelTimeline::ChannelTimeline(Canal canal, Clock::Instant session_start, Clock::Instant started, SegmentVad vad,
                                 std::optional<WavRecorder> recorder, std::shared_ptr<LiveAudio> live_audio,
                                 QueueSender<SpeechSegment> segments, std::shared_ptr<EventWriter> events)
    : canal_(canal),
      session_start_(session_start),
      vad_(std::move(vad)),
      recorder_(std::move(recorder)),
      live_audio_(std::move(live_audio)),
      segments_(std::move(segments)),
      events_(std::move(events)),
      last_chunk_(started),
      silence_watch_(canal == Canal::ellos) {
    level_.reserve(kLevelSamples);
}

void ChannelTimeline::wake(const AudioChunk* chunk, Clock::Instant now) {
    // Padding: a channel that delivers nothing still follows the clock.
    const std::uint64_t target = timeline_target(session_start_, now);
    std::uint64_t after = position_;
    if (chunk) {
        const std::uint64_t declared = std::max<std::uint32_t>(chunk->sample_rate, 1);
        after += static_cast<std::uint64_t>(chunk->samples.size()) * kEngineRate / declared;
    }
    if (after <= std::numeric_limits<std::uint64_t>::max() - kLagSamples && after + kLagSamples < target) {
        const std::vector<float> zeros(static_cast<std::size_t>(std::min(target - after, kPaddingBlock)), 0.0f);
        for (std::uint64_t left = target - after; left > 0;) {
            const auto piece = std::min<std::uint64_t>(left, zeros.size());
            process_timeline_block(std::span<const float>(zeros).first(static_cast<std::size_t>(piece)));
            left -= piece;
        }
    }

    if (silence_watch_) {
        if (now - session_start_ <= kSilenceWatch) {
            if (chunk && !std::all_of(chunk->samples.begin(), chunk->samples.end(), [](float x) { return x == 0.0f; }))
                silence_watch_ = false;
        } else {
            emit_event(*events_, evento::Aviso{no_system_audio()});
            silence_watch_ = false;
        }
    }
    if (!chunk) return;

    const auto rate = check_rate(*chunk, now);
    if (!rate) return;
    if (resampler_) {
        const auto out = resampler_->resample(chunk->samples, false);
        process_timeline_block(out);
    } else {
        process_timeline_block(chunk->samples);
    }
}

// The rate to convert this chunk from, with the resampler made for it; none
// when no resampler could be made (the chunk is dropped).
std::optional<std::uint32_t> ChannelTimeline::check_rate(const AudioChunk& chunk, Clock::Instant now) {
    const std::uint32_t declared = chunk.sample_rate;
    const auto n = static_cast<std::uint64_t>(chunk.samples.size());
    if (!last_declared_ || *last_declared_ != declared) {
        settled_ = false;
        last_declared_ = declared;
        window_start_.reset();
    }
    if (now - last_chunk_ > kChunkGap) window_start_.reset();
    last_chunk_ = now;
    const std::uint32_t effective = settled_ ? settled_rate_ : declared;
    if (!settled_) {
        if (!window_start_) {
            window_start_ = now;
            window_count_ = 0;
        }
        window_count_ += n;
        const auto age = now - *window_start_;
        if (age >= kRateWindow) {
            const double measured = static_cast<double>(window_count_) / seconds(age);
            const double off = std::fabs(measured - declared) / declared;
            if (off > kRateTolerance) {
                settled_rate_ = nearest_standard_rate(measured);
                emit_event(*events_, evento::Aviso{rate_corrected(settled_rate_, declared)});
            } else {
                settled_rate_ = declared;
            }
            settled_ = true;
        }
    }
    if (!resampler_rate_ || *resampler_rate_ != effective) {
        auto made = make_resampler(effective);
        if (!made) {
            emit_event(*events_, evento::Aviso{std::move(made.error())});
            return std::nullopt;
        }
        resampler_ = std::move(*made);
        resampler_rate_ = effective;
    }
    return effective;
}

void ChannelTimeline::process_timeline_block(std::span<const float> block) {
    if (recorder_) recorder_->append(block);
    if (live_audio_) live_audio_->with_lock([&](LiveSamples& audio) { audio.append(block); });
    position_ += block.size();
    for (std::size_t at = 0; at < block.size();) {
        const auto piece = std::min(kLevelSamples, block.size() - at);
        level_.insert(level_.end(), block.begin() + static_cast<std::ptrdiff_t>(at),
                      block.begin() + static_cast<std::ptrdiff_t>(at + piece));
        at += piece;
        if (level_.size() >= kLevelSamples) {
            double sum = 0;
            for (float x : level_) sum += static_cast<double>(x) * x;
            const double rms = std::sqrt(sum / static_cast<double>(level_.size()));
            emit_event(*events_, evento::Nivel{canal_, static_cast<float>(std::min(4.0 * rms, 1.0))});
            level_.clear();
        }
    }
    for (auto& segment : vad_.accept(block))
        ignore_failure(segments_.send(SpeechSegment{canal_, std::move(segment.samples), segment.start}),
                       "the recognition worker is gone: the segment is dropped");
}

void ChannelTimeline::finish() {
    for (auto& segment : vad_.finish())
        ignore_failure(segments_.send(SpeechSegment{canal_, std::move(segment.samples), segment.start}),
                       "the recognition worker is gone: the segment is dropped");
    if (recorder_) recorder_->finalize();
    resampler_.reset();
    live_audio_.reset();
    segments_.reset();
}

void channel_worker(ChannelSetup setup) {
    platform::name_current_thread(setup.canal == Canal::yo ? "voz-yo" : "voz-ellos");
    Clock& clock = *setup.clock;
    auto& vad = setup.vad;
    if (!vad) {
        emit_event(*setup.events, evento::Aviso{std::move(vad.error())});
        if (setup.recorder) setup.recorder->finalize();
        return;
    }
    ChannelTimeline timeline(setup.canal, setup.session_start, clock.now(), std::move(*vad), std::move(setup.recorder),
                             std::move(setup.live_audio), std::move(setup.segments), setup.events);
    for (;;) {
        auto waited = setup.chunks.wait_for(clock.wait_span(clock.now() + kWake));
        if (waited.closed) break;
        timeline.wake(waited.item ? &*waited.item : nullptr, clock.now());
    }
    timeline.finish();
}

}  // namespace savrun::voz
