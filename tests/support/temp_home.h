// A fresh HOME (and no APPDATA) for one test, so that the data folder lies
// in a temporary folder; the previous values come back afterwards.
#pragma once

#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>

#include "support/scoped_env.h"
#include "support/start_up_hooks.h"
#include "support/temp_dir.h"

namespace savrun::testing {

class TempHome {
public:
    TempHome() {
        register_start_up_hooks();
        env_.set("HOME", dir_.path().string()).unset("APPDATA");
    }

    const std::filesystem::path& dir() const { return dir_.path(); }
    // Where the data folder lies with this HOME.
    std::filesystem::path data_dir() const { return dir_ / ".config" / "Savrun"; }

private:
    TempDir dir_;
    ScopedEnv env_;
};

// Reads a whole file; empty when it cannot be read.
inline std::string slurp(const std::filesystem::path& path) {
    std::string out;
    if (FILE* f = std::fopen(path.c_str(), "rb")) {
        char buf[65536];
        std::size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
        std::fclose(f);
    }
    return out;
}

// Writes a whole file, making the folders above it.
inline void write_text(const std::filesystem::path& path, std::string_view text) {
    std::filesystem::create_directories(path.parent_path());
    if (FILE* f = std::fopen(path.c_str(), "wb")) {
        std::fwrite(text.data(), 1, text.size(), f);
        std::fclose(f);
    }
}

}  // namespace savrun::testing
