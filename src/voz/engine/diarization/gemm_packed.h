// The product with its left factor packed beforehand, written once and
// compiled into gemm.cpp and gemm_avx2.cpp, each with its own Eigen (the
// latter renamed) and so with its own kernel and packing layout. It is
// Eigen's own sequential product (GeneralMatrixMatrix.h) step for step:
// the same blocking, the same packing of the right factor, the same kernel
// on the same blocks, so that every sum is the one Eigen gives, bit for
// bit; only the weights' packing is done once instead of per call.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include <Eigen/Core>

#include "voz/engine/diarization/gemm.h"

namespace savrun::voz::diarization {
namespace {

// A row-major product out = a · b is Eigen's column-major outᵀ = bᵀ · aᵀ:
// b is the kernel's left-hand side, the weights a its right-hand side.
using PackIndex = Eigen::Index;
using Traits = Eigen::internal::gebp_traits<float, float>;
using LhsMapper = Eigen::internal::const_blas_data_mapper<float, PackIndex, Eigen::ColMajor>;
using RhsMapper = Eigen::internal::const_blas_data_mapper<float, PackIndex, Eigen::ColMajor>;
using ResMapper = Eigen::internal::blas_data_mapper<float, PackIndex, Eigen::ColMajor, Eigen::Unaligned, 1>;

// The blocking Eigen picks for out (m × n) = a (m × k) · b (k × n).
void blocking_of(PackIndex m, PackIndex k, PackIndex n, PackIndex& kc, PackIndex& mc, PackIndex& nc) {
    kc = k;
    mc = n;
    nc = m;
    Eigen::internal::computeProductBlockingSizes<float, float, 1, PackIndex>(kc, mc, nc, 1);
    mc = std::min(n, mc);
    nc = std::min(m, nc);
}

// The weights are packed for bands of about a thousand columns; the
// blocking does not depend on the band's width past a few dozen columns,
// and a product whose blocking differs packs its weights itself.
constexpr PackIndex kNominalBand = 1024;

constexpr std::size_t kBlockAlign = 16;  // floats: 64 bytes

// The weights' blocks as the kernel reads them, for bands `n` wide.
void pack_blocks(const float* a, PackIndex m, PackIndex k, PackIndex n, PackedWeights::Layout& layout) {
    PackIndex mc = 0;
    blocking_of(m, k, n, layout.kc, mc, layout.nc);
    layout.offsets.clear();
    std::size_t size = 0;
    for (PackIndex k2 = 0; k2 < k; k2 += layout.kc)
        for (PackIndex j2 = 0; j2 < m; j2 += layout.nc) {
            layout.offsets.push_back(size);
            const auto count = static_cast<std::size_t>(std::min(k2 + layout.kc, k) - k2) *
                               static_cast<std::size_t>(std::min(j2 + layout.nc, m) - j2);
            size += (count + kBlockAlign - 1) / kBlockAlign * kBlockAlign;
        }
    layout.values.assign(size + kBlockAlign, 0.0f);
    const auto misaligned = reinterpret_cast<std::uintptr_t>(layout.values.data()) % (kBlockAlign * sizeof(float));
    layout.start = misaligned == 0 ? 0 : kBlockAlign - misaligned / sizeof(float);
    Eigen::internal::gemm_pack_rhs<float, PackIndex, RhsMapper, Traits::nr, Eigen::ColMajor> pack_rhs;
    const RhsMapper rhs(a, k);
    std::size_t block = 0;
    for (PackIndex k2 = 0; k2 < k; k2 += layout.kc)
        for (PackIndex j2 = 0; j2 < m; j2 += layout.nc, ++block)
            pack_rhs(layout.values.data() + layout.start + layout.offsets[block], rhs.getSubMapper(k2, j2),
                     std::min(k2 + layout.kc, k) - k2, std::min(j2 + layout.nc, m) - j2);
}

// out (m × n, zeroed) += a · b with a's blocks from `layout`; false where
// Eigen would block this product otherwise than the layout was packed for.
bool multiply_packed(const PackedWeights::Layout& layout, PackIndex m, PackIndex k, const float* b, float* out,
                     PackIndex n, PackIndex b_stride, PackIndex out_stride) {
    // Eigen multiplies coefficient by coefficient, not through the kernel,
    // where the three sizes add up to less than 20 (GeneralProduct.h).
    if (m + k + n < EIGEN_GEMM_TO_COEFFBASED_THRESHOLD) return false;
    PackIndex kc = 0, mc = 0, nc = 0;
    blocking_of(m, k, n, kc, mc, nc);
    if (kc != layout.kc || nc != layout.nc || layout.values.empty()) return false;
    Eigen::internal::gemm_pack_lhs<float, PackIndex, LhsMapper, Traits::mr, Traits::LhsProgress,
                                   typename Traits::LhsPacket4Packing, Eigen::ColMajor>
        pack_lhs;
    Eigen::internal::gebp_kernel<float, float, PackIndex, ResMapper, Traits::mr, Traits::nr, false, false> gebp;
    const LhsMapper lhs(b, b_stride);
    const ResMapper res(out, out_stride, 1);
    thread_local std::vector<float, Eigen::aligned_allocator<float>> block_a;
    block_a.resize(static_cast<std::size_t>(kc * mc));
    for (PackIndex i2 = 0; i2 < n; i2 += mc) {
        const PackIndex actual_mc = std::min(i2 + mc, n) - i2;
        std::size_t block = 0;
        for (PackIndex k2 = 0; k2 < k; k2 += kc) {
            const PackIndex actual_kc = std::min(k2 + kc, k) - k2;
            pack_lhs(block_a.data(), lhs.getSubMapper(i2, k2), actual_kc, actual_mc);
            for (PackIndex j2 = 0; j2 < m; j2 += nc, ++block) {
                const PackIndex actual_nc = std::min(j2 + nc, m) - j2;
                gebp(res.getSubMapper(i2, j2), block_a.data(),
                     layout.values.data() + layout.start + layout.offsets[block], actual_mc, actual_kc, actual_nc,
                     1.0f);
            }
        }
    }
    return true;
}

}  // namespace
}  // namespace savrun::voz::diarization
