// A fresh data folder for one test: APPDATA points at a new temporary folder
// (so the data folder is <tmp>/Savrun) until the object goes away.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

namespace savrun::testing {

class TempDataDir {
public:
    TempDataDir() {
        std::string pattern = (std::filesystem::temp_directory_path() / "savrun-test-XXXXXX").string();
        root_ = ::mkdtemp(pattern.data());
        if (const char* old = std::getenv("APPDATA")) old_ = old;
        ::setenv("APPDATA", root_.c_str(), 1);
    }
    ~TempDataDir() {
        if (old_) {
            ::setenv("APPDATA", old_->c_str(), 1);
        } else {
            ::unsetenv("APPDATA");
        }
        std::error_code ec;
        std::filesystem::remove_all(root_, ec);
    }
    TempDataDir(const TempDataDir&) = delete;
    TempDataDir& operator=(const TempDataDir&) = delete;

    const std::filesystem::path& root() const { return root_; }
    // The data folder; not created.
    std::filesystem::path data() const { return root_ / "Savrun"; }

private:
    std::filesystem::path root_;
    std::optional<std::string> old_;
};

}  // namespace savrun::testing
