#!/usr/bin/env bash
# Installs what is missing, builds, and starts the program in the directory this is run from
# (the program keeps its files "tmp", "nmsort_1" and "nmsort_2" there).
set -euo pipefail
source "$(dirname "$0")/setup.sh"

build "$BUILD"
if [ ! -x "$BUILD/src/app/nmsort" ]; then
    echo "Built the sort engine; the window nmsort is not part of this build yet." >&2
    exit 1
fi
exec "$BUILD/src/app/nmsort" "$@"
