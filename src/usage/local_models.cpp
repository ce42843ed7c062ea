#include "usage/local_models.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>

#include <fmt/format.h>

#include "base/json_depth.h"
#include "base/text.h"
#include "base/utf8.h"
#include "core/child_env.h"
#include "core/cli_runner.h"
#include "core/refreshed_path.h"
#include "platform/http.h"
#include "platform/machine_info.h"
#include "platform/paths.h"

namespace savrun::usage {

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using Json = nlohmann::json;
using OrderedJson = nlohmann::ordered_json;

constexpr auto kTick = std::chrono::milliseconds(500);
constexpr std::size_t kLineDepth = 32;
constexpr double kGib = 1024.0 * 1024.0 * 1024.0;
constexpr std::uint32_t kNvidiaVendor = 0x10de;

base::AppError unreachable() {
    return base::AppError("LOCAL_MODELS_OLLAMA_UNREACHABLE",
                          "No se pudo conectar con Ollama. Ábrelo (debe estar corriendo) y vuelve a intentar.");
}

base::AppError interrupted(const std::string& reason) {
    return base::AppError("LOCAL_MODELS_PULL_INTERRUPTED", "La descarga se interrumpió: " + reason)
        .param("motivo", reason);
}

base::AppError check_failed(const std::string& reason) {
    return base::AppError("LOCAL_MODELS_CHECK_FAILED", "No se pudo revisar el equipo: " + reason)
        .param("motivo", reason);
}

bool is_identity_failure(const base::AppError& error) {
    return error.code() == "ACCOUNT_REQUIRED" || error.code() == "IDENTITY_CHANGED";
}

// A non-negative whole JSON number, else null.
OrderedJson count_or_null(const Json& line, const char* key) {
    const auto it = line.find(key);
    if (it == line.end()) return nullptr;
    if (it->is_number_unsigned()) return it->get<std::uint64_t>();
    if (it->is_number_integer() && it->get<std::int64_t>() >= 0) return it->get<std::int64_t>();
    return nullptr;
}

std::string_view trimmed(std::string_view text) { return base::trim_unicode_whitespace(text); }

std::optional<double> read_decimal(std::string_view text) {
    text = trimmed(text);
    double value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || ec != std::errc() || end != text.data() + text.size() || !std::isfinite(value))
        return std::nullopt;
    return value;
}

std::optional<std::uint32_t> read_hex(std::string_view text) {
    std::uint32_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, 16);
    if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// Lines of a tool's output, without their line ends.
std::vector<std::string_view> lines_of(std::string_view text) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        const auto end = text.find('\n');
        lines.push_back(text.substr(0, end));
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    }
    return lines;
}

// The pull as it reads Ollama's answer.
class Pull {
public:
    Pull(const std::string& model, const core::Identity& held, const PullEvents& events)
        : model_(model), held_(held), events_(events) {}

    Result<std::nullptr_t> run(const PullSettings& settings) {
        Json body = Json::object();
        body["model"] = model_;
        body["stream"] = true;
        platform::HttpRequest request{"POST", settings.url, {{"Content-Type", "application/json"}}, body.dump()};
        platform::HttpStreamSettings stream_settings;
        stream_settings.connect_timeout = settings.connect_limit;
        stream_settings.use_proxy = false;
        auto opened = platform::make_http_client(platform::HttpClientSettings{})->open_stream(request, stream_settings);
        if (!opened) return std::unexpected(unreachable());
        auto& stream = **opened;

        bool status_read = false;
        auto last_piece = Clock::now();
        for (;;) {
            const auto quiet = Clock::now() - last_piece;
            if (quiet >= settings.read_limit) {
                if (!stream.head()) return std::unexpected(unreachable());
                return std::unexpected(interrupted(
                    fmt::format("Ollama no envió nada en {} s",
                                std::chrono::duration_cast<std::chrono::seconds>(settings.read_limit).count())));
            }
            const auto wait = std::min<std::chrono::milliseconds>(
                kTick, std::chrono::duration_cast<std::chrono::milliseconds>(settings.read_limit - quiet) +
                           std::chrono::milliseconds(1));
            auto piece = stream.next(wait);
            if (!piece) {
                if (!stream.head()) return std::unexpected(unreachable());
                if (!status_read) TRY(check_status(*stream.head()));
                return std::unexpected(interrupted(piece.error().text));
            }
            if (stream.head() && !status_read) {
                status_read = true;
                TRY(check_status(*stream.head()));
            }
            // The account is checked before a piece is used, and while the
            // stream is quiet, so a change of account ends the pull soon.
            TRY(core::require_identity(held_));
            if (!piece->empty()) {
                last_piece = Clock::now();
                buffer_ += *piece;
                if (TRY(read_lines())) return nullptr;
                if (buffer_.size() > kPullLineLimit)
                    return std::unexpected(interrupted("Ollama envió una línea de más de 1 MiB"));
            }
            // A partial line left when the body ends is never read.
            if (stream.finished())
                return std::unexpected(
                    base::AppError("LOCAL_MODELS_PULL_CLOSED", "Ollama cerró la descarga sin terminarla"));
        }
    }

private:
    static Result<void> check_status(const platform::HttpStreamHead& head) {
        if (head.status >= 200 && head.status <= 299) return {};
        return std::unexpected(
            base::AppError("LOCAL_MODELS_OLLAMA_STATUS", "Ollama respondió " + base::http_status_text(head.status))
                .param_http_status(head.status));
    }

    // Every complete line of the buffer; true once Ollama said "success".
    Result<bool> read_lines() {
        for (auto end = buffer_.find('\n'); end != std::string::npos; end = buffer_.find('\n')) {
            const std::string text = base::utf8_lossy(std::string_view(buffer_).substr(0, end));
            buffer_.erase(0, end + 1);
            const auto line = base::parse_json_within_depth<Json>(trimmed(text), kLineDepth);
            if (!line || !line->is_object()) continue;
            if (const auto error = line->find("error"); error != line->end() && error->is_string()) {
                const auto& reason = error->get_ref<const std::string&>();
                return std::unexpected(
                    base::AppError("LOCAL_MODELS_OLLAMA_ERROR", "Ollama: " + reason).param("motivo", reason));
            }
            const auto progress = pull_progress(model_, *line);
            if (events_) events_(progress);
            if (progress["status"] == "success") return true;
        }
        return false;
    }

    const std::string& model_;
    const core::Identity& held_;
    const PullEvents& events_;
    std::string buffer_;
};

// A tool's standard output, or none when it ended with a failure status
// (what it printed then is not a card list). The time left of the probe is
// its deadline.
Result<std::optional<std::string>> run_tool(const core::Identity& held, const fs::path& program,
                                            std::vector<std::string> args, Clock::time_point until) {
    const auto left = std::chrono::ceil<std::chrono::seconds>(until - Clock::now());
    if (left.count() < 1) return std::unexpected(check_failed("El proceso excedió su plazo de espera"));
    auto command = core::temp_dir_command(program);
    command.stdin_mode(platform::StdioMode::Null);
    for (auto& arg : args) command.arg(std::move(arg));
    auto output = core::run_cli_with_deadline(held, std::move(command), static_cast<std::uint64_t>(left.count()), false);
    if (!output) {
        if (is_identity_failure(output.error())) return std::unexpected(std::move(output).error());
        return std::unexpected(check_failed(output.error().into_string()));
    }
    if (output->status != 0) return std::optional<std::string>();
    return std::optional<std::string>(base::utf8_lossy(output->out));
}

OrderedJson gpu_entry(const std::string& name, std::optional<double> vram_gb, bool exact) {
    OrderedJson entry = OrderedJson::object();
    entry["name"] = name;
    entry["vramGb"] = vram_gb ? OrderedJson(*vram_gb) : OrderedJson(nullptr);
    entry["exact"] = exact;
    entry["nvidia"] = exact || base::ascii_lower(name).find("nvidia") != std::string::npos;
    entry["metal"] = false;
    return entry;
}

}  // namespace

bool is_pull_model_name(std::string_view name) {
    if (name.empty() || name.size() > 100) return false;
    if (name.front() == '.' || name.front() == '-' || name.front() == '/') return false;
    return std::all_of(name.begin(), name.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               std::string_view("._:-/").find(c) != std::string_view::npos;
    });
}

OrderedJson pull_progress(std::string_view model, const Json& line) {
    OrderedJson progress = OrderedJson::object();
    progress["model"] = std::string(model);
    const auto status = line.find("status");
    progress["status"] = status != line.end() && status->is_string() ? status->get<std::string>() : std::string();
    progress["completed"] = count_or_null(line, "completed");
    progress["total"] = count_or_null(line, "total");
    return progress;
}

Result<std::nullptr_t> ollama_pull(const std::string& model, const std::optional<core::Identity>& identity,
                                   const PullEvents& events, const PullSettings& settings) {
    const auto held = TRY(core::require_identity(identity));
    if (!is_pull_model_name(model))
        return std::unexpected(
            base::AppError("LOCAL_MODELS_MODEL_INVALID", "Nombre de modelo inválido: " + model).param("modelo", model));
    return Pull(model, held, events).run(settings);
}

double round_to_tenth(double value) { return std::round(value * 10.0) / 10.0; }

double gib_tenths(std::uint64_t bytes) { return round_to_tenth(static_cast<double>(bytes) / kGib); }

std::optional<PciAddress> read_pci_address(std::string_view text) {
    text = trimmed(text);
    const auto dot = text.rfind('.');
    if (dot == std::string_view::npos) return std::nullopt;
    const auto function = read_hex(text.substr(dot + 1));
    std::vector<std::string_view> parts;
    for (auto rest = text.substr(0, dot);;) {
        const auto colon = rest.find(':');
        parts.push_back(rest.substr(0, colon));
        if (colon == std::string_view::npos) break;
        rest = rest.substr(colon + 1);
    }
    if (!function || parts.size() < 2 || parts.size() > 3) return std::nullopt;
    const auto domain = parts.size() == 3 ? read_hex(parts[0]) : std::optional<std::uint32_t>(0);
    const auto bus = read_hex(parts[parts.size() - 2]);
    const auto device = read_hex(parts.back());
    if (!domain || !bus || !device) return std::nullopt;
    return PciAddress{*domain, *bus, *device, *function};
}

std::vector<NvidiaCard> read_nvidia_cards(std::string_view output) {
    std::vector<NvidiaCard> cards;
    for (const auto line : lines_of(output)) {
        const auto comma = line.find(',');
        if (comma == std::string_view::npos) continue;
        auto rest = line.substr(comma + 1);
        const auto second = rest.find(',');
        NvidiaCard card{std::string(trimmed(line.substr(0, comma))), std::nullopt, std::nullopt};
        if (const auto mib = read_decimal(rest.substr(0, second))) card.vram_gb = round_to_tenth(*mib / 1024.0);
        if (second != std::string_view::npos) card.address = read_pci_address(rest.substr(second + 1));
        cards.push_back(std::move(card));
    }
    return cards;
}

std::vector<std::pair<PciAddress, std::string>> read_lspci_names(std::string_view output) {
    std::vector<std::pair<PciAddress, std::string>> names;
    for (const auto line : lines_of(output)) {
        const auto blank = line.find(' ');
        const auto address = read_pci_address(line.substr(0, blank));
        if (!address || blank == std::string_view::npos) continue;
        // The quoted fields: class, vendor, device, then the subsystem's.
        std::vector<std::string_view> quoted;
        for (auto rest = line.substr(blank); quoted.size() < 3;) {
            const auto open = rest.find('"');
            if (open == std::string_view::npos) break;
            const auto close = rest.find('"', open + 1);
            if (close == std::string_view::npos) break;
            quoted.push_back(rest.substr(open + 1, close - open - 1));
            rest = rest.substr(close + 1);
        }
        if (quoted.size() < 3) continue;
        const std::string name(trimmed(std::string(trimmed(quoted[1])) + " " + std::string(trimmed(quoted[2]))));
        if (!name.empty()) names.emplace_back(*address, name);
    }
    return names;
}

fs::path ollama_models_dir() {
    if (const char* own = std::getenv("OLLAMA_MODELS"); own && !trimmed(own).empty()) return fs::path(own);
    return platform::home_dir().value_or(fs::path()) / ".ollama" / "models";
}

Result<OrderedJson> system_specs(const std::optional<core::Identity>& identity, const SpecsSources& sources) {
    const auto held = TRY(core::require_identity(identity));
    const auto until = Clock::now() + sources.limit;
    const auto memory = platform::installed_memory_bytes(sources.root);
    if (!memory)
        return std::unexpected(
            base::AppError("LOCAL_MODELS_HARDWARE_UNREADABLE", "No se pudo leer el hardware: " + memory.error())
                .param("motivo", memory.error()));
    const auto processor = platform::first_processor(sources.root);

    OrderedJson gpus = OrderedJson::array();
    std::vector<PciAddress> nvidia_addresses;
    if (const auto smi = core::find_in_path("nvidia-smi")) {
        const auto output = TRY(run_tool(
            held, *smi, {"--query-gpu=name,memory.total,pci.bus_id", "--format=csv,noheader,nounits"}, until));
        for (const auto& card : read_nvidia_cards(output.value_or(""))) {
            gpus.push_back(gpu_entry(card.name, card.vram_gb, true));
            if (card.address) nvidia_addresses.push_back(*card.address);
        }
    }
    const auto cards = platform::display_cards(sources.root);
    std::vector<std::pair<PciAddress, std::string>> names;
    if (!cards.empty()) {
        if (const auto lspci = core::find_in_path("lspci"))
            names = read_lspci_names(TRY(run_tool(held, *lspci, {"-mm", "-D"}, until)).value_or(""));
    }
    for (const auto& card : cards) {
        const auto address = read_pci_address(card.pci_slot);
        if (address && card.vendor == kNvidiaVendor &&
            std::find(nvidia_addresses.begin(), nvidia_addresses.end(), *address) != nvidia_addresses.end())
            continue;
        std::string name;
        if (address) {
            const auto named = std::find_if(names.begin(), names.end(), [&](const auto& n) { return n.first == *address; });
            if (named != names.end()) name = named->second;
        }
        // Without a name from the PCI list: the driver and the card's place.
        if (name.empty() && !card.driver.empty())
            name = card.pci_slot.empty() ? card.driver : card.driver + " (" + card.pci_slot + ")";
        name = std::string(trimmed(base::utf8_lossy(name)));
        if (name.empty()) continue;
        std::optional<double> vram;
        if (card.vram_bytes && *card.vram_bytes > 0) vram = gib_tenths(*card.vram_bytes);
        gpus.push_back(gpu_entry(name, vram, false));
    }

    const auto models_dir = ollama_models_dir();
    const auto free = sources.free_bytes ? sources.free_bytes(models_dir) : platform::free_disk_bytes(models_dir);

    OrderedJson specs = OrderedJson::object();
    specs["ramGb"] = static_cast<std::uint64_t>(std::llround(static_cast<double>(*memory) / kGib));
    specs["cpu"] = std::string(trimmed(base::utf8_lossy(processor.name)));
    specs["cores"] = processor.cores;
    specs["gpus"] = std::move(gpus);
    specs["modelsDir"] = base::utf8_lossy(models_dir.string());
    specs["diskFreeGb"] = free ? OrderedJson(gib_tenths(*free)) : OrderedJson(nullptr);
    TRY(core::require_identity(held));
    return specs;
}

}  // namespace savrun::usage
