#include "voz/engine/diarization/clustering.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

#include <Eigen/Cholesky>
#include <Eigen/Eigenvalues>
#include <Eigen/LU>
#include <fmt/format.h>

namespace savrun::voz::diarization {
namespace {

base::AppError plda_fault(std::string_view file, std::string_view what) {
    return base::AppError::plain(fmt::format("{}: {}", file, what));
}

void normalise_rows(RowMatrixD& x) {
    for (Eigen::Index r = 0; r < x.rows(); ++r) {
        double norm = x.row(r).norm();
        if (norm > 0) x.row(r) /= norm;
    }
}

}  // namespace

Result<Plda> Plda::from_arrays(const PldaArrays& a) {
    if (a.lda.shape.size() != 2) return std::unexpected(plda_fault("plda_lda.npy", "no es una matriz"));
    const auto e = a.lda.shape[0], r = a.lda.shape[1];
    auto is_vector = [](const NpyArray& v, std::int64_t n) { return v.shape.size() == 1 && v.shape[0] == n; };
    if (!is_vector(a.mean1, e)) return std::unexpected(plda_fault("plda_mean1.npy", "no coincide con plda_lda.npy"));
    if (!is_vector(a.mean2, r)) return std::unexpected(plda_fault("plda_mean2.npy", "no coincide con plda_lda.npy"));
    if (!is_vector(a.mu, r)) return std::unexpected(plda_fault("plda_mu.npy", "no coincide con plda_lda.npy"));
    if (!is_vector(a.psi, r)) return std::unexpected(plda_fault("plda_psi.npy", "no coincide con plda_lda.npy"));
    if (a.tr.shape.size() != 2 || a.tr.shape[0] != r || a.tr.shape[1] != r)
        return std::unexpected(plda_fault("plda_tr.npy", "no coincide con plda_lda.npy"));
    Plda plda;
    plda.lda_ = Eigen::Map<const RowMatrixD>(a.lda.values.data(), e, r);
    plda.mean1_ = Eigen::Map<const Eigen::RowVectorXd>(a.mean1.values.data(), e);
    plda.mean2_ = Eigen::Map<const Eigen::RowVectorXd>(a.mean2.values.data(), r);
    plda.mu_ = Eigen::Map<const Eigen::RowVectorXd>(a.mu.values.data(), r);
    Eigen::VectorXd psi = Eigen::Map<const Eigen::VectorXd>(a.psi.values.data(), r);
    Eigen::MatrixXd tr = Eigen::Map<const RowMatrixD>(a.tr.values.data(), r, r);
    if (!tr.allFinite() || !psi.allFinite() || (psi.array() <= 0).any())
        return std::unexpected(plda_fault("plda_tr.npy", "con plda_psi.npy no forma una PLDA válida"));
    // Within-class and between-class covariances, then the directions that
    // diagonalise both.
    Eigen::FullPivLU<Eigen::MatrixXd> lu_w(tr.transpose() * tr);
    Eigen::FullPivLU<Eigen::MatrixXd> lu_b(tr.transpose() * psi.cwiseInverse().asDiagonal() * tr);
    if (!lu_w.isInvertible() || !lu_b.isInvertible()) return std::unexpected(plda_fault("plda_tr.npy", "matriz singular"));
    Eigen::MatrixXd w = lu_w.inverse(), b = lu_b.inverse();
    w = (w + w.transpose()) / 2;
    b = (b + b.transpose()) / 2;
    Eigen::GeneralizedSelfAdjointEigenSolver<Eigen::MatrixXd> solver(b, w);
    if (solver.info() != Eigen::Success) return std::unexpected(plda_fault("plda_tr.npy", "sin descomposición"));
    plda.phi_ = solver.eigenvalues().reverse();
    plda.projection_ = solver.eigenvectors().transpose().colwise().reverse();
    return plda;
}

RowMatrixD Plda::transform(const RowMatrixD& embeddings) const {
    RowMatrixD x = embeddings.rowwise() - mean1_;
    normalise_rows(x);
    x *= std::sqrt(static_cast<double>(lda_.rows()));
    RowMatrixD y = x * lda_;
    y.rowwise() -= mean2_;
    normalise_rows(y);
    y *= std::sqrt(static_cast<double>(lda_.cols()));
    y.rowwise() -= mu_;
    return y * projection_.transpose();
}

namespace {

// The distances between clusters are kept for every pair, as `Distance`.
template <class Distance>
std::vector<int> linkage_clusters(const RowMatrixD& points, double threshold) {
    const std::size_t n = static_cast<std::size_t>(points.rows());
    std::vector<int> labels(n, -1);
    if (n == 0) return labels;
    auto at = [n](std::size_t i, std::size_t j) {
        if (i > j) std::swap(i, j);
        return i * n - i * (i + 1) / 2 + j - i - 1;
    };
    std::vector<Distance> dist(n * (n - 1) / 2);
    for (std::size_t i = 0; i < n; ++i)
        for (std::size_t j = i + 1; j < n; ++j)
            dist[at(i, j)] = static_cast<Distance>((points.row(i) - points.row(j)).norm());
    std::vector<bool> alive(n, true);
    std::vector<std::size_t> size(n, 1), nearest(n, 0);
    std::vector<double> nearest_dist(n, std::numeric_limits<double>::infinity()), height(n, 0.0);
    std::vector<std::vector<std::size_t>> members(n);
    for (std::size_t i = 0; i < n; ++i) members[i] = {i};
    auto refresh = [&](std::size_t i) {
        nearest_dist[i] = std::numeric_limits<double>::infinity();
        for (std::size_t j = 0; j < n; ++j)
            if (j != i && alive[j] && dist[at(i, j)] < nearest_dist[i]) {
                nearest_dist[i] = dist[at(i, j)];
                nearest[i] = j;
            }
    };
    for (std::size_t i = 0; i < n; ++i) refresh(i);
    int next_label = 0;
    auto close_cluster = [&](std::size_t slot) {
        for (auto m : members[slot]) labels[m] = next_label;
        ++next_label;
    };
    for (std::size_t merges = 0; merges + 1 < n; ++merges) {
        std::size_t a = n;
        for (std::size_t i = 0; i < n; ++i)
            if (alive[i] && (a == n || nearest_dist[i] < nearest_dist[a])) a = i;
        std::size_t b = nearest[a];
        if (b < a) std::swap(a, b);
        const double d_ab = dist[at(a, b)];
        const double merged_height = std::max({height[a], height[b], d_ab});
        if (merged_height > threshold) {
            // Every cluster that takes part in a merge past the threshold
            // is final: all its ancestors are past it too.
            if (height[a] <= threshold && !members[a].empty()) close_cluster(a);
            if (height[b] <= threshold && !members[b].empty()) close_cluster(b);
            members[a].clear();
        } else {
            members[a].insert(members[a].end(), members[b].begin(), members[b].end());
        }
        members[b].clear();
        members[b].shrink_to_fit();
        const double na = static_cast<double>(size[a]), nb = static_cast<double>(size[b]);
        for (std::size_t k = 0; k < n; ++k) {
            if (!alive[k] || k == a || k == b) continue;
            const double dka = dist[at(k, a)], dkb = dist[at(k, b)];
            const double sq = (na * dka * dka + nb * dkb * dkb - na * nb * d_ab * d_ab / (na + nb)) / (na + nb);
            dist[at(k, a)] = static_cast<Distance>(std::sqrt(std::max(0.0, sq)));
        }
        alive[b] = false;
        size[a] += size[b];
        height[a] = merged_height;
        for (std::size_t k = 0; k < n; ++k) {
            if (!alive[k] || k == a) continue;
            if (nearest[k] == a || nearest[k] == b) refresh(k);
            else if (dist[at(k, a)] < nearest_dist[k]) {
                nearest_dist[k] = dist[at(k, a)];
                nearest[k] = a;
            }
        }
        refresh(a);
    }
    for (std::size_t i = 0; i < n; ++i)
        if (alive[i] && !members[i].empty()) close_cluster(i);
    // Number the clusters in order of their first point.
    std::vector<int> renumber(static_cast<std::size_t>(next_label), -1);
    int count = 0;
    for (auto& label : labels) {
        if (renumber[label] < 0) renumber[label] = count++;
        label = renumber[label];
    }
    return labels;
}

}  // namespace

std::vector<int> centroid_linkage_clusters(const RowMatrixD& points, double threshold) {
    // Every pair's distance is held at once: in double precision up to
    // 16,384 points (1 GiB), in single precision beyond (an import of a
    // long recording), where merges that differ in the last bits may come
    // in another order.
    if (points.rows() <= 16'384) return linkage_clusters<double>(points, threshold);
    return linkage_clusters<float>(points, threshold);
}

VbxResult vbx(const std::vector<int>& initial, const RowMatrixD& x, const Eigen::VectorXd& phi,
              const VbxSettings& settings) {
    const Eigen::Index n = x.rows(), d = x.cols();
    const int k = initial.empty() ? 0 : *std::max_element(initial.begin(), initial.end()) + 1;
    RowMatrixD gamma(n, k);
    for (Eigen::Index i = 0; i < n; ++i) {
        // softmax of the one-hot start times the smoothing
        const double big = std::exp(settings.init_smoothing);
        const double denominator = big + (k - 1);
        for (int j = 0; j < k; ++j) gamma(i, j) = (j == initial[i] ? big : 1.0) / denominator;
    }
    Eigen::VectorXd pi = Eigen::VectorXd::Constant(k, 1.0 / k);
    Eigen::VectorXd g(n);
    for (Eigen::Index i = 0; i < n; ++i)
        g[i] = -0.5 * (x.row(i).squaredNorm() + static_cast<double>(d) * std::log(2 * std::numbers::pi));
    const Eigen::RowVectorXd v = phi.cwiseSqrt().transpose();
    RowMatrixD rho = x.array().rowwise() * v.array();
    const double ratio = settings.fa / settings.fb;
    double last_elbo = -std::numeric_limits<double>::infinity();
    for (int iteration = 0; iteration < settings.max_iterations; ++iteration) {
        Eigen::VectorXd counts = gamma.colwise().sum().transpose();
        RowMatrixD inv_l(k, d);
        for (int j = 0; j < k; ++j)
            inv_l.row(j) = (1.0 + ratio * counts[j] * phi.array()).inverse().transpose();
        RowMatrixD alpha = ratio * inv_l.array() * (gamma.transpose() * rho).array();
        RowMatrixD log_p = rho * alpha.transpose();
        Eigen::VectorXd penalty = (inv_l.array() + alpha.array().square()).matrix() * phi;
        for (Eigen::Index i = 0; i < n; ++i)
            for (int j = 0; j < k; ++j) log_p(i, j) = settings.fa * (log_p(i, j) - 0.5 * penalty[j] + g[i]);
        Eigen::RowVectorXd log_pi = (pi.array() + 1e-8).log().transpose();
        double total = 0;
        for (Eigen::Index i = 0; i < n; ++i) {
            Eigen::RowVectorXd row = log_p.row(i) + log_pi;
            const double top = row.maxCoeff();
            const double lse = top + std::log((row.array() - top).exp().sum());
            gamma.row(i) = (row.array() - lse).exp();
            total += lse;
        }
        pi = gamma.colwise().sum().transpose();
        pi /= pi.sum();
        const double elbo =
            total + settings.fb * 0.5 * (inv_l.array().log() - inv_l.array() - alpha.array().square() + 1).sum();
        if (iteration > 0 && elbo - last_elbo < settings.epsilon) break;
        last_elbo = elbo;
    }
    return {std::move(gamma), std::move(pi)};
}

std::vector<int> cluster_embeddings(const RowMatrixD& embeddings, const std::vector<bool>& active, const Plda& plda,
                                    double threshold, const VbxSettings& settings) {
    const Eigen::Index n = embeddings.rows();
    std::vector<int> result(static_cast<std::size_t>(n), -2);
    std::vector<Eigen::Index> train;
    for (Eigen::Index i = 0; i < n; ++i)
        if (active[i] && embeddings.row(i).allFinite() && embeddings.row(i).squaredNorm() > 0) train.push_back(i);
    if (train.size() < 2) {
        for (Eigen::Index i = 0; i < n; ++i)
            if (active[i]) result[i] = 0;
        return result;
    }
    RowMatrixD x(static_cast<Eigen::Index>(train.size()), embeddings.cols());
    for (std::size_t r = 0; r < train.size(); ++r) x.row(static_cast<Eigen::Index>(r)) = embeddings.row(train[r]);
    RowMatrixD normed = x;
    normalise_rows(normed);
    auto initial = centroid_linkage_clusters(normed, threshold);
    auto fit = vbx(initial, plda.transform(x), plda.phi(), settings);
    std::vector<Eigen::Index> kept;
    for (Eigen::Index j = 0; j < fit.priors.size(); ++j)
        if (fit.priors[j] > 1e-7) kept.push_back(j);
    RowMatrixD centroids(static_cast<Eigen::Index>(kept.size()), x.cols());
    for (std::size_t c = 0; c < kept.size(); ++c) {
        auto weights = fit.responsibilities.col(kept[c]);
        centroids.row(static_cast<Eigen::Index>(c)) = (weights.transpose() * x) / weights.sum();
    }
    for (Eigen::Index i = 0; i < n; ++i) {
        if (!active[i]) continue;
        const double norm = embeddings.row(i).norm();
        int best = 0;
        double best_score = -std::numeric_limits<double>::infinity();
        for (Eigen::Index c = 0; c < centroids.rows(); ++c) {
            const double similarity = embeddings.row(i).dot(centroids.row(c)) / (norm * centroids.row(c).norm());
            if (similarity > best_score) {  // NaN never wins: the first centroid stays
                best_score = similarity;
                best = static_cast<int>(c);
            }
        }
        result[i] = best;
    }
    return result;
}

}  // namespace savrun::voz::diarization
