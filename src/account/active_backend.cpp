#include "account/active_backend.h"

#include <fstream>
#include <mutex>

#include <nlohmann/json.hpp>

#include "core/data_dir.h"

namespace savrun::account {

namespace {

// Reads "backend.json" of the data folder; only a readable record whose mode
// is "local" selects the local backend.
bool load_is_local() {
    auto dir = core::data_dir();
    if (!dir) return false;
    std::ifstream in(*dir / "backend.json", std::ios::binary);
    if (!in) return false;
    auto json = nlohmann::json::parse(in, nullptr, false);
    return json.is_object() && json.contains("mode") && json["mode"] == "local";
}

}  // namespace

bool active_backend_is_local() {
    // Loaded once; concurrent first callers wait and see the same answer.
    static const bool is_local = load_is_local();
    return is_local;
}

}  // namespace savrun::account
