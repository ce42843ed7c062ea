#include "core/secret_index.h"

#include <optional>

#include <nlohmann/json.hpp>

#include "base/json_depth.h"
#include "base/text.h"
#include "core/atomic_write.h"
#include "core/data_dir.h"
#include "core/identity.h"
#include "core/stderr_line.h"
#include "platform/small_file.h"

namespace savrun::core {

namespace {

constexpr std::string_view kIndexFile = "secretos.json";
constexpr std::string_view kDamagedFile = "secretos.json.dañado";
// Names only: far more than any account stores.
constexpr std::size_t kIndexMaxBytes = 4 * 1024 * 1024;

struct LoadedIndex {
    SecretIndex pairs;
    bool damaged = false;  // present but not a list of pairs
    std::filesystem::path file;
};

std::optional<SecretIndex> parse_index(const std::string& bytes) {
    auto parsed = base::parse_json_within_depth<nlohmann::json>(bytes, base::kStoredJsonMaxDepth);
    if (!parsed) return std::nullopt;
    auto& value = *parsed;
    if (!value.is_array()) return std::nullopt;
    SecretIndex pairs;
    for (const auto& pair : value) {
        if (!pair.is_array() || pair.size() != 2 || !pair[0].is_string() || !pair[1].is_string()) return std::nullopt;
        pairs.push_back(SecretName{pair[0].get<std::string>(), pair[1].get<std::string>()});
    }
    return pairs;
}

base::AppError index_error(std::string_view code, const std::error_code& err) {
    const auto text = base::io_error_text(err);
    return base::AppError(std::string(code), text).param("motivo", text);
}

Result<LoadedIndex> load_index(std::string_view account_id) {
    auto dir = TRY(account_profile_dir(account_id));
    LoadedIndex loaded;
    loaded.file = dir / kIndexFile;
    auto bytes = platform::read_small_file(loaded.file, kIndexMaxBytes);
    if (!bytes) {
        // A missing file, or a missing folder, is an empty index.
        if (bytes.error() == std::errc::no_such_file_or_directory || bytes.error() == std::errc::not_a_directory)
            return loaded;
        return std::unexpected(index_error("ACCOUNT_SECRET_INDEX_READ_FAILED", bytes.error()));
    }
    if (auto pairs = parse_index(*bytes)) {
        loaded.pairs = std::move(*pairs);
    } else {
        loaded.damaged = true;
    }
    return loaded;
}

}  // namespace

std::mutex& secret_index_lock() {
    static std::mutex lock;
    return lock;
}

Result<std::filesystem::path> account_profile_dir(std::string_view account_id) {
    if (!is_uuid_text(account_id))
        return std::unexpected(base::AppError("ACCOUNT_INVALID_ID", "Identificador de cuenta inválido"));
    auto scope = scoped_data_dir();
    if (!scope) return std::unexpected(base::AppError("PROFILE_STORAGE_UNAVAILABLE", "No hay almacenamiento de perfiles"));
    return *scope / "perfiles" / std::string(account_id);
}

Result<SecretIndex> read_secret_index(std::string_view account_id) {
    auto loaded = TRY(load_index(account_id));
    return std::move(loaded.pairs);
}

Result<void> write_secret_index(std::string_view account_id, const SecretIndex& index) {
    auto dir = TRY(account_profile_dir(account_id));
    if (auto ec = create_private_dir(dir)) return std::unexpected(index_error("ACCOUNT_SECRET_INDEX_WRITE_FAILED", ec));
    nlohmann::json list = nlohmann::json::array();
    for (const auto& pair : index) list.push_back({pair.ns, pair.name});
    return write_atomic(dir / kIndexFile, list.dump());
}

Result<void> add_secret_index_entry(std::string_view account_id, std::string_view ns, std::string_view name) {
    auto loaded = TRY(load_index(account_id));
    if (loaded.damaged) {
        const auto aside = loaded.file.parent_path() / kDamagedFile;
        std::error_code moved;
        std::filesystem::rename(loaded.file, aside, moved);
        if (moved) return std::unexpected(index_error("ACCOUNT_SECRET_INDEX_WRITE_FAILED", moved));
        write_stderr_line("Índice de secretos dañado; se apartó como " + aside.string());
    }
    const SecretName wanted{std::string(ns), std::string(name)};
    for (const auto& pair : loaded.pairs)
        if (pair == wanted) return {};
    loaded.pairs.push_back(wanted);
    return write_secret_index(account_id, loaded.pairs);
}

void forget_secret_index_entry(std::string_view account_id, std::string_view ns, std::string_view name) {
    auto pairs = read_secret_index(account_id);
    if (!pairs) {
        write_stderr_line(pairs.error().into_string());
        return;
    }
    const auto before = pairs->size();
    std::erase_if(*pairs, [&](const SecretName& pair) { return pair.ns == ns && base::ascii_iequals(pair.name, name); });
    if (pairs->size() == before) return;
    if (auto written = write_secret_index(account_id, *pairs); !written) write_stderr_line(written.error().into_string());
}

}  // namespace savrun::core
