/*
 * Sends each matrix product to the AVX2 or the baseline build of the Eigen kernel and manages
 * weights packed ahead of time. The choice is made per call from a cached processor check and a
 * process-wide switch. A packed product first tries the stored blocks; if they don't suit its
 * sizes or the chosen kernel, it falls back to the plain product, recovering the weights from the
 * packing when the caller passes none.
 */
#include "voz/engine/diarization/gemm.h"

#include <algorithm>
#include <atomic>

#include <Eigen/Core>

#include "voz/engine/diarization/gemm_packed.h"

namespace savrun::voz::diarization {
namespace {

using Rows = Eigen::Matrix<float, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>;

bool has_avx2_fma() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_cpu_init();
    // Both are required, since the AVX2 build is compiled with FMA as well.
    return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
#else
    return false;
#endif
}

// Atomic because products on other threads may read it while it is being set; relaxed loads are
// enough, as it guards no other data.
std::atomic<bool> baseline_preferred{false};

}  // namespace

// Reports the processor alone: it stays true after prefer_baseline_multiply(true).
bool multiply_uses_avx2() {
    static const bool avx2 = has_avx2_fma();
    return avx2;
}

void prefer_baseline_multiply(bool baseline) { baseline_preferred = baseline; }

void multiply(const float* a, const float* b, float* out, std::int64_t m, std::int64_t k, std::int64_t n,
              std::int64_t b_stride, std::int64_t out_stride) {
#if defined(__x86_64__) || defined(__i386__)
    if (multiply_uses_avx2() && !baseline_preferred.load(std::memory_order_relaxed))
        return avx2::multiply(a, b, out, m, k, n, b_stride, out_stride);
#endif
    baseline::multiply(a, b, out, m, k, n, b_stride, out_stride);
}

void multiply_vector(const float* a, const float* x, float* out, std::int64_t m, std::int64_t k) {
#if defined(__x86_64__) || defined(__i386__)
    if (multiply_uses_avx2() && !baseline_preferred.load(std::memory_order_relaxed))
        return avx2::multiply_vector(a, x, out, m, k);
#endif
    baseline::multiply_vector(a, x, out, m, k);
}

// Fills exactly one of the two layouts. The weights are copied, so `a` need not outlive the call.
PackedWeights pack_weights(const float* a, std::int64_t m, std::int64_t k) {
    PackedWeights packed;
    packed.m = m;
    packed.k = k;
    // Only the layout of the kernel this processor runs: where AVX2 is
    // there the baseline kernel (measurements and tests only) packs its
    // weights per product, the same sums, and the model is not held twice
    // more.
#if defined(__x86_64__) || defined(__i386__)
    if (multiply_uses_avx2()) {
        avx2::pack(a, m, k, packed.avx2);
        return packed;
    }
#endif
    baseline::pack(a, m, k, packed.baseline);
    return packed;
}

void multiply(const PackedWeights& packed, const float* a, const float* b, float* out, std::int64_t n,
              std::int64_t b_stride, std::int64_t out_stride) {
    const std::int64_t m = packed.m, k = packed.k;
    // The packed kernels add into out, as Eigen's own product does after
    // zeroing it.
    for (std::int64_t r = 0; r < m; ++r) std::fill_n(out + r * out_stride, n, 0.0f);
    bool done = false;
#if defined(__x86_64__) || defined(__i386__)
    // Each kernel must get its own layout. With the baseline preferred on an AVX2 processor,
    // packed.baseline is empty, so the call returns false and the fallback below runs.
    if (multiply_uses_avx2() && !baseline_preferred.load(std::memory_order_relaxed))
        done = avx2::multiply(packed.avx2, m, k, b, out, n, b_stride, out_stride);
    else
#endif
        done = baseline::multiply(packed.baseline, m, k, b, out, n, b_stride, out_stride);
    // A false return comes before anything is added to out, and the plain product below overwrites
    // out, so no partial sums remain.
    if (done) return;
    std::vector<float> unpacked;
    // Needs can_unpack(packed) to hold. The recovered copy lives for this call alone, so a null
    // `a` pays for unpacking at every product that falls back.
    if (!a) {
        unpacked.resize(static_cast<std::size_t>(m * k));
        unpack_weights(packed, unpacked.data());
        a = unpacked.data();
    }
    multiply(a, b, out, m, k, n, b_stride, out_stride);
}

namespace {

// Returns a reference into `packed`, not a copy: unpack_weights compares its address to learn
// which kernel did the packing.
const PackedWeights::Layout& filled_layout(const PackedWeights& packed) {
    return packed.avx2.values.empty() ? packed.baseline : packed.avx2;
}

}  // namespace

bool can_unpack(const PackedWeights& packed) {
    // Floats hold integers exactly up to 2^24, so larger indices would collide: 16777217 rounds to
    // 16777216. A 256 × 5120 matrix has 1310720 weights and fits.
    return !filled_layout(packed).values.empty() && packed.m * packed.k < (std::int64_t{1} << 24);
}

// The packing only moves each weight and leaves zeros between the blocks:
// packing every weight's own index plus one, by the same kernel's packing,
// tells where each went.
void unpack_weights(const PackedWeights& packed, float* a) {
    const auto& layout = filled_layout(packed);
    const std::int64_t count = packed.m * packed.k;
    std::vector<float> indices(static_cast<std::size_t>(count));
    // Plus one, so that weight 0 can be told from the zero padding.
    for (std::int64_t i = 0; i < count; ++i) indices[static_cast<std::size_t>(i)] = static_cast<float>(i + 1);
    PackedWeights::Layout where;
#if defined(__x86_64__) || defined(__i386__)
    if (&layout == &packed.avx2)
        avx2::pack(indices.data(), packed.m, packed.k, where);
    else
#endif
        baseline::pack(indices.data(), packed.m, packed.k, where);
    // The two buffers may reach their 64-byte boundary at different offsets, so positions count
    // from each one's start, and the shorter remainder bounds the loop.
    const std::size_t size = std::min(where.values.size() - where.start, layout.values.size() - layout.start);
    for (std::size_t p = 0; p < size; ++p) {
        const float index = where.values[where.start + p];
        // If position p holds 5 in `where`, the packed float at p is weight number 4 in row-major
        // order.
        if (index > 0) a[static_cast<std::int64_t>(index) - 1] = layout.values[layout.start + p];
    }
}

void baseline::pack(const float* a, std::int64_t m, std::int64_t k, PackedWeights::Layout& layout) {
    pack_blocks(a, m, k, kNominalBand, layout);
}

bool baseline::multiply(const PackedWeights::Layout& layout, std::int64_t m, std::int64_t k, const float* b,
                        float* out, std::int64_t n, std::int64_t b_stride, std::int64_t out_stride) {
    return multiply_packed(layout, m, k, b, out, n, b_stride, out_stride);
}

void baseline::multiply(const float* a, const float* b, float* out, std::int64_t m, std::int64_t k, std::int64_t n,
                        std::int64_t b_stride, std::int64_t out_stride) {
    using Strided = Eigen::OuterStride<>;
    // noalias writes straight into out without a temporary, which is correct only because out
    // overlaps neither factor.
    Eigen::Map<Rows, 0, Strided>(out, m, n, Strided(out_stride)).noalias() =
        Eigen::Map<const Rows>(a, m, k) * Eigen::Map<const Rows, 0, Strided>(b, k, n, Strided(b_stride));
}

void baseline::multiply_vector(const float* a, const float* x, float* out, std::int64_t m, std::int64_t k) {
    Eigen::Map<Eigen::VectorXf>(out, m).noalias() = Eigen::Map<const Rows>(a, m, k) * Eigen::Map<const Eigen::VectorXf>(x, k);
}

}  // namespace savrun::voz::diarization
