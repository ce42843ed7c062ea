// This machine's device record ("device.json" in the account scope): the id
// the front end writes on the projects and meetings of this machine, and
// the name it shows for it.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace savrun::account {

inline constexpr std::string_view kDeviceFileName = "device.json";

struct Device {
    std::string id;    // 32 lower-case hex digits when made here; as stored otherwise
    std::string name;  // COMPUTERNAME, else HOSTNAME, else "Este equipo"

    friend bool operator==(const Device&, const Device&) = default;
};

// {"id", "name"} in this order.
nlohmann::ordered_json device_json(const Device& device);

// The record of this process, read or made at the first call; every later
// call answers the same record. Never fails.
const Device& load_device();

// The body of that first call for an account scope folder (none: a record
// kept in memory only). A stored record is used as it is; a missing or
// damaged file is replaced, atomically. A file that exists but cannot be
// read is left alone and this process gets an id of its own, so that a
// passing read failure never gives the machine a new id for good.
Device read_or_make_device(const std::optional<std::filesystem::path>& scope);

// The machine's display name from the environment.
std::string device_display_name();

}  // namespace savrun::account
