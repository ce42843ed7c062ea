// ACP_SERVER_PIDS: the ACP server processes the application started, so the
// shutdown can stop them and no new one starts once it has begun. One object,
// created at start-up and kept by the shell for the whole process. Its mutex
// is a leaf lock: the callbacks run under it take no other lock.
#pragma once

#include "core/pid_registry.h"

namespace savrun::acp {

class AcpServerPids : public core::PidRegistry {};

}  // namespace savrun::acp
