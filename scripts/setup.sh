#!/usr/bin/env bash
# Installs what Savrun needs on Debian 12, builds it and starts it.
source "$(dirname "$0")/common.sh"
install_packages
install_node_modules
build_all
exec "$BUILD_DIR/savrun" "$@"
