/*
 * Turns the host's callback-style chooser into a call that waits. The function is copied under the
 * lock but run after its release, so set() is not held up while the user decides.
 */
#include "shell/host_chooser.h"

#include <future>
#include <memory>

namespace savrun::shell {

void HostChooser::set(Choose choose) {
    std::lock_guard lock(mutex_);
    choose_ = std::move(choose);
}

std::vector<std::string> HostChooser::choose(platform::FileChoice choice) const {
    Choose choose;
    {
        std::lock_guard lock(mutex_);
        choose = choose_;
    }
    if (!choose) return {};
    // A chooser that drops `done` unanswered breaks the promise: cancelled.
    auto answer = std::make_shared<std::promise<std::vector<std::string>>>();
    auto chosen = answer->get_future();
    // std::function needs a copyable callable and a promise is not one, hence the shared pointer.
    // Moving it in leaves no reference here, which would otherwise keep get() waiting after `done`
    // was dropped.
    choose(std::move(choice), [answer = std::move(answer)](std::vector<std::string> paths) {
        try {
            answer->set_value(std::move(paths));
        } catch (const std::future_error&) {
            // Answered already: the first answer stands.
        }
    });
    try {
        return chosen.get();
    } catch (const std::future_error&) {
        return {};
    }
}

std::optional<std::string> HostChooser::choose_folder() const {
    platform::FileChoice choice;
    choice.folders = true;
    auto paths = choose(std::move(choice));
    if (paths.empty()) return std::nullopt;
    return std::move(paths.front());
}

}  // namespace savrun::shell
