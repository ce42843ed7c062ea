#include "shell/local_backend_services.h"

#include "account/backend_schema.h"
#include "account/backend_selection.h"
#include "account/backend_status.h"
#include "account/saved_accounts.h"
#include "account/session_slots.h"

namespace savrun::shell {

std::shared_ptr<local_supabase::LocalBackend> local_backend(std::shared_ptr<local_supabase::LocalSbPids> pids,
                                                            std::shared_ptr<local_supabase::SetupFlags> setup) {
    auto backend = std::make_shared<local_supabase::LocalBackend>();
    backend->pids = std::move(pids);
    backend->setup = std::move(setup);
    auto& services = backend->accounts;
    services.schema_digest = account::schema_version;
    services.schema_text = [] { return account::backend_schema().text; };
    services.read_saved_accounts = [](const std::filesystem::path& file) -> Result<std::vector<std::string>> {
        auto saved = TRY(account::read_saved_accounts(file));
        std::vector<std::string> ids;
        for (auto& entry : saved) ids.push_back(std::move(entry.id));
        return ids;
    };
    services.saved_local_selection = []() -> std::optional<local_supabase::LocalSelection> {
        auto saved = account::saved_local_selection();
        if (!saved || !saved->url) return std::nullopt;
        return local_supabase::LocalSelection{*saved->url, saved->publishable_key};
    };
    services.save_backend_selection = [](const std::string& url,
                                         const std::string& key) -> Result<nlohmann::ordered_json> {
        TRY(account::save_backend_selection(true, url, key));
        return account::serialize_backend_status(account::read_backend_status());
    };
    services.test_backend_connection = [](const std::string& url, const std::string& key) -> Result<void> {
        TRY(account::test_backend_connection(url, key));
        return {};
    };
    services.delete_session_slots = [](const std::vector<std::string>& slots,
                                       std::chrono::steady_clock::time_point deadline) {
        return account::SessionSlots().clear_local(slots, deadline);
    };
    services.checks.url = account::validate_local_backend_url;
    services.checks.key = account::validate_publishable_key;
    return backend;
}

}  // namespace savrun::shell
