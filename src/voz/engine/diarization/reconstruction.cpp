/*
 * Turns overlapping windows of per-speaker bits into labelled turns on one timeline. speaker_count
 * averages how many local speakers the windows hear at a frame, reconstruct adds up the windows'
 * votes for each global speaker and switches on the strongest up to that count, and activity_turns
 * reads the resulting columns as intervals. The first two place windows with the same rounding, so
 * a frame's count and its votes come from the same windows.
 */
#include "voz/engine/diarization/reconstruction.h"

#include <algorithm>
#include <cmath>
#include <numeric>

#include <fmt/format.h>

namespace savrun::voz::diarization {
namespace {

// Index of the timeline frame whose centre is nearest to `seconds`.
int closest_frame(double seconds) {
    return static_cast<int>(std::nearbyint((seconds - 0.5 * kFrameDurationSeconds) / kFrameStepSeconds));
}

}  // namespace

int window_first_frame(const WindowActivity& w, int chunk) {
    // The half width added here cancels the one closest_frame subtracts, leaving the window's
    // start over the frame step: with 1 s steps, chunk 1 gives 1 / 0.016875 = 59.26, so frame 59.
    return closest_frame(chunk * w.step_seconds + 0.5 * kFrameDurationSeconds);
}

int timeline_frames(const WindowActivity& w) {
    if (w.chunks == 0) return 0;
    // One past the frame nearest the last window's end: a single 10 s window gives 10 / 0.016875 =
    // 592.6, frame 593, so 594 frames.
    return closest_frame(w.window_seconds + (w.chunks - 1) * w.step_seconds + 0.5 * kFrameDurationSeconds) + 1;
}

std::vector<int> speaker_count(const WindowActivity& w) {
    const int total = timeline_frames(w);
    std::vector<double> sum(total, 0.0), covered(total, 0.0);
    for (int c = 0; c < w.chunks; ++c) {
        const int first = window_first_frame(w, c);
        for (int f = 0; f < w.frames && first + f < total; ++f) {
            int active = 0;
            for (int s = 0; s < w.speakers; ++s) active += w.at(c, f, s);
            sum[first + f] += active;
            covered[first + f] += 1;
        }
    }
    std::vector<int> count(total, 0);
    // Windows hearing 1, 2 and 2 speakers give 5 / 3, rounded to 2; 2 and 3 give 2.5, also 2. A
    // frame under no window stays 0.
    for (int t = 0; t < total; ++t)
        if (covered[t] > 0) count[t] = static_cast<int>(std::nearbyint(sum[t] / std::max(covered[t], 1e-12)));
    return count;
}

// `clusters` is indexed by chunk * speakers + local speaker, and `count` needs an entry for each
// timeline frame, as speaker_count returns.
std::vector<std::vector<std::uint8_t>> reconstruct(const WindowActivity& w, const std::vector<int>& clusters,
                                                   const std::vector<int>& count) {
    const int total = timeline_frames(w);
    int speakers = 0;
    for (int k : clusters) speakers = std::max(speakers, k + 1);
    const int most = count.empty() ? 0 : *std::max_element(count.begin(), count.end());
    // The count may exceed the number of global speakers; the extra columns keep zero activation.
    const int columns = std::max(speakers, most);
    std::vector<std::vector<double>> activation(total, std::vector<double>(columns, 0.0));
    for (int c = 0; c < w.chunks; ++c) {
        const int first = window_first_frame(w, c);
        for (int k = 0; k < speakers; ++k) {
            bool mapped = false;
            for (int s = 0; s < w.speakers; ++s) mapped = mapped || clusters[c * w.speakers + s] == k;
            if (!mapped) continue;
            for (int f = 0; f < w.frames && first + f < total; ++f) {
                // Local speakers of one window that share a global speaker count once, through
                // their maximum, so a window adds at most 1 to a frame. A cluster of -2 matches no
                // k.
                std::uint8_t value = 0;
                for (int s = 0; s < w.speakers; ++s)
                    if (clusters[c * w.speakers + s] == k) value = std::max(value, w.at(c, f, s));
                activation[first + f][k] += value;
            }
        }
    }
    std::vector<std::vector<std::uint8_t>> binary(total, std::vector<std::uint8_t>(columns, 0));
    std::vector<int> order(columns);
    for (int t = 0; t < total; ++t) {
        std::iota(order.begin(), order.end(), 0);
        // Stable, so equal activations go to the lower speaker index.
        std::stable_sort(order.begin(), order.end(),
                         [&](int a, int b) { return activation[t][a] > activation[t][b]; });
        for (int i = 0; i < std::min(count[t], columns); ++i) binary[t][order[i]] = 1;
    }
    return binary;
}

std::vector<Turn> activity_turns(const std::vector<std::vector<std::uint8_t>>& activity, double duration) {
    std::vector<Turn> turns;
    if (activity.empty()) return turns;
    const int columns = static_cast<int>(activity[0].size());
    auto centre = [](std::size_t frame) { return frame * kFrameStepSeconds + 0.5 * kFrameDurationSeconds; };
    auto add = [&](double start, double end, int speaker) {
        end = std::min(end, duration);
        start = std::max(start, 0.0);
        // Drops a turn the cut leaves empty, and one starting at the last frame, where start and
        // end are the same centre.
        if (start < end) turns.push_back({start, end, fmt::format("SPEAKER_{:02d}", speaker)});
    };
    for (int k = 0; k < columns; ++k) {
        bool on = activity[0][k] > 0;
        double start = centre(0);
        for (std::size_t t = 1; t < activity.size(); ++t) {
            const bool now = activity[t][k] > 0;
            if (on && !now) add(start, centre(t), k);
            if (now != on) start = centre(t);
            on = now;
        }
        // No inactive frame closes a speaker still on at the end, so the last frame's centre does.
        if (on) add(start, centre(activity.size() - 1), k);
    }
    std::sort(turns.begin(), turns.end(), [](const Turn& a, const Turn& b) {
        return a.start != b.start ? a.start < b.start : a.label < b.label;
    });
    return turns;
}

}  // namespace savrun::voz::diarization
