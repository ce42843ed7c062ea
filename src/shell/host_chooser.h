// Where commands reach the chooser of files and folders of the host that
// shows the page (the main window, or the loopback bridge): the host fills
// it once it exists; until then, and where no host does, every choice counts
// as cancelled. Any thread.
#pragma once

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/file_dialog.h"

namespace savrun::shell {

class HostChooser {
public:
    using Done = std::function<void(std::vector<std::string>)>;
    // Shows the chooser from wherever it must be shown (the host's main
    // thread); `done` runs once with the chosen paths, none when cancelled.
    using Choose = std::function<void(platform::FileChoice, Done)>;

    void set(Choose choose);
    // Shows the chooser and waits for the user on the calling thread, which
    // must not be the host's main thread: the chosen paths, none when
    // cancelled or when the chooser went away without answering.
    std::vector<std::string> choose(platform::FileChoice choice) const;
    // The one folder the user chose; none when cancelled.
    std::optional<std::string> choose_folder() const;

private:
    // Leaf lock, held only to copy or replace `choose_`.
    mutable std::mutex mutex_;
    Choose choose_;
};

}  // namespace savrun::shell
