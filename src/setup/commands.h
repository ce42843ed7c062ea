// Agent installation commands of the front end.
#pragma once

#include "setup/agent_remove.h"
#include "setup/candidate_acceptance.h"
#include "setup/install_cli.h"
#include "setup/latest_versions.h"
#include "setup/removal_plan.h"
#include "setup/update_cli.h"
