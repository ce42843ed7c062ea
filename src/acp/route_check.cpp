/*
 * Passes agy_acp_enabled by address, so registering does not run the check.
 */
#include "acp/route_check.h"

#include "acp/agy_acp.h"
#include "core/agy_owner.h"

namespace savrun::acp {

void register_route_check() { core::set_agy_acp_route_check(&agy_acp_enabled); }

}  // namespace savrun::acp
