#!/usr/bin/env bash
# Speed comparison: loadrex against the sqlite3 shell's CSV import, and
# dumprex against the sqlite3 shell's CSV export, side by side in one run,
# on records of one shape or of several.
#
#   bench/speed/compare.sh [RECORDS] [SHAPE...]     ROUNDS=n (default 5)
#
# SHAPE is a record shape of gen_interchange: mixed (the default: one field
# of each type, about 800 bytes), large (5 TEXT of 2-6 KB), small (40 NUMBER
# and 20 TIME fields), short (3 fields), or all for the four. RECORDS, when
# given, holds for every shape; else each shape takes about 160 MB of text
# or a few seconds of work: mixed 200000, large 8000, small 50000, short
# 500000. The arguments go in any order (a number is RECORDS).
#
# Each round makes all four output files fresh and runs the four commands,
# the two imports first and then the two exports; the order within each pair
# alternates from round to round, so that a slow spell of the shared machine
# does not fall on one tool only. Prints for each shape, per command, the
# median wall and CPU time over the rounds and the largest peak resident
# size, then the ratios loadrex / sqlite3 import and dumprex / sqlite3
# export (below 1 means faster than sqlite3) against the goals; with more
# than one shape, a table of the ratios of every shape at the end.
#
# dumprex makes its file reach the disk (fsync) before it ends; the sqlite3
# shell leaves its output in the page cache. Both are timed as they are.
# Needs the sqlite3 shell (Debian package sqlite3).
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
build="$root/build-bench"
work="$build/speed-data"
rounds="${ROUNDS:-5}"

declare -A default_records=([mixed]=200000 [large]=8000 [small]=50000 [short]=500000)
records=""
shapes=()
for arg in "$@"; do
  if [[ "$arg" =~ ^[0-9]+$ ]]; then
    records="$arg"
  elif [ "$arg" = all ]; then
    shapes+=(mixed large small short)
  elif [ -n "${default_records[$arg]:-}" ]; then
    shapes+=("$arg")
  else
    echo "usage: $0 [RECORDS] [mixed|large|small|short|all ...]" >&2
    exit 2
  fi
done
[ ${#shapes[@]} -gt 0 ] || shapes=(mixed)

source "$root/bench/common.sh"
bench_build loadrex dumprex gen_interchange measure

# The four commands: cmd_NAME holds the command, out_NAME the file that gets
# its standard output, and fresh_NAME removes what it writes.
cmd_loadrex=("$build/bin/loadrex" "/D=$work/loadrex.kvd" "/T=$work/data.txt" "/L=$work/loadrex.log")
out_loadrex=/dev/null
fresh_loadrex() { rm -f "$work"/loadrex.kvd* "$work/loadrex.log"; }
cmd_sqlite3_import=(sqlite3 "$work/sqlite.db" ".import --csv $work/data.csv docs")
out_sqlite3_import=/dev/null
fresh_sqlite3_import() { rm -f "$work"/sqlite.db*; }
cmd_dumprex=("$build/bin/dumprex" "/D=$work/loadrex.kvd" "/T=$work/export.txt"
  "/L=$work/dumprex.log")
out_dumprex=/dev/null
fresh_dumprex() { rm -f "$work/export.txt" "$work/dumprex.log"; }
cmd_sqlite3_export=(sqlite3 -csv "$work/sqlite.db" "select * from docs")
out_sqlite3_export="$work/export.csv"
fresh_sqlite3_export() { rm -f "$work/export.csv"; }

declare -A walls cpus peak
# step NAME: makes NAME's files fresh, runs it under measure and adds its
# figures to the lists; stops the script when the command fails.
step() {
  local name="$1" w r c u out
  local -n cmd="cmd_$name"
  out="out_$name"
  "fresh_$name"
  sync
  set +e
  "$build/bench/measure" "$work/$name.measure" "${cmd[@]}" >"${!out}" 2>"$work/$name.err"
  set -e
  read -r w r c u <"$work/$name.measure"
  if [ "$c" -ne 0 ]; then
    echo "$name failed (exit $c):"
    head -c 2000 "$work/$name.err"
    exit 1
  fi
  walls[$name]+=" $w"
  cpus[$name]+=" $u"
  [ "${peak[$name]:-0}" -lt "$r" ] && peak[$name]="$r"
  return 0
}

# The ratios of every shape measured, for the table at the end.
summary=()

# measure_shape SHAPE: generates the data of SHAPE, runs the rounds and
# prints its figures and ratios.
measure_shape() {
  local shape="$1" n="${records:-${default_records[$1]}}" bytes round name
  rm -rf "$work"
  mkdir -p "$work"
  "$build/bench/gen_interchange" "--shape=$shape" "$n" "$work/data.txt" "$work/data.csv"
  sync
  bytes=$(stat -c %s "$work/data.txt")
  echo "shape $shape: $n records, $bytes bytes of interchange text ($((bytes / n)) per record)," \
    "$(stat -c %s "$work/data.csv") bytes of CSV; $rounds rounds"
  walls=() cpus=() peak=()
  for ((round = 0; round < rounds; round++)); do
    if ((round % 2 == 0)); then
      step loadrex; step sqlite3_import; step dumprex; step sqlite3_export
    else
      step sqlite3_import; step loadrex; step sqlite3_export; step dumprex
    fi
    printf 'round %d wall s:' "$((round + 1))"
    for name in loadrex sqlite3_import dumprex sqlite3_export; do
      printf ' %s %s' "$name" "${walls[$name]##* }"
    done
    echo
  done

  for log in loadrex dumprex; do
    if [ -s "$work/$log.log" ]; then
      echo "$log log is not empty:"
      head -c 2000 "$work/$log.log" | tr -d '\r'
    fi
  done

  declare -A wall cpu
  printf '%-15s %9s %9s %12s\n' "" "wall s" "CPU s" "peak MiB"
  for name in loadrex sqlite3_import dumprex sqlite3_export; do
    # shellcheck disable=SC2086  # the lists are space-separated on purpose
    wall[$name]=$(median ${walls[$name]})
    # shellcheck disable=SC2086
    cpu[$name]=$(median ${cpus[$name]})
    printf '%-15s %9.3f %9.3f %12.1f\n' "$name" "${wall[$name]}" "${cpu[$name]}" \
      "$(calc "${peak[$name]} / 1024")"
  done
  ratio() {  # ratio TOOL SQLITE_STEP GOAL
    printf '%-7s / sqlite3: wall %.2f (goal at most %s), CPU %.2f; %.2f times as fast\n' "$1" \
      "$(calc "${wall[$1]} / ${wall[$2]}")" "$3" "$(calc "${cpu[$1]} / ${cpu[$2]}")" \
      "$(calc "${wall[$2]} / ${wall[$1]}")"
  }
  ratio loadrex sqlite3_import 0.33
  ratio dumprex sqlite3_export 0.5
  for name in loadrex dumprex; do
    if [ "${peak[$name]}" -lt $((32 * 1024)) ]; then verdict=under; else verdict=OVER; fi
    echo "$name peak RSS ${peak[$name]} KiB: $verdict the 32 MiB bound"
  done
  summary+=("$(printf '%-6s %8s %9.2f %9.2f %9.2f %9.2f %8.1f %8.1f' "$shape" "$n" \
    "$(calc "${wall[loadrex]} / ${wall[sqlite3_import]}")" \
    "$(calc "${cpu[loadrex]} / ${cpu[sqlite3_import]}")" \
    "$(calc "${wall[dumprex]} / ${wall[sqlite3_export]}")" \
    "$(calc "${cpu[dumprex]} / ${cpu[sqlite3_export]}")" \
    "$(calc "${peak[loadrex]} / 1024")" "$(calc "${peak[dumprex]} / 1024")")")
}

for shape in "${shapes[@]}"; do
  measure_shape "$shape"
  echo
done

if [ ${#shapes[@]} -gt 1 ]; then
  echo "ratios to sqlite3 (median wall and CPU), peak RSS in MiB:"
  printf '%-6s %8s %9s %9s %9s %9s %8s %8s\n' shape records "imp wall" "imp CPU" "exp wall" \
    "exp CPU" "imp RSS" "exp RSS"
  printf '%s\n' "${summary[@]}"
fi
