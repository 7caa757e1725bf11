#!/usr/bin/env bash
# Installs what is missing, builds, and runs the whole suite with ctest; then builds and runs it
# once more under AddressSanitizer and UndefinedBehaviorSanitizer, and once more with Qt 6.
# Exits with the suite's status.
set -euo pipefail
source "$(dirname "$0")/setup.sh"

export QT_QPA_PLATFORM=offscreen
(install_missing "${TEST_PACKAGES[@]}") || echo "(without ${TEST_PACKAGES[*]}, the tests that need it are skipped)"

status=0
echo "== Build and test"
build "$BUILD"
(cd "$BUILD" && ctest -j2 --output-on-failure) || status=1

echo "== Build and test under AddressSanitizer and UndefinedBehaviorSanitizer"
build "$ROOT/build-asan" -DNMSORT_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug
(
    cd "$ROOT/build-asan"
    export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
    export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
    export LSAN_OPTIONS="suppressions=$ROOT/tests/lsan.supp:print_suppressions=0"
    ctest -j2 --output-on-failure
) || status=1

echo "== Build and test with Qt 6"
install_missing "${QT6_PACKAGES[@]}"
build "$ROOT/build-qt6" -DNMSORT_QT6=ON
(cd "$ROOT/build-qt6" && ctest -j2 --output-on-failure) || status=1

exit $status
