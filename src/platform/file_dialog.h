// The system's chooser of files and folders, for the pickers the page asks
// for. Main thread only.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace savrun::platform {

class Window;

struct FileFilter {
    std::string name;
    // Without the dot ("png", "html").
    std::vector<std::string> extensions;
};

struct FileChoice {
    std::string title;
    bool multiple = false;
    // Folders instead of files.
    bool folders = false;
    // A file to save to instead of files to open: the chooser suggests
    // `file_name` and asks before an existing file is replaced.
    bool save = false;
    std::string file_name;
    // The folder shown first; empty: the chooser's own choice.
    std::string start_folder;
    std::vector<FileFilter> filters;
};

// Shows the chooser over `parent` (none: without owner window) and returns at
// once; the main loop keeps running while it is open. `done` runs on the main
// thread when it closes, with the local paths chosen (none when cancelled).
void choose_paths(Window* parent, FileChoice choice, std::function<void(std::vector<std::string>)> done);

}  // namespace savrun::platform
