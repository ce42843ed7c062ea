// What other subsystems may use of the project workspace. Nothing yet: its
// commands are reached through the shell's command table only.
#pragma once
