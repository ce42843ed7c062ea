// Stands in for the agent program "claude" (see fake_agent.h).
#include "fake_agent.h"

int main(int argc, char** argv) { return savrun::fakes::fake_agent_main("claude", argc, argv); }
