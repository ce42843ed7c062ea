#include "account/active_backend.h"

#include <fmt/format.h>

#include "account/backend_selection.h"
#include "core/data_dir.h"

namespace savrun::account {

namespace {

ActiveBackend hosted_because(std::string problem) {
    ActiveBackend backend;
    backend.problem = std::move(problem);
    return backend;
}

}  // namespace

ActiveBackend load_active_backend(const std::optional<std::filesystem::path>& data_dir) {
    if (!data_dir) return {};
    auto stored = read_backend_file(*data_dir / kBackendFileName);
    if (!stored) return hosted_because(stored.error().into_string());
    if (!*stored) return {};
    auto checked = check_selection(**stored);
    if (!checked) {
        const std::string& reason = checked.error().message();
        return hosted_because(
            base::AppError("BACKEND_SAVED_INVALID",
                           fmt::format("La conexión local guardada no es válida ({}); se usa la nube de Savrun.", reason))
                .param("motivo", reason)
                .into_string());
    }
    if (checked->mode == BackendMode::cloud) return {};
    ActiveBackend local;
    local.local = true;
    local.url = *checked->url;
    local.publishable_key = *checked->publishable_key;
    return local;
}

const ActiveBackend& active_backend() {
    // A function-local static: initialised once, later reads take no lock.
    static const ActiveBackend backend = load_active_backend(core::data_dir());
    return backend;
}

bool active_backend_is_local() { return active_backend().local; }

}  // namespace savrun::account
