#!/usr/bin/env bash
# Builds the engine and its tests for 64-bit ARM with Debian's cross compiler and runs them under
# qemu-user, installing what is missing (g++-aarch64-linux-gnu, qemu-user; GoogleTest is built from
# its sources in /usr/src/googletest). Into build-aarch64/. Arguments go to ctest, for example
# -R 'Scan|MyFile' for some of the tests. Exits with ctest's status.
set -euo pipefail
source "$(dirname "$0")/setup.sh"
install_missing g++-aarch64-linux-gnu qemu-user googletest

CROSS="$ROOT/build-aarch64"
if [ ! -f "$CROSS/CMakeCache.txt" ]; then
    cmake -S "$ROOT" -B "$CROSS" -DCMAKE_TOOLCHAIN_FILE="$ROOT/cmake/aarch64.cmake" -DNMSORT_ENGINE_ONLY=ON \
        -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi
cmake --build "$CROSS" -j2 --target engine_tests
cd "$CROSS"
ctest -j2 --output-on-failure "$@"
