// savrun-bridge: the page, commands and events of the desktop window over
// loopback HTTP, for end-to-end tests and local browsers.
#include <span>

#include "shell/shell.h"

int main(int argc, char** argv) { return savrun::shell::run_bridge_program(std::span<char*>(argv, argc)); }
