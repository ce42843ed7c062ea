#include "shell/dornell_rows.h"

#include <set>

#include "shell/command_call.h"
#include "shell/host_chooser.h"
#include "skills/dornell/dornell_export.h"
#include "skills/dornell/dornell_project.h"

namespace savrun::shell {

namespace {

using base::AppError;

std::optional<std::string> chosen_folder(const std::shared_ptr<HostChooser>& chooser) {
    if (!chooser) return std::nullopt;
    return chooser->choose_folder();
}

std::set<std::string> migration_set(const std::optional<std::vector<std::string>>& migrations) {
    if (!migrations) return {};
    return {migrations->begin(), migrations->end()};
}

}  // namespace

Handler dornell_pick_folder_row(const StateRegistry& states) {
    return call([chooser = states.shared<HostChooser>()]() {
        return on_abnormal_end(AppError("DORNELL_FOLDER_UNREADABLE", "No se pudo leer la carpeta"),
                               [&] { return skills::dornell::dornell_pick_folder(chosen_folder(chooser)); });
    });
}

Handler dornell_export_pick_row(const StateRegistry& states) {
    auto sessions = states.shared<skills::dornell::ExportSessions>();
    if (!sessions) return nullptr;
    return call([sessions, chooser = states.shared<HostChooser>()](
                    const std::vector<std::string>& paths, const std::optional<std::vector<std::string>>& migrations) {
        return on_abnormal_end(AppError("DORNELL_EXPORT_PICK_FAILED", "No se pudo elegir la carpeta"), [&] {
            return skills::dornell::dornell_export_pick(*sessions, chosen_folder(chooser), paths, migration_set(migrations));
        });
    });
}

Handler dornell_export_check_row(const StateRegistry& states) {
    auto sessions = states.shared<skills::dornell::ExportSessions>();
    if (!sessions) return nullptr;
    return call([sessions](const std::string& token, const std::vector<std::string>& paths,
                           const std::optional<std::vector<std::string>>& migrations) {
        return on_abnormal_end(AppError("DORNELL_EXPORT_CHECK_FAILED", "No se pudo revisar la carpeta"), [&] {
            return skills::dornell::dornell_export_check(*sessions, token, paths, migration_set(migrations));
        });
    });
}

Handler dornell_export_write_row(const StateRegistry& states) {
    auto sessions = states.shared<skills::dornell::ExportSessions>();
    if (!sessions) return nullptr;
    return call([sessions](const std::string& token, const std::vector<skills::dornell::ExportFile>& files,
                           const std::vector<std::string>& replace) {
        return on_abnormal_end(AppError("DORNELL_EXPORT_WRITE_FAILED", "No se pudo escribir la carpeta"),
                               [&] { return skills::dornell::dornell_export_write(*sessions, token, files, replace); });
    });
}

Handler dornell_export_forget_row(const StateRegistry&) {
    return call_on<skills::dornell::ExportSessions>(skills::dornell::dornell_export_forget);
}

}  // namespace savrun::shell
