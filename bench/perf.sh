#!/usr/bin/env bash
# Builds what is missing and prints the speed table: the engine with each scan level the processor
# has (the processor and the levels named) against the I/O floor, the stdio baseline and GNU sort,
# then the table of methods. Arguments go to nmsort-perf: [--runs R] [--scan LEVEL[,LEVEL...]|all]
# [--no-baseline] [--no-methods] [--methods-only] [SIZE...], 1000000 by default; NMSORT_SCAN=LEVEL
# runs the engine with that level only.
set -euo pipefail
source "$(dirname "$0")/../scripts/setup.sh"
build "$BUILD" >/dev/null
exec "$BUILD/bench/nmsort-perf" "$@"
