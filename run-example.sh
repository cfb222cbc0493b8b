#!/usr/bin/env bash
# Installs what building the two programs needs, if missing, builds those
# two alone (quietly: the build's lines go to build/programs.log), and runs
# the main job: loadrex imports
# the bundled example (examples/sample.txt) into a new database file in out/,
# then shows its exit code and log; dumprex exports that database again, and
# the export goes through loadrex and dumprex once more to show that the two
# exports agree byte for byte, followed by the few places where the export
# differs from the hand-written example. A second, smaller example shows the
# warning for a field of a type that is not stored.
set -euo pipefail
cd "$(dirname "$0")"
scripts/setup.sh --programs
scripts/build.sh --programs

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

# show_log FILE: the log's lines, or "empty".
show_log() {
  if [ -s "$1" ]; then
    echo "  log ($1):"
    tr -d '\r' <"$1" | sed 's/^/    /'
  else
    echo "  log: empty"
  fi
}

# export DB TEXT LOG: dumprex writes the database DB to the text file TEXT.
export_db() {
  local code=0
  build/bin/dumprex "/D=$1" "/T=$2" "/L=$3" || code=$?
  echo "dumprex /D=$1 /T=$2 /L=$3"
  echo "  exit code: $code"
  show_log "$3"
  return "$code"
}

# A file's lines for reading on screen: line ends dropped, the field
# separator (3) shown as ^C and the record separator (12) as ^L.
readable() { tr -d '\r' <"$1" | sed -e 's/\x03/^C/g' -e 's/\x0c/^L/g'; }

import sample
echo
export_db "$out/sample.kvd" "$out/sample.export.txt" "$out/sample.export.log"
echo

# The export, imported and exported again, must come back unchanged.
build/bin/loadrex "/D=$out/again.kvd" "/T=$out/sample.export.txt" "/L=$out/again.log"
build/bin/dumprex "/D=$out/again.kvd" "/T=$out/again.export.txt" "/L=$out/again.export.log"
echo "Round trip: $out/sample.export.txt imported again and exported to $out/again.export.txt"
if cmp "$out/sample.export.txt" "$out/again.export.txt"; then
  echo "  the two exports are identical, byte for byte ($(stat -c %s "$out/sample.export.txt") bytes)"
else
  echo "  the two exports differ"
  exit 1
fi
echo

# The first export is the example in the exporter's own spelling: each line
# end is followed by a CR (the reader takes it for an empty line), keywords
# are upper case, and numbers and times are in their canonical form. Dropping
# the line ends leaves only the values that are spelled differently.
echo "Where the export differs from examples/sample.txt (line ends dropped):"
diff <(readable examples/sample.txt) <(readable "$out/sample.export.txt") | sed 's/^/  /' || true
echo
import unsupported
