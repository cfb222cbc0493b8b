#!/usr/bin/env bash
# Instructions per document of loadrex and dumprex, counted by callgrind: a
# figure that does not depend on how busy the machine is, so it can guard
# against regressions where wall times are too noisy.
#
#   bench/speed/instructions.sh [RECORDS]     default 20000
#
# Imports RECORDS records of the benchmark data into a fresh database under
# `valgrind --tool=callgrind`, then exports that database the same way, and
# prints each tool's total instructions, per document and per byte of the
# interchange text, and how many of them are spent inside the client
# library's operations (bench/speed/client_share.awk). The profiles stay in
# build-bench/speed-instructions/ (loadrex.callgrind, dumprex.callgrind) for
# callgrind_annotate.
# Needs valgrind (Debian package valgrind).
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
build="$root/build-bench"
work="$build/speed-instructions"
records="${1:-20000}"

source "$root/bench/common.sh"
bench_build loadrex dumprex gen_interchange

rm -rf "$work"
mkdir -p "$work"
"$build/bench/gen_interchange" "$records" "$work/data.txt"
bytes=$(stat -c %s "$work/data.txt")

# count NAME COMMAND...: runs COMMAND under callgrind into NAME.callgrind and
# prints its instruction figures; stops the script when it fails.
count() {
  local name="$1" total
  shift
  if ! valgrind --tool=callgrind --callgrind-out-file="$work/$name.callgrind" \
      --log-file="$work/$name.valgrind" "$@"; then
    echo "$name failed under valgrind; see $work/$name.valgrind"
    exit 1
  fi
  if [ -s "$work/$name.log" ]; then
    echo "$name log is not empty:"
    head -c 2000 "$work/$name.log" | tr -d '\r'
  fi
  total=$(awk '$1 == "summary:" || $1 == "totals:" { print $2; exit }' "$work/$name.callgrind")
  printf '%-8s %14d instructions  %8.0f per document  %6.1f per byte\n' "$name" "$total" \
    "$(awk "BEGIN { print $total / $records }")" "$(awk "BEGIN { print $total / $bytes }")"
  awk -v documents="$records" -f "$root/bench/speed/client_share.awk" "$work/$name.callgrind"
}

echo "data: $records records, $bytes bytes of interchange text"
count loadrex "$build/bin/loadrex" "/D=$work/db.kvd" "/T=$work/data.txt" "/L=$work/loadrex.log"
count dumprex "$build/bin/dumprex" "/D=$work/db.kvd" "/T=$work/export.txt" "/L=$work/dumprex.log"
