// Docker as the local backend uses it: where the command-line program is,
// which engine it would talk to (refused unless it is on this machine), the
// engine's state and version, the one-line reason of a failed command.
// Everything here blocks; nothing keeps state between calls.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/error.h"
#include "local_supabase/command_runner.h"
#include "local_supabase/shutdown_marks.h"

namespace savrun::local_supabase {

// The oldest engine major version the local backend runs on.
inline constexpr std::uint32_t kMinDockerMajor = 28;

// Where system installs put the client (both folders are root's); PATH is
// never searched.
inline const std::array<std::filesystem::path, 2> kDockerCandidates = {
    std::filesystem::path("/usr/bin/docker"), std::filesystem::path("/usr/local/bin/docker")};

enum class DockerState { Missing, Stopped, Old, Running };
// "missing", "stopped", "old", "running".
std::string_view docker_state_word(DockerState state);

struct EngineProbe {
    DockerState state = DockerState::Missing;
    std::optional<std::string> version;  // for old and running
};

// The first candidate that leads (through links, which system installs use)
// to an executable regular file; none otherwise. Tests hand over the client
// they unpacked.
std::optional<std::filesystem::path> find_docker_exe(
    std::span<const std::filesystem::path> candidates = kDockerCandidates);

// A Unix socket ("unix:///" and a path) or a named pipe of this machine
// ("npipe:////./pipe/" and a name without "/" or "\"), without control
// characters.
bool is_local_endpoint(std::string_view endpoint);

// The engine the project's Docker commands use: the endpoint of
// DOCKER_CONTEXT when set, else DOCKER_HOST, else the current context's;
// trimmed, and refused with LOCAL_SB_DOCKER_REMOTE unless it is local.
Result<std::string> local_docker_host(LocalSbPids& pids, const std::filesystem::path& docker);

// The endpoint of the named context, or of the current one without a name
// (named by "context show", or, for a client without it, inspected by
// "context inspect" without a name).
// LOCAL_SB_DOCKER_CONTEXT_NAME_INVALID for a name outside 1 to 100 of
// A-Z a-z 0-9 + - . _ (nothing is run with it); LOCAL_SB_DOCKER_CONTEXT_FAILED
// when a context command ends badly; the runner's failures as they come.
Result<std::string> docker_context_host(LocalSbPids& pids, const std::filesystem::path& docker,
                                        std::optional<std::string_view> name);

// The state of the engine the project's commands use when DOCKER_CONTEXT or
// DOCKER_HOST names a local one (local_docker_host), else of the engine of
// Docker's own current context. Never fails.
EngineProbe probe_docker_engine(LocalSbPids& pids, const std::optional<std::filesystem::path>& docker);
// The state a server version text gives: running from kMinDockerMajor on,
// old below it or when the major number cannot be read.
DockerState state_of_version(std::string_view version);

// The first non-blank line of standard error (of standard output when
// standard error is blank), trimmed, at most 240 characters; "sin mensaje"
// when both are blank.
std::string run_failure_reason(const LocalCommandOutput& output);

}  // namespace savrun::local_supabase
