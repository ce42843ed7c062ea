// The children this process started itself (Linux only; used by the
// process layer), told apart from those it adopted as a child subreaper.
//
// STARTED_CHILDREN: a start holds `starts` shared from its fork until the
// child's pid is noted, so a sweep that holds it exclusively sees every
// child of this process either noted or not started here. Lock order:
// `starts`, then the table's own mutex, then TREE_MARKS.
#pragma once

#include <mutex>
#include <shared_mutex>
#include <vector>

#include <sys/types.h>

#include "platform/linux/proc_table.h"

namespace savrun::platform::linux_proc {

// Held by a start from before its fork until `note_started`.
std::shared_lock<std::shared_mutex> hold_for_start();
// Held by a sweep while it tells adopted children from started ones.
std::unique_lock<std::shared_mutex> hold_for_sweep();

void note_started(pid_t pid);
// After the owner reaped it.
void note_reaped(pid_t pid);
// Under `hold_for_sweep`: whether this process started `pid` and has not
// reaped it yet.
bool started_here(pid_t pid);

// Under `hold_for_sweep`: the children in `table` this process did not
// start, outside its own process group (the libraries' helpers, started
// through other doors, stay in it): what it adopted from ended parents.
std::vector<ProcEntry> adopted_children(const std::vector<ProcEntry>& table);

}  // namespace savrun::platform::linux_proc
