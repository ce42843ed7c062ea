// What other subsystems may use of the agents' installation: finding the
// program to start for an agent and the builds the application installs.
#pragma once

#include "setup/agent_builds.h"
#include "setup/agent_cli.h"
#include "setup/agent_install.h"
