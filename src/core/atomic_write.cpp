#include "core/atomic_write.h"

#include <array>

#include "base/encoding.h"
#include "core/data_dir.h"
#include "platform/random.h"
#include "platform/small_file.h"

namespace savrun::core {

namespace {

base::AppError write_failed(std::string message, const std::error_code& err) {
    return storage_error("PROFILE_WRITE_FAILED", std::move(message), {{"detalle", base::io_error_text(err)}});
}

// ".perfiles-" and 16 random bytes in lower-case hex, then ".tmp".
std::expected<std::string, std::error_code> temp_name() {
    std::array<std::uint8_t, 16> bytes;
    if (auto err = platform::fill_random(bytes)) return std::unexpected(err);
    return std::string(kAtomicTempPrefix) + base::to_hex(bytes) + std::string(kAtomicTempSuffix);
}

}  // namespace

base::AppError storage_error(std::string code, std::string message, base::Params details) {
    base::AppError err(std::move(code), message);
    err.param("motivo", message);
    for (const auto& [key, value] : details) err.param(key, value);
    return err;
}

Result<void> write_atomic(const std::filesystem::path& target, std::string_view bytes) {
    if (!target.has_filename() || target == target.root_path())
        return std::unexpected(storage_error("PROFILE_STORAGE_UNAVAILABLE", "Ruta de almacenamiento inválida"));
    std::filesystem::path parent = target.parent_path();
    if (parent.empty()) parent = ".";
    if (auto err = create_private_dir(parent)) return std::unexpected(write_failed(base::io_error_text(err), err));

    auto name = TRY(temp_name(), [&](auto&& e) { return write_failed(base::io_error_text(e), e); });
    auto replaced = platform::replace_file_atomically(parent / name, target, bytes);
    if (replaced) return {};
    const auto& failure = replaced.error();
    const auto text = base::io_error_text(failure.error);
    switch (failure.step) {
        case platform::ReplaceFailure::Step::create_temporary:
            return std::unexpected(write_failed(text, failure.error));
        case platform::ReplaceFailure::Step::write_temporary:
            return std::unexpected(write_failed("No se pudo guardar el temporal: " + text, failure.error));
        case platform::ReplaceFailure::Step::rename:
            return std::unexpected(write_failed("No se pudo reemplazar el archivo: " + text, failure.error));
    }
    return std::unexpected(write_failed(text, failure.error));
}

std::expected<std::string, std::error_code> read_file_bytes(const std::filesystem::path& path) {
    return platform::read_small_file(path, 4 * 1024 * 1024);
}

}  // namespace savrun::core
