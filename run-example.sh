#!/usr/bin/env bash
# Installs what is missing, builds, and runs the main job: loadrex imports
# the bundled example (examples/sample.txt) into a new database file in out/,
# then shows its exit code and log. A second, smaller example shows the
# warning for a field of a type that is not stored.
set -euo pipefail
cd "$(dirname "$0")"
scripts/setup.sh
scripts/build.sh

out=out/example
rm -rf "$out"
mkdir -p "$out"

# import NAME: examples/NAME.txt into out/example/NAME.kvd, log NAME.log.
import() {
  local name="$1" code=0
  build/bin/loadrex "/D=$out/$name.kvd" "/T=examples/$name.txt" "/L=$out/$name.log" || code=$?
  echo "loadrex /D=$out/$name.kvd /T=examples/$name.txt /L=$out/$name.log"
  echo "  exit code: $code"
  if [ -s "$out/$name.log" ]; then
    echo "  log ($out/$name.log):"
    tr -d '\r' <"$out/$name.log" | sed 's/^/    /'
  else
    echo "  log: empty"
  fi
  return "$code"
}

import sample
echo
import unsupported
