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
    // A row's numbers depend on that row alone: in blocks of rows, so that
    // an hour's embeddings (22 MB as doubles) are not copied whole again.
    // Each block keeps at least kBlock rows, so that no product is a
    // matrix-vector one, which sums in another order.
    constexpr Eigen::Index kBlock = 1024;
    const Eigen::Index n = embeddings.rows();
    RowMatrixD out(n, projection_.rows());
    for (Eigen::Index r0 = 0; r0 < n;) {
        const Eigen::Index rows = n - r0 < 2 * kBlock ? n - r0 : kBlock;
        RowMatrixD x = embeddings.middleRows(r0, rows).rowwise() - mean1_;
        normalise_rows(x);
        x *= std::sqrt(static_cast<double>(lda_.rows()));
        RowMatrixD y = x * lda_;
        y.rowwise() -= mean2_;
        normalise_rows(y);
        y *= std::sqrt(static_cast<double>(lda_.cols()));
        y.rowwise() -= mu_;
        out.middleRows(r0, rows) = y * projection_.transpose();
        r0 += rows;
    }
    return out;
}

namespace {

// Every pair's distance between clusters, held at once as `Distance`, each
// merged cluster's distances to the others updated by the Lance–Williams
// formula for centroids.
template <class Distance>
class PairDistances {
public:
    explicit PairDistances(const RowMatrixD& points) : n_(static_cast<std::size_t>(points.rows())), dist_(n_ * (n_ - 1) / 2) {
        for (std::size_t i = 0; i < n_; ++i)
            for (std::size_t j = i + 1; j < n_; ++j)
                dist_[at(i, j)] = static_cast<Distance>((points.row(i) - points.row(j)).norm());
    }
    double operator()(std::size_t i, std::size_t j) const { return dist_[at(i, j)]; }
    // `b` joins `a`, of `na` and `nb` points; `alive` before the merge.
    void merge(std::size_t a, std::size_t b, double na, double nb, const std::vector<bool>& alive) {
        const double d_ab = dist_[at(a, b)];
        for (std::size_t k = 0; k < n_; ++k) {
            if (!alive[k] || k == a || k == b) continue;
            const double dka = dist_[at(k, a)], dkb = dist_[at(k, b)];
            const double sq = (na * dka * dka + nb * dkb * dkb - na * nb * d_ab * d_ab / (na + nb)) / (na + nb);
            dist_[at(k, a)] = static_cast<Distance>(std::sqrt(std::max(0.0, sq)));
        }
    }

private:
    std::size_t at(std::size_t i, std::size_t j) const {
        if (i > j) std::swap(i, j);
        return i * n_ - i * (i + 1) / 2 + j - i - 1;
    }
    std::size_t n_;
    std::vector<Distance> dist_;
};

// The clusters' centroids only, each distance computed when asked: memory
// that grows with the points, not with their pairs. The same distances as
// PairDistances but for the last bits.
class CentroidDistances {
public:
    explicit CentroidDistances(RowMatrixD points) : centroids_(std::move(points)) {}
    double operator()(std::size_t i, std::size_t j) const {
        return (centroids_.row(static_cast<Eigen::Index>(i)) - centroids_.row(static_cast<Eigen::Index>(j))).norm();
    }
    void merge(std::size_t a, std::size_t b, double na, double nb, const std::vector<bool>&) {
        const auto ra = static_cast<Eigen::Index>(a), rb = static_cast<Eigen::Index>(b);
        centroids_.row(ra) = (na * centroids_.row(ra) + nb * centroids_.row(rb)) / (na + nb);
    }

private:
    RowMatrixD centroids_;
};

template <class Distances>
std::vector<int> linkage_clusters(RowMatrixD points, double threshold) {
    const std::size_t n = static_cast<std::size_t>(points.rows());
    std::vector<int> labels(n, -1);
    if (n == 0) return labels;
    Distances dist(std::move(points));
    std::vector<bool> alive(n, true);
    std::vector<std::size_t> size(n, 1), nearest(n, 0);
    std::vector<double> nearest_dist(n, std::numeric_limits<double>::infinity()), height(n, 0.0);
    std::vector<std::vector<std::size_t>> members(n);
    for (std::size_t i = 0; i < n; ++i) members[i] = {i};
    auto refresh = [&](std::size_t i) {
        nearest_dist[i] = std::numeric_limits<double>::infinity();
        for (std::size_t j = 0; j < n; ++j) {
            if (j == i || !alive[j]) continue;
            const double d = dist(i, j);
            if (d < nearest_dist[i]) {
                nearest_dist[i] = d;
                nearest[i] = j;
            }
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
        const double d_ab = dist(a, b);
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
        dist.merge(a, b, static_cast<double>(size[a]), static_cast<double>(size[b]), alive);
        alive[b] = false;
        size[a] += size[b];
        height[a] = merged_height;
        for (std::size_t k = 0; k < n; ++k) {
            if (!alive[k] || k == a) continue;
            if (nearest[k] == a || nearest[k] == b) {
                refresh(k);
                continue;
            }
            const double d = dist(k, a);
            if (d < nearest_dist[k]) {
                nearest_dist[k] = d;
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

std::vector<int> centroid_linkage_clusters(RowMatrixD points, double threshold, Eigen::Index pair_table_points) {
    // A live pass's 600 s hold at most 1,773 points: their pairs' table.
    // An import of more than about ten minutes would need hundreds of
    // megabytes for it (an hour's 10,773 points: 464 MB): only the
    // centroids then, each distance computed when asked, where merges that
    // differ in the last bits may come in another order.
    if (points.rows() <= pair_table_points) return linkage_clusters<PairDistances<double>>(points, threshold);
    return linkage_clusters<CentroidDistances>(std::move(points), threshold);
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

namespace {

// `embeddings` is a row-major matrix of doubles or of floats, each row read
// as a vector of doubles.
template <class Matrix>
std::vector<int> cluster_rows(const Matrix& embeddings, const std::vector<bool>& active, const Plda& plda,
                              double threshold, const VbxSettings& settings) {
    const Eigen::Index n = embeddings.rows();
    std::vector<int> result(static_cast<std::size_t>(n), -2);
    Eigen::RowVectorXd row(embeddings.cols());
    const auto row_at = [&](Eigen::Index i) -> const Eigen::RowVectorXd& {
        row = embeddings.row(i).template cast<double>();
        return row;
    };
    std::vector<Eigen::Index> train;
    for (Eigen::Index i = 0; i < n; ++i)
        if (active[i] && row_at(i).allFinite() && row.squaredNorm() > 0) train.push_back(i);
    if (train.size() < 2) {
        for (Eigen::Index i = 0; i < n; ++i)
            if (active[i]) result[i] = 0;
        return result;
    }
    RowMatrixD x(static_cast<Eigen::Index>(train.size()), embeddings.cols());
    for (std::size_t r = 0; r < train.size(); ++r) x.row(static_cast<Eigen::Index>(r)) = row_at(train[r]);
    RowMatrixD normed = x;
    normalise_rows(normed);
    auto initial = centroid_linkage_clusters(std::move(normed), threshold);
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
        const double norm = row_at(i).norm();
        int best = 0;
        double best_score = -std::numeric_limits<double>::infinity();
        for (Eigen::Index c = 0; c < centroids.rows(); ++c) {
            const double similarity = row.dot(centroids.row(c)) / (norm * centroids.row(c).norm());
            if (similarity > best_score) {  // NaN never wins: the first centroid stays
                best_score = similarity;
                best = static_cast<int>(c);
            }
        }
        result[i] = best;
    }
    return result;
}

}  // namespace

std::vector<int> cluster_embeddings(const RowMatrixD& embeddings, const std::vector<bool>& active, const Plda& plda,
                                    double threshold, const VbxSettings& settings) {
    return cluster_rows(embeddings, active, plda, threshold, settings);
}

std::vector<int> cluster_embeddings(const RowMatrixF& embeddings, const std::vector<bool>& active, const Plda& plda,
                                    double threshold, const VbxSettings& settings) {
    return cluster_rows(embeddings, active, plda, threshold, settings);
}

SparseRows::SparseRows(Eigen::Index rows, Eigen::Index dimension)
    : dimension_(dimension), slots_(static_cast<std::size_t>(rows), -1), zeros_(static_cast<std::size_t>(dimension), 0.0f) {}

void SparseRows::set(Eigen::Index i, const float* values) {
    std::lock_guard hold(lock_);
    auto& slot = slots_[static_cast<std::size_t>(i)];
    if (slot < 0) {
        slot = held_++;
        if (static_cast<std::size_t>(slot / kBlockRows) == blocks_.size())
            blocks_.push_back(std::make_unique<float[]>(static_cast<std::size_t>(kBlockRows * dimension_)));
    }
    std::copy(values, values + dimension_, blocks_[static_cast<std::size_t>(slot / kBlockRows)].get() + (slot % kBlockRows) * dimension_);
}

Eigen::Map<const Eigen::RowVectorXf> SparseRows::row(Eigen::Index i) const {
    const auto slot = slots_[static_cast<std::size_t>(i)];
    if (slot < 0) return Eigen::Map<const Eigen::RowVectorXf>(zeros_.data(), dimension_);
    return Eigen::Map<const Eigen::RowVectorXf>(
        blocks_[static_cast<std::size_t>(slot / kBlockRows)].get() + (slot % kBlockRows) * dimension_, dimension_);
}

std::vector<int> cluster_embeddings(const SparseRows& embeddings, const std::vector<bool>& active, const Plda& plda,
                                    double threshold, const VbxSettings& settings) {
    return cluster_rows(embeddings, active, plda, threshold, settings);
}

}  // namespace savrun::voz::diarization
