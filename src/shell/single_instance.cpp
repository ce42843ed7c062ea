#include "platform/sha256.h"
#include "shell/single_instance.h"

#include <mutex>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "core/data_dir.h"
#include "base/encoding.h"
#include "core/stderr_line.h"
#include "platform/file_lock.h"
#include "platform/process_info.h"
#include "platform/small_file.h"

namespace savrun::shell {

using core::write_stderr_line;

namespace {

namespace fs = std::filesystem;

constexpr std::uint64_t kRestartWindowSeconds = 600;

template <class E>
base::AppError os_error(const E& err) {
    return base::AppError::plain(base::io_error_text(err));
}

fs::path restart_marker_of(const SingleInstance& record) {
    return record.instance_dir / (record.instance_name + ".reinicio");
}

std::optional<SingleInstance> primary_record(const InstancePaths& paths, platform::UniqueFd lock_file) {
    SingleInstance record;
    record.show_request_path = paths.show_request;
    record.instance_dir = paths.instance_dir;
    record.instance_name = paths.instance_name;
    record.lock_file = std::move(lock_file);
    return record;
}

}  // namespace

std::string instance_key(std::string_view executable_path) {
    auto digest = platform::sha256_digest(executable_path);
    return base::to_hex(std::span<const std::uint8_t>(digest.data(), 8));
}

InstancePaths instance_paths(const fs::path& data_dir, std::string_view executable_path) {
    InstancePaths paths;
    paths.instance_dir = data_dir / "instancias";
    paths.instance_name = "app-" + instance_key(executable_path);
    paths.lock_file = paths.instance_dir / (paths.instance_name + ".lock");
    paths.show_request = paths.instance_dir / (paths.instance_name + ".mostrar");
    paths.restart_marker = paths.instance_dir / (paths.instance_name + ".reinicio");
    return paths;
}

Result<std::optional<SingleInstance>> claim_single_instance(const fs::path& data_dir, bool autostart) {
    auto executable = TRY(platform::own_executable_path(), [](auto&& e) { return os_error(e); });
    return claim_instance(instance_paths(data_dir, executable), autostart);
}

Result<std::optional<SingleInstance>> claim_instance(const InstancePaths& paths, bool autostart, ClaimTiming timing) {
    if (auto ec = core::create_private_dir(paths.instance_dir)) return std::unexpected(os_error(ec));
    auto lock_file = TRY(platform::open_lock_file(paths.lock_file), [](auto&& e) { return os_error(e); });

    const auto waiting_since = std::chrono::steady_clock::now();
    bool requested = false;
    for (;;) {
        auto attempt = TRY(platform::try_lock_exclusive(lock_file), [](auto&& e) { return os_error(e); });
        if (attempt == platform::LockAttempt::Acquired) return primary_record(paths, std::move(lock_file));

        if (!requested) {
            if (autostart) return std::optional<SingleInstance>();
            if (auto ec = platform::replace_file_contents(paths.show_request, "")) {
                write_stderr_line(
                    fmt::format("No se pudo pedir que Savrun muestre su ventana: {}", base::io_error_text(ec)));
                return std::optional<SingleInstance>();
            }
            requested = true;
        }
        std::error_code ec;
        if (!fs::exists(fs::symlink_status(paths.show_request, ec))) return std::optional<SingleInstance>();
        if (std::chrono::steady_clock::now() - waiting_since >= timing.give_up) return std::optional<SingleInstance>();
        std::this_thread::sleep_for(timing.poll);
    }
}

std::uint64_t unix_now() {
    auto since = std::chrono::system_clock::now().time_since_epoch();
    auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since).count();
    return seconds < 0 ? 0 : static_cast<std::uint64_t>(seconds);
}

std::optional<std::uint64_t> parse_restart_marker(std::string_view text) {
    constexpr std::string_view kBlanks = " \t\n\r\f\v";
    auto first = text.find_first_not_of(kBlanks);
    if (first == std::string_view::npos) return std::nullopt;
    text = text.substr(first, text.find_last_not_of(kBlanks) - first + 1);
    if (text.starts_with('+')) text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    std::uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
        if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

bool is_recent_restart(std::optional<std::uint64_t> marker, std::uint64_t now) {
    return marker && *marker <= now && now - *marker <= kRestartWindowSeconds;
}

void prepare_primary_instance(SingleInstance& instance, std::uint64_t now) {
    std::error_code ec;
    fs::remove(instance.show_request_path, ec);
    if (ec) {
        write_stderr_line(
            fmt::format("No se pudo borrar el pedido anterior de mostrar la ventana: {}", base::io_error_text(ec)));
    }

    auto marker_path = restart_marker_of(instance);
    std::optional<std::uint64_t> marker;
    if (auto text = platform::read_small_file(marker_path, 1 << 20)) marker = parse_restart_marker(*text);
    fs::remove(marker_path, ec);
    if (ec) write_stderr_line(fmt::format("No se pudo borrar la marca de reinicio: {}", base::io_error_text(ec)));

    instance.restarted = is_recent_restart(marker, now);
}

// Lock order: the slot's mutex, then the shutdown state's (the watcher reads
// the phase while holding it); nothing else is taken under it.
void InstanceSlot::install(SingleInstance instance) {
    std::lock_guard lock(mutex_);
    record_ = std::move(instance);
}

std::optional<SingleInstance> InstanceSlot::take() {
    std::lock_guard lock(mutex_);
    return std::exchange(record_, std::nullopt);
}

void InstanceSlot::write_restart_marker() {
    std::lock_guard lock(mutex_);
    if (!record_) return;
    const auto& record = *record_;
    std::error_code ec = core::create_private_dir(record.instance_dir);
    if (!ec) {
        ec = platform::replace_file_contents(restart_marker_of(record), std::to_string(unix_now()));
    }
    if (ec) write_stderr_line(fmt::format("No se pudo dejar la marca de reinicio: {}", base::io_error_text(ec)));
}

bool InstanceSlot::consume_show_request(const std::function<bool()>& allows_show, const std::function<void()>& show) {
    bool taken = false;
    {
        std::lock_guard lock(mutex_);
        if (!record_) return false;
        if (allows_show()) {
            std::error_code ec;
            taken = fs::remove(record_->show_request_path, ec);
        }
    }
    if (taken && allows_show()) show();
    return true;
}

void start_show_request_watcher(std::shared_ptr<InstanceSlot> slot, std::function<bool()> allows_show,
                                std::function<void()> show, std::chrono::milliseconds interval) {
    try {
        std::thread([slot = std::move(slot), allows_show = std::move(allows_show), show = std::move(show), interval] {
            do {
                std::this_thread::sleep_for(interval);
            } while (slot->consume_show_request(allows_show, show));
        }).detach();
    } catch (const std::system_error& e) {
        write_stderr_line(fmt::format("No se pudo vigilar los pedidos de mostrar la ventana: {}",
                                      base::io_error_text(e.code())));
    }
}

}  // namespace savrun::shell
