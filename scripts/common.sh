# Shared by setup.sh and test.sh: install what is missing, then build.
set -euo pipefail
ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
BUILD_DIR=${BUILD_DIR:-$ROOT/build}
JOBS=$(nproc)

need_sudo() { if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi; }

install_packages() {
    mapfile -t wanted < <(grep -v '^\s*\(#\|$\)' "$ROOT/scripts/packages.txt")
    local missing=()
    for pkg in "${wanted[@]}"; do
        # node and npm may come from outside Debian on a developer machine.
        if [ "$pkg" = nodejs ] && command -v node >/dev/null; then continue; fi
        if [ "$pkg" = npm ] && command -v npm >/dev/null; then continue; fi
        dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed" || missing+=("$pkg")
    done
    if [ ${#missing[@]} -gt 0 ]; then
        echo "== installing: ${missing[*]}"
        need_sudo apt-get update -qq
        need_sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
    fi
}

check_node() {
    # The front end's tools are pinned to versions that run on Debian 12's
    # own Node.js 18.
    local v
    v=$(node -e 'const [a]=process.versions.node.split(".").map(Number);console.log(a>=18?"ok":process.versions.node)')
    if [ "$v" != ok ]; then
        echo "Se necesita Node.js 18 o más reciente (hay $v)" >&2
        exit 1
    fi
}

install_node_modules() {
    check_node
    local dir
    for dir in "$ROOT/ui" "$ROOT/tests/fakes/supabase" "$ROOT/tests/fakes/acp_sdk_agent" "$ROOT/tests/fakes/mcp_peers" "$ROOT/tests/e2e" "$ROOT/third_party/sherpa-onnx"; do
        if [ -f "$dir/package-lock.json" ]; then
            echo "== npm ci in ${dir#$ROOT/}"
            (cd "$dir" && npm ci --no-audit --no-fund --loglevel=error)
        fi
    done
}

build_all() {
    if [ -f "$ROOT/ui/package.json" ]; then
        echo "== building the front end"
        (cd "$ROOT/ui" && npm run build --silent)
    fi
    echo "== building the native side"
    # shellcheck disable=SC2086
    cmake -S "$ROOT" -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE="${BUILD_TYPE:-RelWithDebInfo}" ${SAVRUN_CMAKE_ARGS:-} >/dev/null
    ninja -C "$BUILD_DIR" -j "$JOBS"
}

# Puts a folder with the fake npm (built with the tests) first on PATH.
fakes_first_on_path() {
    local dir=$BUILD_DIR/fakes-first
    mkdir -p "$dir"
    ln -sfn "$BUILD_DIR/tests/fake_npm" "$dir/npm"
    export PATH="$dir:$PATH"
}
