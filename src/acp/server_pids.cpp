/*
 * Keeps the single registry in a function static, built on the first call.
 */
#include "acp/server_pids.h"

namespace savrun::acp {

AcpServerPids& acp_server_pids() {
    static AcpServerPids registry;
    return registry;
}

}  // namespace savrun::acp
