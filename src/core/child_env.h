// The environment every child process starts with: nothing inherited but a
// short list of variables copied from the application, the refreshed PATH
// and the switches that keep the agents from updating themselves.
#pragma once

#include <array>
#include <filesystem>
#include <string_view>

#include "core/command.h"

namespace savrun::core {

// Copied in this order, by exact name, when the application has them. PATH
// comes from `refreshed_path`; the desktop and proxy variables at the end
// are what a child on a Linux desktop needs to open windows, reach the
// session bus and the sound server, and honour the proxy.
inline constexpr std::array<std::string_view, 34> kAllowedChildVariables = {
    "PATH",        "SystemRoot",   "WINDIR",          "COMSPEC",         "PATHEXT",
    "USERPROFILE", "HOME",         "APPDATA",         "LOCALAPPDATA",    "TEMP",
    "TMP",         "ProgramFiles", "ProgramFiles(x86)", "ProgramW6432",  "PUBLIC",
    "LANG",        "LC_ALL",       "NUMBER_OF_PROCESSORS", "TMPDIR",     "USER",
    "LOGNAME",     "SHELL",
    "DISPLAY",     "WAYLAND_DISPLAY", "XAUTHORITY",   "XDG_RUNTIME_DIR", "PULSE_SERVER",
    "DBUS_SESSION_BUS_ADDRESS",
    "http_proxy",  "https_proxy",  "no_proxy",        "HTTP_PROXY",      "HTTPS_PROXY",
    "NO_PROXY",
};

// Each set to "1" after the allowed variables.
inline constexpr std::array<std::string_view, 3> kSelfUpdateSwitches = {
    "AGY_CLI_DISABLE_AUTO_UPDATE", "DISABLE_AUTOUPDATER", "GROK_DISABLE_AUTOUPDATER"};

// Clears the command's environment (what was set on it before is dropped),
// copies the allowed variables present at this moment, sets the switches and
// replaces the creation flags by "no console". What the caller sets
// afterwards is kept and replaces a copied value of the same name.
void apply_child_env(Command& command);

// A command for `program` with the child environment applied and the
// system's temporary folder as working folder.
Command temp_dir_command(const std::filesystem::path& program);

// The system's temporary folder: TMPDIR (and the usual fall-backs), else /tmp.
std::filesystem::path system_temp_dir();

}  // namespace savrun::core

namespace savrun::core {

// npm's and npx's own settings the user gave in the environment (every
// "npm_config_…" variable in either case, npm's documented way to set any
// of its settings, the registry and its tokens among them) and
// NODE_EXTRA_CA_CERTS (the extra certificate authorities Node.js trusts, for
// a registry behind a company's TLS proxy), copied onto an npm or npx
// command after `apply_child_env`; what the caller set on it stays.
void pass_npm_settings(Command& command);

}  // namespace savrun::core
