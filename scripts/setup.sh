#!/usr/bin/env bash
# Installs what Savrun needs on Debian 12, builds it, installs it into
# ~/.local (or PREFIX) and starts the installed program.
source "$(dirname "$0")/common.sh"
PREFIX=${PREFIX:-$HOME/.local}
install_packages
install_node_modules
build_all
echo "== installing into $PREFIX"
# Stripped: the build's debugging information stays in the build folder.
cmake --install "$BUILD_DIR" --prefix "$PREFIX" --strip >/dev/null
if command -v update-desktop-database >/dev/null; then
    update-desktop-database -q "$PREFIX/share/applications" || true
fi
echo "== Savrun: $PREFIX/bin/savrun (the program in $PREFIX/lib/savrun), in the applications menu as Savrun"
exec "$PREFIX/bin/savrun" "$@"
