// The handlers of the Dornell project rows. The two picks show the page
// host's folder chooser from their blocking job and hand the chosen folder
// to the skills subsystem; a job that ends abnormally answers its row's own
// error.
#pragma once

#include "shell/command_table.h"

namespace savrun::shell {

Handler dornell_pick_folder_row(const StateRegistry& states);
Handler dornell_export_pick_row(const StateRegistry& states);
Handler dornell_export_check_row(const StateRegistry& states);
Handler dornell_export_write_row(const StateRegistry& states);
Handler dornell_export_forget_row(const StateRegistry& states);

// fn's answer; an exception leaving it becomes `failure`.
template <class Fn>
Result<Json> on_abnormal_end(const base::AppError& failure, Fn&& fn) {
    try {
        return Result<Json>(std::forward<Fn>(fn)());
    } catch (...) {
        return std::unexpected(failure);
    }
}

}  // namespace savrun::shell
