#include "voz/engine/diarization/gemm.h"

#include <atomic>

#include <Eigen/Core>

namespace savrun::voz::diarization {
namespace {

using Rows = Eigen::Matrix<float, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>;

bool has_avx2_fma() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
#else
    return false;
#endif
}

std::atomic<bool> baseline_preferred{false};

}  // namespace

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

void baseline::multiply(const float* a, const float* b, float* out, std::int64_t m, std::int64_t k, std::int64_t n,
                        std::int64_t b_stride, std::int64_t out_stride) {
    using Strided = Eigen::OuterStride<>;
    Eigen::Map<Rows, 0, Strided>(out, m, n, Strided(out_stride)).noalias() =
        Eigen::Map<const Rows>(a, m, k) * Eigen::Map<const Rows, 0, Strided>(b, k, n, Strided(b_stride));
}

}  // namespace savrun::voz::diarization
