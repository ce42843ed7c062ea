// The ACP server processes the application started, so the shutdown can stop
// them and no new one starts once it has begun.
#pragma once

#include "core/pid_registry.h"

namespace savrun::acp {

// Owner: process-wide. Its mutex is a leaf lock: the callbacks run under it
// take no other lock.
using AcpServerPids = core::PidRegistry;

// ACP_SERVER_PIDS
AcpServerPids& acp_server_pids();

}  // namespace savrun::acp
