// "backend.json": the backend chosen for the next start, and the checks of a
// local backend's address and publishable key.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace savrun::account {

inline constexpr std::string_view kDefaultLocalBackendUrl = "http://127.0.0.1:54321";
inline constexpr std::string_view kBackendFileName = "backend.json";

enum class BackendMode { cloud, local };

// The content of "backend.json".
struct Selection {
    BackendMode mode = BackendMode::cloud;
    std::optional<std::string> url;
    std::optional<std::string> publishable_key;

    friend bool operator==(const Selection&, const Selection&) = default;
};

// The normalised loopback address ("http://127.0.0.1:54321"), or
// BACKEND_URL_INVALID.
Result<std::string> validate_local_backend_url(std::string_view text);
// The trimmed key, or BACKEND_KEY_INVALID / BACKEND_KEY_SECRET.
Result<std::string> validate_publishable_key(std::string_view text);
// A cloud selection as it is; a local one with its address and key checked
// and normalised.
Result<Selection> check_selection(const Selection& selection);

// None when the file does not exist; otherwise the decoded selection or
// BACKEND_FILE_UNREADABLE / BACKEND_FILE_INVALID / BACKEND_FILE_CORRUPT.
Result<std::optional<Selection>> read_backend_file(const std::filesystem::path& path);

// Writes (local) or removes (cloud) "backend.json" of the data folder. The
// backend in force for this process does not change. With no key given, the
// key already stored in the file is kept.
Result<void> save_backend_selection(bool local, const std::optional<std::string>& url,
                                        const std::optional<std::string>& publishable_key);

// The valid local selection the file holds now, or none for anything else.
std::optional<Selection> saved_local_selection();

// Host and port of an address: the part after "://" up to the next "/";
// empty without "://".
std::string backend_host_label(std::string_view url);

}  // namespace savrun::account
