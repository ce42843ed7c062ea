// From speaker embeddings to speakers: the PLDA transform, agglomerative
// clustering (centroid linkage on length-normalised embeddings, cut at a
// distance threshold) as the starting point of VBx (variational Bayes over
// the PLDA-transformed embeddings, without the temporal model), and the
// assignment of every embedding to the nearest speaker centroid.
#pragma once

#include <memory>
#include <mutex>
#include <string_view>
#include <vector>

#include <Eigen/Core>

#include "base/error.h"
#include "voz/engine/diarization/tensor_files.h"

namespace savrun::voz::diarization {

using RowMatrixD = Eigen::Matrix<double, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>;
using RowMatrixF = Eigen::Matrix<float, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>;

struct PldaArrays {
    NpyArray lda, mean1, mean2, mu, psi, tr;
};

class Plda {
public:
    // lda is embedding × reduced, mean1 embedding, mean2, mu and psi reduced,
    // tr reduced × reduced.
    static Result<Plda> from_arrays(const PldaArrays& arrays);

    // Centre, length-normalise, reduce, centre and normalise again, then
    // project onto the PLDA's between-speaker directions (largest first).
    RowMatrixD transform(const RowMatrixD& embeddings) const;
    // Between-speaker variances of those directions.
    const Eigen::VectorXd& phi() const { return phi_; }
    int input_dimension() const { return static_cast<int>(lda_.rows()); }

private:
    Plda() = default;
    Eigen::MatrixXd lda_;
    Eigen::RowVectorXd mean1_, mean2_, mu_;
    Eigen::MatrixXd projection_;  // rows: directions
    Eigen::VectorXd phi_;
};

// The most points whose every pair's distance is held at once (16 MiB of
// doubles).
inline constexpr Eigen::Index kPairTablePoints = 2048;

// Flat clusters (0, 1, … in order of first appearance) of the rows of
// `points` under centroid linkage, every cluster's merges at most
// `threshold` apart. Past `pair_table_points` points only the clusters'
// centroids are held (the points' own memory, taken over), not every
// pair's distance.
std::vector<int> centroid_linkage_clusters(RowMatrixD points, double threshold,
                                           Eigen::Index pair_table_points = kPairTablePoints);

struct VbxSettings {
    double fa = 0.07;
    double fb = 0.8;
    int max_iterations = 20;
    double init_smoothing = 7.0;
    double epsilon = 1e-4;
};
struct VbxResult {
    RowMatrixD responsibilities;  // embeddings × initial clusters
    Eigen::VectorXd priors;       // per initial cluster
};
VbxResult vbx(const std::vector<int>& initial, const RowMatrixD& features, const Eigen::VectorXd& phi,
              const VbxSettings& settings);

// The speaker of each embedding (rows of `embeddings`, some marked
// inactive): -2 for inactive ones, else the index of the nearest centroid
// by cosine distance. Fewer than two active embeddings make one speaker.
std::vector<int> cluster_embeddings(const RowMatrixD& embeddings, const std::vector<bool>& active, const Plda& plda,
                                    double threshold, const VbxSettings& settings);
// The same for embeddings held as floats, each taken as its double: the
// same answer as for their doubles, without holding them all as doubles.
std::vector<int> cluster_embeddings(const RowMatrixF& embeddings, const std::vector<bool>& active, const Plda& plda,
                                    double threshold, const VbxSettings& settings);

// Rows of floats of which only those given are held, in blocks of a few
// hundred (a long pass's embeddings, most of its windows' local speakers
// silent); a row never given reads as zeros.
class SparseRows {
public:
    SparseRows(Eigen::Index rows, Eigen::Index dimension);
    Eigen::Index rows() const { return static_cast<Eigen::Index>(slots_.size()); }
    Eigen::Index cols() const { return dimension_; }
    // Holds `values` (cols() of them) as row i, once per row; several
    // threads may give rows at once.
    void set(Eigen::Index i, const float* values);
    Eigen::Map<const Eigen::RowVectorXf> row(Eigen::Index i) const;

private:
    static constexpr Eigen::Index kBlockRows = 256;
    Eigen::Index dimension_;
    std::mutex lock_;  // Lock order: a leaf lock; guards the blocks and slots while rows are given.
    std::vector<std::unique_ptr<float[]>> blocks_;
    std::vector<std::int32_t> slots_;  // per row, its place among the held ones, -1 for none
    std::int32_t held_ = 0;
    std::vector<float> zeros_;
};
// The same answer as for the rows as a matrix of floats.
std::vector<int> cluster_embeddings(const SparseRows& embeddings, const std::vector<bool>& active, const Plda& plda,
                                    double threshold, const VbxSettings& settings);

}  // namespace savrun::voz::diarization
