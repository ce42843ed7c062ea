#include "account/device.h"

#include <cstdlib>

#include "base/encoding.h"
#include "base/json_depth.h"
#include "base/text.h"
#include "core/atomic_write.h"
#include "core/data_dir.h"
#include "platform/random.h"
#include "platform/small_file.h"

namespace savrun::account {

namespace {

// A record of two short texts; anything longer is not one.
constexpr std::size_t kMaxDeviceFileBytes = 64 * 1024;

// A JSON object with the text members "id" and "name" (others ignored).
std::optional<Device> parse_device(std::string_view bytes) {
    auto parsed = base::parse_json_within_depth<nlohmann::json>(bytes, base::kStoredJsonMaxDepth);
    if (!parsed) return std::nullopt;
    auto& value = *parsed;
    if (!value.is_object()) return std::nullopt;
    auto id = value.find("id");
    auto name = value.find("name");
    if (id == value.end() || name == value.end() || !id->is_string() || !name->is_string()) return std::nullopt;
    return Device{id->get<std::string>(), name->get<std::string>()};
}

}  // namespace

nlohmann::ordered_json device_json(const Device& device) {
    nlohmann::ordered_json out;
    out["id"] = device.id;
    out["name"] = device.name;
    return out;
}

std::string device_display_name() {
    for (const char* variable : {"COMPUTERNAME", "HOSTNAME"}) {
        const char* value = std::getenv(variable);
        if (value && base::is_valid_utf8(value)) return value;
    }
    return "Este equipo";
}

Device read_or_make_device(const std::optional<std::filesystem::path>& scope) {
    Device made{base::to_hex(platform::random_bytes(16)), device_display_name()};
    if (!scope) return made;
    const auto path = *scope / kDeviceFileName;
    auto bytes = platform::read_small_file(path, kMaxDeviceFileBytes);
    if (bytes) {
        if (auto stored = parse_device(*bytes)) return *stored;
    } else if (bytes.error() != std::errc::no_such_file_or_directory) {
        return made;
    }
    // Pretty-printed, two blanks per level, no trailing line break. A failed
    // write leaves the record to this process alone.
    ignore_failure(core::write_atomic(path, device_json(made).dump(2)), "the record stays this process's own");
    return made;
}

const Device& load_device() {
    static const Device device = read_or_make_device(core::scoped_data_dir());
    return device;
}

}  // namespace savrun::account
