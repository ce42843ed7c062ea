// Local models served by Ollama on this machine: downloading one through
// Ollama's own interface with its progress reported as it arrives, and a
// description of the hardware so that the window can tell which models fit.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "core/identity.h"

namespace savrun::usage {

inline constexpr std::string_view kOllamaPullUrl = "http://127.0.0.1:11434/api/pull";
// A progress line is a few hundred bytes; anything longer without a line
// feed is not Ollama talking.
inline constexpr std::size_t kPullLineLimit = 1024 * 1024;

// 1 to 100 bytes of ASCII letters, digits and "._:-/", not starting with
// ".", "-" or "/".
bool is_pull_model_name(std::string_view name);

// {model, status, completed, total} of one progress line of Ollama's.
nlohmann::ordered_json pull_progress(std::string_view model, const nlohmann::json& line);

struct PullSettings {
    std::string url{kOllamaPullUrl};
    std::chrono::milliseconds connect_limit{5'000};
    // Longest wait between two pieces of the answer.
    std::chrono::milliseconds read_limit{120'000};
};

// Receives every "ollama-pull" payload; may be called often.
using PullEvents = std::function<void(const nlohmann::ordered_json&)>;

// Downloads `model` into Ollama, handing each progress line to `events`,
// until Ollama says "success" (null), reports an error, closes the stream,
// falls silent past the read limit, or the account changes.
Result<std::nullptr_t> ollama_pull(const std::string& model, const std::optional<core::Identity>& identity,
                                   const PullEvents& events, const PullSettings& settings = {});

// Where the hardware is read from, and how long the outside tools may take.
struct SpecsSources {
    std::filesystem::path root{"/"};
    std::chrono::seconds limit{20};
    std::function<std::optional<std::uint64_t>(const std::filesystem::path&)> free_bytes;  // none: the disk's own
};

// {ramGb, cpu, cores, gpus: [{name, vramGb, exact, nvidia, metal}], modelsDir, diskFreeGb}.
Result<nlohmann::ordered_json> system_specs(const std::optional<core::Identity>& identity,
                                            const SpecsSources& sources = {});

// The pieces of the description, for their own tests.
double round_to_tenth(double value);
// Bytes in GiB rounded to one decimal.
double gib_tenths(std::uint64_t bytes);

// A PCI address as numbers: domain, bus, device, function ("00000000:01:00.0",
// "0000:01:00.0" and "01:00.0" are the same card).
using PciAddress = std::array<std::uint32_t, 4>;
std::optional<PciAddress> read_pci_address(std::string_view text);

struct NvidiaCard {
    std::string name;
    std::optional<double> vram_gb;
    std::optional<PciAddress> address;
};
// The NVIDIA tool's CSV lines "name, MiB, bus id"; a line without a comma
// is skipped.
std::vector<NvidiaCard> read_nvidia_cards(std::string_view output);

// `lspci -mm -D` lines as (address, vendor and device name).
std::vector<std::pair<PciAddress, std::string>> read_lspci_names(std::string_view output);

// OLLAMA_MODELS when set and not blank, else ".ollama/models" in the home folder.
std::filesystem::path ollama_models_dir();

}  // namespace savrun::usage
