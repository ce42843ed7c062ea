// Hands core the check of whether Antigravity runs through its ACP server,
// which core's owner check asks: registered once at start-up.
#pragma once

namespace savrun::acp {

void register_route_check();

}  // namespace savrun::acp
