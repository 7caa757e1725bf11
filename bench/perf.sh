#!/usr/bin/env bash
# Builds what is missing and prints the speed table: the engine against the stdio baseline and
# GNU sort, then the table of methods. Arguments go to nmsort-perf: [--runs R] [--no-baseline]
# [--no-methods] [--methods-only] [SIZE...], 1000000 by default.
set -euo pipefail
source "$(dirname "$0")/../scripts/setup.sh"
build "$BUILD" >/dev/null
exec "$BUILD/bench/nmsort-perf" "$@"
