// The matrix product compiled with -mavx2 -mfma (see CMakeLists.txt). Eigen's
// templates are renamed here, so that none of this file's AVX2 copies of
// them can stand in, at link time, for the baseline copies the rest of the
// program uses (both would otherwise carry the same names).
#include "voz/engine/diarization/gemm.h"

#if defined(__x86_64__) || defined(__i386__)

#if !defined(__AVX2__) || !defined(__FMA__)
#error "gemm_avx2.cpp is compiled with -mavx2 -mfma"
#endif

#define Eigen savrun_eigen_avx2
#include <Eigen/Core>

#include "voz/engine/diarization/gemm_packed.h"

namespace savrun::voz::diarization::avx2 {

void multiply(const float* a, const float* b, float* out, std::int64_t m, std::int64_t k, std::int64_t n,
              std::int64_t b_stride, std::int64_t out_stride) {
    using Rows = Eigen::Matrix<float, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>;
    using Strided = Eigen::OuterStride<>;
    Eigen::Map<Rows, 0, Strided>(out, m, n, Strided(out_stride)).noalias() =
        Eigen::Map<const Rows>(a, m, k) * Eigen::Map<const Rows, 0, Strided>(b, k, n, Strided(b_stride));
}

void multiply_vector(const float* a, const float* x, float* out, std::int64_t m, std::int64_t k) {
    using Rows = Eigen::Matrix<float, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>;
    Eigen::Map<Eigen::VectorXf>(out, m).noalias() = Eigen::Map<const Rows>(a, m, k) * Eigen::Map<const Eigen::VectorXf>(x, k);
}

void pack(const float* a, std::int64_t m, std::int64_t k, PackedWeights::Layout& layout) {
    pack_blocks(a, m, k, kNominalBand, layout);
}

bool multiply(const PackedWeights::Layout& layout, std::int64_t m, std::int64_t k, const float* b, float* out,
              std::int64_t n, std::int64_t b_stride, std::int64_t out_stride) {
    return multiply_packed(layout, m, k, b, out, n, b_stride, out_stride);
}

}  // namespace savrun::voz::diarization::avx2

#endif
