#!/usr/bin/env bash
# Configures and builds into build/ (programs in build/bin/), with REX_JOBS
# jobs when it is set (else ninja's default): everything, tests and
# benchmarks included; with --programs only loadrex and dumprex, without
# the tests and benchmarks, and ninja's lines kept in build/programs.log
# (shown only when the build fails).
set -euo pipefail
cd "$(dirname "$0")/.."
if [ "${1:-}" = --programs ]; then
  cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DREX_TESTS=OFF \
    -DREX_BENCH=OFF >/dev/null
  if ! ninja -C build ${REX_JOBS:+-j "$REX_JOBS"} loadrex dumprex >build/programs.log 2>&1; then
    cat build/programs.log >&2
    exit 1
  fi
  exit 0
fi
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DREX_TESTS=ON -DREX_BENCH=ON \
  >/dev/null
ninja -C build ${REX_JOBS:+-j "$REX_JOBS"}
