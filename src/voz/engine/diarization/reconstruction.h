// From the per-window results to speaker turns: windows' frames placed on
// one timeline (frames of 270 samples every 270 samples, 991 samples wide),
// the number of speakers at each instant averaged over the windows that
// cover it, each window's speakers mapped to the global ones, and at every
// frame the most active global speakers kept, as many as were counted.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace savrun::voz::diarization {

inline constexpr double kFrameStepSeconds = 270.0 / 16000.0;
inline constexpr double kFrameDurationSeconds = 991.0 / 16000.0;

// Binary activity of the windows: chunks × frames × local speakers, a bit
// each (an hour's windows: 0.8 MB), each chunk's bits in words of their own
// so that threads may set those of different chunks at once.
struct WindowActivity {
    int chunks = 0;
    int frames = 0;
    int speakers = 0;
    double window_seconds = 10.0;
    double step_seconds = 1.0;

    // Every entry off, for the shape set above.
    void clear() {
        words_per_chunk_ = (static_cast<std::size_t>(frames) * speakers + 63) / 64;
        bits_.assign(static_cast<std::size_t>(chunks) * words_per_chunk_, 0);
    }
    std::uint8_t at(int c, int f, int s) const {
        const std::size_t bit = static_cast<std::size_t>(f) * speakers + s;
        return (bits_[c * words_per_chunk_ + bit / 64] >> (bit % 64)) & 1;
    }
    void set(int c, int f, int s) {
        const std::size_t bit = static_cast<std::size_t>(f) * speakers + s;
        bits_[c * words_per_chunk_ + bit / 64] |= std::uint64_t{1} << (bit % 64);
    }

private:
    std::size_t words_per_chunk_ = 0;
    std::vector<std::uint64_t> bits_;
};

// The first frame of window c on the timeline, and the timeline's length.
int window_first_frame(const WindowActivity& windows, int chunk);
int timeline_frames(const WindowActivity& windows);

// Speakers at each frame of the timeline (average over windows, rounded
// half to even).
std::vector<int> speaker_count(const WindowActivity& windows);

// Frames × speakers activity (0 or 1) of the global speakers; `clusters`
// holds, per chunk and local speaker, the global speaker or -2 for none.
std::vector<std::vector<std::uint8_t>> reconstruct(const WindowActivity& windows, const std::vector<int>& clusters,
                                                   const std::vector<int>& count);

struct Turn {
    double start = 0;
    double end = 0;
    std::string label;
};

// Turns from the activity (a turn runs from the centre of its first active
// frame to the centre of the first inactive one), cut at `duration`,
// ordered by start, then label.
std::vector<Turn> activity_turns(const std::vector<std::vector<std::uint8_t>>& activity, double duration);

}  // namespace savrun::voz::diarization
