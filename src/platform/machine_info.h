// What the system itself says about this machine's hardware: installed
// memory, the first processor, the display cards and the free space of a
// disk. Every file read is bounded and must be a regular file; `root` is
// where the system's information folders are found ("/" outside tests).
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace savrun::platform {

// Installed memory in bytes. The failure is the reason, for the user.
std::expected<std::uint64_t, std::string> installed_memory_bytes(const std::filesystem::path& root);

struct ProcessorInfo {
    std::string name;         // empty when unknown
    std::uint32_t cores = 0;  // physical cores of the first processor; 0 when unknown
};
ProcessorInfo first_processor(const std::filesystem::path& root);

struct DisplayCard {
    std::string pci_slot;  // "0000:01:00.0" as the system writes it; empty when unknown
    std::optional<std::uint32_t> vendor;
    std::string driver;                       // empty when unknown
    std::optional<std::uint64_t> vram_bytes;  // only when the driver tells it
};
// One entry per display device, in the order of the card numbers.
std::vector<DisplayCard> display_cards(const std::filesystem::path& root);

// Space the user may still fill on the disk that holds `folder`, or its
// nearest existing ancestor; none when no ancestor can be asked.
std::optional<std::uint64_t> free_disk_bytes(const std::filesystem::path& folder);

}  // namespace savrun::platform
