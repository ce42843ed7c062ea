// A fresh HOME (and no APPDATA) for one test, so that the data folder lies
// in a temporary folder; the previous values come back afterwards.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

namespace savrun::testing {

class TempHome {
public:
    TempHome() {
        save("HOME", home_);
        save("APPDATA", appdata_);
        std::string pattern = (std::filesystem::temp_directory_path() / "savrun-home-XXXXXX").string();
        dir_ = ::mkdtemp(pattern.data());
        setenv("HOME", dir_.c_str(), 1);
        unsetenv("APPDATA");
    }
    ~TempHome() {
        restore("HOME", home_);
        restore("APPDATA", appdata_);
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }
    TempHome(const TempHome&) = delete;
    TempHome& operator=(const TempHome&) = delete;

    const std::filesystem::path& dir() const { return dir_; }
    // Where the data folder lies with this HOME.
    std::filesystem::path data_dir() const { return dir_ / ".config" / "Savrun"; }

private:
    static void save(const char* name, std::optional<std::string>& slot) {
        if (const char* v = std::getenv(name)) slot = v;
    }
    static void restore(const char* name, const std::optional<std::string>& slot) {
        if (slot) {
            setenv(name, slot->c_str(), 1);
        } else {
            unsetenv(name);
        }
    }

    std::filesystem::path dir_;
    std::optional<std::string> home_;
    std::optional<std::string> appdata_;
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

}  // namespace savrun::testing
