#!/usr/bin/env bash
# Runs CTest with the services the native tests need.
set -uo pipefail
BUILD_DIR=$1
exec ctest --test-dir "$BUILD_DIR" --output-on-failure -j "$(nproc)" --timeout 300
