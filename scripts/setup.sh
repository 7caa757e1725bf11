# Shared by run.sh and test.sh: installs the Debian packages the build needs, only when one is
# missing, then configures and builds into build/. Source it; it sets ROOT and BUILD.

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
BUILD="$ROOT/build"

# To build and run: the compiler, CMake, Qt 5 with Qt Charts and Qt SVG, GoogleTest and a font
# for the window tests. To make and check the Debian package: dpkg-dev (dpkg-shlibdeps), file,
# desktop-file-utils, appstream and groff-base.
PACKAGES=(g++ make cmake qtbase5-dev libqt5charts5-dev libqt5svg5-dev libgtest-dev fonts-dejavu-core
          dpkg-dev file desktop-file-utils appstream groff-base)

# For the second build of the suite, with Qt 6 (test.sh).
QT6_PACKAGES=(qt6-base-dev qt6-charts-dev qt6-svg-dev)

# For the tests that make a file system of their own to keep a file's project in (test.sh).
TEST_PACKAGES=(xfsprogs)

# install_missing [PACKAGE...]: the packages given, or PACKAGES.
install_missing() {
    local wanted=("$@") missing=() pkg
    [ ${#wanted[@]} -eq 0 ] && wanted=("${PACKAGES[@]}")
    for pkg in "${wanted[@]}"; do
        dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed" || missing+=("$pkg")
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    local sudo=()
    if [ "$(id -u)" -ne 0 ]; then
        if command -v sudo >/dev/null 2>&1; then
            sudo=(sudo)
        else
            echo "Missing packages: ${missing[*]}" >&2
            echo "Run as root: apt-get update && DEBIAN_FRONTEND=noninteractive apt-get install -y ${missing[*]}" >&2
            exit 1
        fi
    fi
    echo "Installing ${missing[*]}"
    "${sudo[@]}" apt-get update -qq
    "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}"
}

# build DIR [cmake options...]: configures DIR once and builds it on both cores.
build() {
    local dir=$1
    shift
    if [ ! -f "$dir/CMakeCache.txt" ]; then
        cmake -S "$ROOT" -B "$dir" "$@" >/dev/null
    fi
    cmake --build "$dir" -j2
}

install_missing
