// The backend in force for this process: read from "backend.json" once, at
// first use, and kept until the process ends. A newly saved choice takes
// effect at the next start.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace savrun::account {

struct ActiveBackend {
    bool local = false;
    std::string url;              // the local backend's normalised address (local only)
    std::string publishable_key;  // the local backend's key (local only)
    // Why "backend.json" was ignored; the hosted backend is then in force.
    std::optional<std::string> problem;
};

// Reads and checks "backend.json" of the given data folder. Any problem
// leaves the hosted backend in force and is kept as the problem.
ActiveBackend load_active_backend(const std::optional<std::filesystem::path>& data_dir);

// The process-wide value; the first caller loads it, concurrent first
// callers wait for that one load.
const ActiveBackend& active_backend();

// True while the local backend is the one in use.
bool active_backend_is_local();

}  // namespace savrun::account
