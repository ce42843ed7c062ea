// What the speaker-separation tests share: the reference files written by
// make_diarization_fixtures.py, read with the engine's own readers, and the
// models folder it writes (the small networks in the published layout).
#pragma once

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "support/temp_dir.h"
#include "voz/engine/diarization/clustering.h"
#include "voz/engine/diarization/layers.h"
#include "voz/voz_audio.h"

namespace savrun::voz::voz_test {

inline std::filesystem::path diarization_fixture(const std::string& name) {
    return std::filesystem::path(SAVRUN_SOURCE_DIR) / "tests" / "voz" / "engine" / "diarization" / "fixtures" / name;
}

inline diarization::TensorTable fixture_tensors(const std::string& name) {
    auto table = diarization::parse_safetensors(file_bytes(diarization_fixture(name)), name);
    EXPECT_TRUE(table) << (table ? "" : table.error().message());
    return table ? std::move(*table) : diarization::TensorTable{};
}

inline diarization::NpyArray fixture_array(const std::string& name) {
    auto array = diarization::parse_npy(file_bytes(diarization_fixture(name)), name);
    EXPECT_TRUE(array) << (array ? "" : array.error().message());
    return array ? std::move(*array) : diarization::NpyArray{};
}

inline diarization::RowMatrixD fixture_matrix(const std::string& name) {
    auto array = fixture_array(name);
    const auto rows = array.shape.empty() ? 1 : array.shape[0];
    return Eigen::Map<const diarization::RowMatrixD>(array.values.data(), rows,
                                                     rows ? static_cast<Eigen::Index>(array.values.size()) / rows : 0);
}

// The models folder the script writes: the catalogue's nine files, laid out
// as the published ones.
inline std::string models_fixture(const std::string& name) { return "hablantes/" + name; }

inline diarization::PldaArrays fixture_plda() {
    auto plda = [](const char* name) { return fixture_array(models_fixture(name)); };
    return {plda("plda_lda.npy"), plda("plda_mean1.npy"), plda("plda_mean2.npy"),
            plda("plda_mu.npy"),  plda("plda_psi.npy"),   plda("plda_tr.npy")};
}

// The largest difference between two matrices, relative to the largest
// value of the reference (at least 1).
inline double relative_gap(const diarization::RowMatrixF& got, const diarization::RowMatrixF& want) {
    if (got.rows() != want.rows() || got.cols() != want.cols()) return 1e30;
    const double scale = std::max(1.0, static_cast<double>(want.cwiseAbs().maxCoeff()));
    return static_cast<double>((got - want).cwiseAbs().maxCoeff()) / scale;
}

// A copy of the models folder the script writes (the small networks in the
// published layout, under the catalogue's file names).
inline void plant_small_models(const std::filesystem::path& folder) {
    std::filesystem::create_directories(folder);
    std::filesystem::copy(diarization_fixture("hablantes"), folder,
                          std::filesystem::copy_options::recursive | std::filesystem::copy_options::overwrite_existing);
}

}  // namespace savrun::voz::voz_test
