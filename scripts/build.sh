#!/usr/bin/env bash
# Configures and builds into build/ (programs in build/bin/), with REX_JOBS
# jobs when it is set (else ninja's default).
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
ninja -C build ${REX_JOBS:+-j "$REX_JOBS"}
