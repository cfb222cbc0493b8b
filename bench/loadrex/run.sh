#!/usr/bin/env bash
# Import benchmark: loadrex against the sqlite3 shell's CSV import of the
# same data, both into fresh database files on the same disk.
#
#   bench/loadrex/run.sh [RECORDS]     default 200000
#   bench/loadrex/run.sh --rss-1gib    peak memory of loadrex on a 1 GiB file
#
# Needs the sqlite3 shell (Debian package sqlite3). Prints each step's wall
# and CPU time (medians of RUNS runs, default 3) and peak resident size, the
# ratio of the sqlite3 import's wall time to loadrex's, and loadrex's records
# per second.
# Each step is one `step` call below; more steps (an export, say) are added
# the same way and reported by `report`.
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
build="$root/build-bench"
work="$build/bench-data"

records=200000
mode=compare
if [ "${1:-}" = "--rss-1gib" ]; then
  mode=rss
elif [ -n "${1:-}" ]; then
  records="$1"
fi

source "$root/bench/common.sh"
bench_build loadrex gen_interchange measure

rm -rf "$work"
mkdir -p "$work"
if [ "$mode" = rss ]; then  # enough records for 1 GiB, from a sample's size
  "$build/bench/gen_interchange" 10000 "$work/sample.txt"
  records=$(( (1 << 30) * 10000 / $(stat -c %s "$work/sample.txt") + 1000 ))
  rm "$work/sample.txt"
fi
if [ "$mode" = rss ]; then
  "$build/bench/gen_interchange" "$records" "$work/data.txt"
else
  "$build/bench/gen_interchange" "$records" "$work/data.txt" "$work/data.csv"
fi
sync


declare -A wall rss status cpu
runs="${RUNS:-3}"
[ "$mode" = rss ] && runs="${RUNS:-1}"  # one long run is enough for memory
# step NAME PREPARE COMMAND...: runs the shell function PREPARE (which makes
# the step's output files fresh) and then COMMAND, $runs times (RUNS=n in the
# environment to change it); keeps the median wall seconds, the largest
# peak resident KiB and the last exit code. Output goes to $work/NAME.out.
step() {
  local name="$1" prepare="$2"
  shift 2
  local walls=() cpus=() peak=0 i w r c u
  for ((i = 0; i < runs; i++)); do
    "$prepare"
    sync
    set +e
    "$build/bench/measure" "$work/$name.measure" "$@" >"$work/$name.out" 2>&1
    set -e
    read -r w r c u <"$work/$name.measure"
    walls+=("$w")
    cpus+=("$u")
    [ "$r" -gt "$peak" ] && peak="$r"
    status[$name]="$c"
    [ "$c" -ne 0 ] && break
  done
  wall[$name]=$(median "${walls[@]}")
  cpu[$name]=$(median "${cpus[@]}")
  rss[$name]="$peak"
}

report() {
  local name="$1"
  printf '%-10s exit %s  wall %6.2f s  CPU %6.2f s  peak RSS %7.1f MiB\n' "$name" \
    "${status[$name]}" "${wall[$name]}" "${cpu[$name]}" "$(calc "${rss[$name]} / 1024")"
}

bytes=$(stat -c %s "$work/data.txt")
echo "data: $records records, $bytes bytes of interchange text ($((bytes / records)) per record)"

fresh_loadrex() { rm -f "$work"/loadrex.kvd* "$work/loadrex.log"; }
step loadrex fresh_loadrex "$build/bin/loadrex" "/D=$work/loadrex.kvd" "/T=$work/data.txt" "/L=$work/loadrex.log"
report loadrex
if [ -s "$work/loadrex.log" ]; then
  echo "loadrex log is not empty:"
  head -c 2000 "$work/loadrex.log" | tr -d '\r'
fi
if [ "${status[loadrex]}" -ne 0 ]; then
  echo "loadrex failed; no figures"
  exit 1
fi
printf 'loadrex    %.0f records/s\n' "$(calc "$records / ${wall[loadrex]}")"

if [ "$mode" = rss ]; then
  limit=$((32 * 1024))
  if [ "${rss[loadrex]}" -lt "$limit" ]; then verdict=under; else verdict=OVER; fi
  echo "peak RSS ${rss[loadrex]} KiB: $verdict the 32 MiB bound"
  source "$root/bench/dumprex/export_steps.sh"
  exit 0
fi

fresh_sqlite3() { rm -f "$work"/sqlite.db*; }
step sqlite3 fresh_sqlite3 sqlite3 "$work/sqlite.db" ".import --csv $work/data.csv docs"
report sqlite3
if [ "${status[sqlite3]}" -ne 0 ]; then
  echo "sqlite3 failed:"
  head -c 2000 "$work/sqlite3.out"
  exit 1
fi
printf 'ratio      sqlite3 wall / loadrex wall = %.2f (goal: at least 1.5)\n' \
  "$(calc "${wall[sqlite3]} / ${wall[loadrex]}")"

source "$root/bench/dumprex/export_steps.sh"
