#!/usr/bin/env bash
# Installs what Savrun needs on Debian 12, builds it and runs every test suite.
source "$(dirname "$0")/common.sh"
install_packages
install_node_modules
# The tests need no debug information; leaving it out halves the build.
SAVRUN_CMAKE_ARGS="-DSAVRUN_DEBUG_INFO=OFF ${SAVRUN_CMAKE_ARGS:-}" build_all
# Debian's docker client for the local backend's tests, fetched here while
# the network is still there (the tests themselves run without it).
"$ROOT/tests/fakes/docker-engine/unpack-client.sh" "$BUILD_DIR"

# The test part never leaves the machine: a fake npm comes first on PATH, so
# that no test installs anything for real, and as root the suites run in a
# network namespace of their own with only loopback, so that a test reaching
# for an outside host fails instead of going out. A recording npm placed
# last on PATH, and over the machine's npm in the run's own mount namespace,
# fails the run when anything reached the machine's npm.
fakes_first_on_path
namespaces=
if [ "$(id -u)" -eq 0 ]; then
    if unshare --net --mount true 2>/dev/null; then
        namespaces="--net --mount"
        export SAVRUN_PRIVATE_MOUNTS=1
    elif unshare --net true 2>/dev/null; then
        namespaces="--net"
        echo "== no mount namespace of its own: only PATH lookups of npm are watched" >&2
    fi
fi
if [ -n "$namespaces" ]; then
    # The sign-in's and the MCP connections' fixed redirect ports lie in the
    # range the kernel takes client ports from: in the namespace they are
    # kept out of it, or a test's own connection can hold one of them.
    # shellcheck disable=SC2086
    exec unshare $namespaces bash -c 'ip link set lo up &&
        { sysctl -qw net.ipv4.ip_local_reserved_ports=41217-41219,41227-41229 || true; } &&
        exec bash "$0" bash "$1" "$2"' \
        "$ROOT/scripts/no-real-npm.sh" "$ROOT/scripts/run-tests.sh" "$BUILD_DIR"
fi
echo "== the tests run with the machine's network: a network namespace of their own needs root (unshare --net)" >&2
exec bash "$ROOT/scripts/no-real-npm.sh" bash "$ROOT/scripts/run-tests.sh" "$BUILD_DIR"
