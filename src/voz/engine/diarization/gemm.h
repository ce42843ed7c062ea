// The one matrix product the networks' heavy layers run through: row-major
// float32 matrices, out = a · b. Eigen compiled twice, for the baseline
// x86-64 the program is built for and for AVX2 with FMA, the latter chosen
// once by the processor's features.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace savrun::voz::diarization {

// out (m × n) = a (m × k) · b (k × n), each row-major, a dense, the rows of
// b `b_stride` floats apart and those of out `out_stride` apart; out does
// not overlap the others.
void multiply(const float* a, const float* b, float* out, std::int64_t m, std::int64_t k, std::int64_t n,
              std::int64_t b_stride, std::int64_t out_stride);

// out (m) = a (m × k) · x (k), a row-major and dense: the kernel's
// matrix-vector product, as multiply gives it for n = 1 without walking out
// as a matrix.
void multiply_vector(const float* a, const float* x, float* out, std::int64_t m, std::int64_t k);

// A product's left factor (a network's weights, m × k) packed once, when
// the network is loaded, in the layout of the kernel this processor runs
// (the AVX2 one where it is there, else the baseline), instead of at every
// product.
struct PackedWeights {
    struct Layout {
        std::int64_t kc = 0, nc = 0;        // the blocking it was packed for
        std::vector<std::size_t> offsets;  // each block's first float after `start`
        std::vector<float> values;
        std::size_t start = 0;  // the first float on a 64-byte boundary
    };
    std::int64_t m = 0, k = 0;
    Layout baseline, avx2;
};
PackedWeights pack_weights(const float* a, std::int64_t m, std::int64_t k);
// multiply(a, …) with a's packing from `packed` (where it fits the product's
// blocking; otherwise a is packed as usual): the same sums, bit for bit. A
// null `a`, where can_unpack(packed): the weights are held only packed, and a
// product the packing does not fit takes them back from it first
// (unpack_weights), the same sums still.
void multiply(const PackedWeights& packed, const float* a, const float* b, float* out, std::int64_t n,
              std::int64_t b_stride, std::int64_t out_stride);
// Whether unpack_weights can give the weights back from `packed`: packed,
// and few enough for each one's index to be a float.
bool can_unpack(const PackedWeights& packed);
// The m × k weights, row-major, into `a`, exactly as they were packed.
void unpack_weights(const PackedWeights& packed, float* a);

// Whether multiply runs the AVX2 + FMA kernel on this processor.
bool multiply_uses_avx2();
// For measurements: the baseline kernel even where AVX2 is there.
void prefer_baseline_multiply(bool baseline);

namespace baseline {
void multiply(const float* a, const float* b, float* out, std::int64_t m, std::int64_t k, std::int64_t n,
              std::int64_t b_stride, std::int64_t out_stride);
void multiply_vector(const float* a, const float* x, float* out, std::int64_t m, std::int64_t k);
void pack(const float* a, std::int64_t m, std::int64_t k, PackedWeights::Layout& layout);
bool multiply(const PackedWeights::Layout& layout, std::int64_t m, std::int64_t k, const float* b, float* out,
              std::int64_t n, std::int64_t b_stride, std::int64_t out_stride);
}  // namespace baseline

namespace avx2 {
// The same product compiled for AVX2 with FMA (gemm_avx2.cpp); only called
// where the processor has both.
void multiply(const float* a, const float* b, float* out, std::int64_t m, std::int64_t k, std::int64_t n,
              std::int64_t b_stride, std::int64_t out_stride);
void multiply_vector(const float* a, const float* x, float* out, std::int64_t m, std::int64_t k);
void pack(const float* a, std::int64_t m, std::int64_t k, PackedWeights::Layout& layout);
bool multiply(const PackedWeights::Layout& layout, std::int64_t m, std::int64_t k, const float* b, float* out,
              std::int64_t n, std::int64_t b_stride, std::int64_t out_stride);
}  // namespace avx2

}  // namespace savrun::voz::diarization
