// One running application per user and executable file: the lock held by the
// primary instance, the request a later start leaves to have the window
// shown, and the marker an exit for a restart leaves for the next start.
//
// All three live in the data folder's "instancias" folder and are named after
// the instance: "app-" followed by the first 8 bytes of the SHA-256 of the
// executable's resolved path in lower-case hex, so copies of the program in
// two folders run side by side.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "platform/unique_fd.h"

namespace savrun::shell {

// 16 lower-case hex digits.
std::string instance_key(std::string_view executable_path);

struct InstancePaths {
    std::filesystem::path instance_dir;
    std::string instance_name;  // "app-<key>"
    std::filesystem::path lock_file;
    std::filesystem::path show_request;
    std::filesystem::path restart_marker;
};
InstancePaths instance_paths(const std::filesystem::path& data_dir, std::string_view executable_path);

// What the primary instance keeps; the open lock file holds the lock.
struct SingleInstance {
    std::filesystem::path show_request_path;
    std::filesystem::path instance_dir;
    std::string instance_name;
    platform::UniqueFd lock_file;
    bool restarted = false;
};

// How long a second start waits for the primary instance to take its show
// request, and how often it looks.
struct ClaimTiming {
    std::chrono::milliseconds poll{100};
    std::chrono::milliseconds give_up{8000};
};

// Takes the lock in the data folder for the running executable. None: another
// instance holds it, and this start ends with status 0 (after asking it to
// show its window, unless `autostart`). An error is a start-up failure.
// The error is the system's message, without a code.
Result<std::optional<SingleInstance>> claim_single_instance(const std::filesystem::path& data_dir, bool autostart);
Result<std::optional<SingleInstance>> claim_instance(const InstancePaths& paths, bool autostart,
                                                     ClaimTiming timing = {});

// Whole seconds since 1970 (0 for a clock before that).
std::uint64_t unix_now();

// A restart marker's text as the time of the restarting exit: optional blanks,
// an optional "+", decimal digits without overflow, optional blanks.
std::optional<std::uint64_t> parse_restart_marker(std::string_view text);
// A marker counts when it is not dated after `now` and is at most 600 s old.
bool is_recent_restart(std::optional<std::uint64_t> marker, std::uint64_t now);

// As the primary instance: removes a stale show request, then reads and
// removes the restart marker into `instance.restarted`.
void prepare_primary_instance(SingleInstance& instance, std::uint64_t now = unix_now());

// SINGLE_INSTANCE: the primary instance's record once the set-up hook has
// taken it; empty before that and again after the final exit event. The
// set-up hook registers the one slot as a shared state object; any thread.
class InstanceSlot {
public:
    // A record already there gives up its lock file here.
    void install(SingleInstance instance);
    // Empties the slot; the record's lock file closes with it.
    std::optional<SingleInstance> take();

    // Leaves the restart marker with the current time; nothing once the
    // slot is empty. Failures go to standard error.
    void write_restart_marker();

    // One turn of the show-request watcher: false when the slot is empty
    // (the watcher ends). While `allows_show` holds, takes the show request
    // and then, when there was one and `allows_show` still holds, calls
    // `show`.
    bool consume_show_request(const std::function<bool()>& allows_show, const std::function<void()>& show);

private:
    // A leaf lock apart from the shutdown state's, which the watcher reads
    // under it (this one first).
    std::mutex mutex_;
    std::optional<SingleInstance> record_;
};

// The watcher thread: one turn every `interval` until the slot is empty.
void start_show_request_watcher(std::shared_ptr<InstanceSlot> slot, std::function<bool()> allows_show,
                                std::function<void()> show,
                                std::chrono::milliseconds interval = std::chrono::milliseconds(300));

}  // namespace savrun::shell
