#include "platform/machine_info.h"

#include <sys/statvfs.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <string_view>
#include <system_error>

#include "base/error.h"
#include "base/text.h"
#include "platform/small_file.h"

namespace savrun::platform {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kInfoFileLimit = 64 * 1024;
// One line per processor field: a machine with hundreds of threads writes
// a few hundred kilobytes.
constexpr std::size_t kCpuInfoLimit = 4 * 1024 * 1024;
constexpr std::size_t kMaxCards = 64;


std::optional<std::uint64_t> read_number(std::string_view text, int base = 10) {
    text = base::trim_unicode_whitespace(text);
    if (base == 16 && (text.starts_with("0x") || text.starts_with("0X"))) text.remove_prefix(2);
    std::uint64_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, base);
    if (ec != std::errc() || text.empty() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

std::optional<std::string> read_info_file(const fs::path& file, std::size_t limit = kInfoFileLimit) {
    auto content = read_small_file(file, limit);
    if (!content) return std::nullopt;
    return std::move(*content);
}

// The value after the separator on the line whose part before it is `name`
// (blanks around either ignored): "model name\t: …", "DRIVER=…".
std::optional<std::string_view> field(std::string_view block, std::string_view name, char separator = ':') {
    std::size_t at = 0;
    while (at < block.size()) {
        auto end = block.find('\n', at);
        if (end == std::string_view::npos) end = block.size();
        const auto line = block.substr(at, end - at);
        at = end + 1;
        const auto colon = line.find(separator);
        if (colon == std::string_view::npos) continue;
        if (base::trim_unicode_whitespace(line.substr(0, colon)) == name) return base::trim_unicode_whitespace(line.substr(colon + 1));
    }
    return std::nullopt;
}

}  // namespace

std::expected<std::uint64_t, std::string> installed_memory_bytes(const fs::path& root) {
    auto content = TRY(read_small_file(root / "proc" / "meminfo", kInfoFileLimit), [&](auto&& e) { return "/proc/meminfo: " + e.message(); });
    const auto total = field(content, "MemTotal");
    if (!total) return std::unexpected(std::string("/proc/meminfo no indica MemTotal"));
    // "16646144 kB"
    const auto blank = total->find(' ');
    const auto number = read_number(total->substr(0, blank));
    const auto unit = blank == std::string_view::npos ? std::string_view() : base::trim_unicode_whitespace(total->substr(blank));
    std::uint64_t scale = 1;
    if (unit == "kB") scale = 1024;
    else if (!unit.empty()) return std::unexpected("/proc/meminfo: unidad desconocida " + std::string(unit));
    if (!number || *number > UINT64_MAX / scale) return std::unexpected(std::string("/proc/meminfo: MemTotal ilegible"));
    return *number * scale;
}

ProcessorInfo first_processor(const fs::path& root) {
    ProcessorInfo info;
    const auto content = read_info_file(root / "proc" / "cpuinfo", kCpuInfoLimit);
    if (!content) return info;
    std::string_view text = *content;
    // The first processor's block ends at the first blank line.
    if (const auto end = text.find("\n\n"); end != std::string_view::npos) text = text.substr(0, end + 1);
    if (const auto name = field(text, "model name")) info.name = std::string(*name);
    if (const auto cores = field(text, "cpu cores")) {
        if (const auto value = read_number(*cores); value && *value <= UINT32_MAX)
            info.cores = static_cast<std::uint32_t>(*value);
    }
    return info;
}

std::vector<DisplayCard> display_cards(const fs::path& root) {
    // "card" and its number only: "card0-DP-1" is a connector, "renderD128" a render node.
    std::vector<std::pair<std::uint64_t, fs::path>> found;
    std::error_code ec;
    for (fs::directory_iterator it(root / "sys" / "class" / "drm", ec), end; !ec && it != end; it.increment(ec)) {
        const auto name = it->path().filename().string();
        if (!name.starts_with("card") || name.size() == 4 || name.size() > 12) continue;
        const auto digits = std::string_view(name).substr(4);
        const auto number = read_number(digits);
        if (!number || digits.find_first_not_of("0123456789") != std::string_view::npos) continue;
        found.emplace_back(*number, it->path());
        if (found.size() >= kMaxCards) break;
    }
    std::sort(found.begin(), found.end());

    std::vector<DisplayCard> cards;
    for (const auto& [number, folder] : found) {
        const auto device = folder / "device";
        DisplayCard card;
        if (const auto uevent = read_info_file(device / "uevent")) {
            if (const auto slot = field(*uevent, "PCI_SLOT_NAME", '=')) card.pci_slot = std::string(*slot);
            if (const auto driver = field(*uevent, "DRIVER", '=')) card.driver = std::string(*driver);
        }
        if (const auto vendor = read_info_file(device / "vendor")) {
            if (const auto value = read_number(*vendor, 16); value && *value <= UINT32_MAX)
                card.vendor = static_cast<std::uint32_t>(*value);
        }
        if (const auto vram = read_info_file(device / "mem_info_vram_total")) card.vram_bytes = read_number(*vram);
        if (!card.pci_slot.empty() &&
            std::any_of(cards.begin(), cards.end(), [&](const DisplayCard& c) { return c.pci_slot == card.pci_slot; }))
            continue;
        cards.push_back(std::move(card));
    }
    return cards;
}

std::optional<std::uint64_t> free_disk_bytes(const fs::path& folder) {
    for (fs::path at = folder; !at.empty(); at = at.parent_path()) {
        struct statvfs st {};
        if (::statvfs(at.c_str(), &st) == 0)
            return static_cast<std::uint64_t>(st.f_bavail) * static_cast<std::uint64_t>(st.f_frsize);
        if (errno != ENOENT && errno != ENOTDIR) return std::nullopt;
        if (at == at.parent_path()) break;
    }
    return std::nullopt;
}

}  // namespace savrun::platform
