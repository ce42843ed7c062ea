#include "core/secret_index.h"

#include <cerrno>
#include <cstdio>
#include <optional>

#include <nlohmann/json.hpp>

#include "core/atomic_write.h"
#include "core/data_dir.h"
#include "core/identity.h"
#include "base/text.h"

namespace savrun::core {

namespace {

constexpr std::string_view kIndexFile = "secretos.json";
constexpr std::string_view kDamagedFile = "secretos.json.dañado";

struct LoadedIndex {
    SecretIndex pairs;
    bool damaged = false;  // present but not a list of pairs
    std::filesystem::path file;
};

std::optional<SecretIndex> parse_index(const std::string& bytes) {
    auto value = nlohmann::json::parse(bytes, nullptr, /*allow_exceptions=*/false);
    if (!value.is_array()) return std::nullopt;
    SecretIndex pairs;
    for (const auto& pair : value) {
        if (!pair.is_array() || pair.size() != 2 || !pair[0].is_string() || !pair[1].is_string()) return std::nullopt;
        pairs.push_back(SecretName{pair[0].get<std::string>(), pair[1].get<std::string>()});
    }
    return pairs;
}

TextResult<LoadedIndex> load_index(std::string_view account_id) {
    auto dir = SAVRUN_TRY(account_profile_dir(account_id));
    LoadedIndex loaded;
    loaded.file = dir / kIndexFile;
    auto bytes = read_file_bytes(loaded.file);
    if (!bytes) {
        // A missing file, or a missing folder, is an empty index.
        if (bytes.error() == std::errc::no_such_file_or_directory || bytes.error() == std::errc::not_a_directory)
            return loaded;
        const auto text = base::io_error_text(bytes.error());
        return std::unexpected(base::AppError("ACCOUNT_SECRET_INDEX_READ_FAILED", text).param("motivo", text).into_string());
    }
    if (auto pairs = parse_index(*bytes)) {
        loaded.pairs = std::move(*pairs);
    } else {
        loaded.damaged = true;
    }
    return loaded;
}

void report(const std::string& error_text) { std::fprintf(stderr, "%s\n", error_text.c_str()); }

}  // namespace

std::mutex& secret_index_lock() {
    static std::mutex lock;
    return lock;
}

TextResult<std::filesystem::path> account_profile_dir(std::string_view account_id) {
    if (!is_uuid_text(account_id))
        return std::unexpected(base::AppError::from_text("ACCOUNT_INVALID_ID", "Identificador de cuenta inválido"));
    auto scope = scoped_data_dir();
    if (!scope) return std::unexpected(base::AppError::from_text("PROFILE_STORAGE_UNAVAILABLE", "No hay almacenamiento de perfiles"));
    return *scope / "perfiles" / std::string(account_id);
}

TextResult<SecretIndex> read_secret_index(std::string_view account_id) {
    auto loaded = SAVRUN_TRY(load_index(account_id));
    return std::move(loaded.pairs);
}

TextResult<void> write_secret_index(std::string_view account_id, const SecretIndex& index) {
    auto dir = SAVRUN_TRY(account_profile_dir(account_id));
    if (auto ec = create_private_dir(dir)) {
        const auto text = base::io_error_text(ec);
        return std::unexpected(base::AppError("ACCOUNT_SECRET_INDEX_WRITE_FAILED", text).param("motivo", text).into_string());
    }
    nlohmann::json list = nlohmann::json::array();
    for (const auto& pair : index) list.push_back({pair.ns, pair.name});
    if (auto written = write_atomic(dir / kIndexFile, list.dump()); !written)
        return std::unexpected(written.error().into_app_error().into_string());
    return {};
}

TextResult<void> add_secret_index_entry(std::string_view account_id, std::string_view ns, std::string_view name) {
    auto loaded = SAVRUN_TRY(load_index(account_id));
    if (loaded.damaged) {
        const auto aside = loaded.file.parent_path() / kDamagedFile;
        if (::rename(loaded.file.c_str(), aside.c_str()) != 0) {
            const auto text = base::io_error_text(errno);
            return std::unexpected(base::AppError("ACCOUNT_SECRET_INDEX_WRITE_FAILED", text).param("motivo", text).into_string());
        }
        std::fprintf(stderr, "Índice de secretos dañado; se apartó como %s\n", aside.c_str());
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
        report(pairs.error());
        return;
    }
    const auto before = pairs->size();
    std::erase_if(*pairs, [&](const SecretName& pair) { return pair.ns == ns && base::ascii_iequals(pair.name, name); });
    if (pairs->size() == before) return;
    if (auto written = write_secret_index(account_id, *pairs); !written) report(written.error());
}

}  // namespace savrun::core
