// The threads that read a sign-in program's output (its two pipes, or the
// pseudo-terminal it runs on) and hand it on as login events.
#pragma once

#include <chrono>
#include <memory>
#include <vector>

#include "auth/login_events.h"
#include "core/detached_thread.h"
#include "platform/unique_fd.h"

namespace savrun::auth {

// How long the readers may go on draining once the program has ended: a
// process it left (a browser it opened) may hold the streams open.
inline constexpr std::chrono::milliseconds kLoginDrainLimit{2000};

// The readers of one sign-in, owned by its waiter.
class LoginReaders {
public:
    // Creates the wake-up pipe the readers watch.
    static Result<LoginReaders> create();

    // Starts a reader of `source`. With `terminal_input`, the source is a
    // terminal whose cursor queries are answered through it.
    Result<void> start(const LoginContext& context, platform::UniqueFd source,
                       std::shared_ptr<LoginInput> terminal_input = nullptr);

    // Once the program has ended: lets the readers reach the end of their
    // streams for at most `limit`, then wakes them so they hand on what
    // waits and stop, and waits for that as long again. False when a
    // reader failed or did not stop.
    bool drain(std::chrono::milliseconds limit = kLoginDrainLimit);

private:
    bool wait_all(std::chrono::milliseconds limit) const;

    struct Wake {
        platform::UniqueFd read_end;
        platform::UniqueFd write_end;
    };
    std::shared_ptr<Wake> wake_;
    std::vector<std::shared_ptr<core::ThreadEnd>> ends_;
};

}  // namespace savrun::auth
