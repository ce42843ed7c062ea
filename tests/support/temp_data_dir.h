// A fresh data folder for one test: APPDATA points at a new temporary
// folder, so the data folder is <tmp>/Savrun (not created), until the object
// goes away.
#pragma once

#include <filesystem>

#include "support/scoped_env.h"
#include "support/start_up_hooks.h"
#include "support/temp_dir.h"

namespace savrun::test {

class TempDataDir {
public:
    TempDataDir() {
        register_start_up_hooks();
        env_.set("APPDATA", dir_.path().string());
    }

    const std::filesystem::path& root() const { return dir_.path(); }
    std::filesystem::path data() const { return dir_ / "Savrun"; }

private:
    TempDir dir_;
    ScopedEnv env_;  // restored before the folder goes
};

}  // namespace savrun::test
