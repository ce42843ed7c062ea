// What other subsystems may use of the agents' installation: finding the
// program to start for an agent, the builds the application installs, and
// the installer's state.
#pragma once

#include "setup/agent_builds.h"
#include "setup/agent_cli.h"
#include "setup/install_cli.h"
#include "setup/latest_versions.h"
#include "setup/npx_package.h"
