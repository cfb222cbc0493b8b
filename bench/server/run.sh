#!/usr/bin/env bash
# Server benchmark: loadrex and dumprex against a PostgreSQL server, beside
# psql's \copy of the same records into and out of a table with a column
# per field, on the same server.
#
#   bench/server/run.sh [RECORDS]     default 200000
#
# Starts a private cluster (tests/server/pg_cluster.sh, with fsync on) in
# build-bench/server-data/pg and stops it at the end. Runs ROUNDS rounds
# (default 5, at least 5 for the figures), each on a fresh server database
# rexdb; the order of the two importers, and of the two exporters, changes
# from round to round. Prints the medians of wall and CPU time, the peak
# resident size of each client, documents per second, and the ratios
# against the goals: loadrex at most 0.9 times psql's import time, dumprex
# at most 1.0 times psql's export time, each client under 32 MiB.
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
build="$root/build-bench"
work="$build/server-data"
cluster="$work/pg"
records="${1:-200000}"
rounds="${ROUNDS:-5}"
pg_bin="${REX_PG_BIN:-/usr/lib/postgresql/15/bin}"

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DREX_SANITIZE=OFF \
  -DREX_BENCH=ON >/dev/null
ninja -C "$build" loadrex dumprex gen_interchange measure >/dev/null

"$root/tests/server/pg_cluster.sh" stop "$cluster"
rm -rf "$work"
mkdir -p "$work"
"$root/tests/server/pg_cluster.sh" start "$cluster" --no-standby --durable --replace
trap '"$root/tests/server/pg_cluster.sh" stop "$cluster"' EXIT
[ -f "$cluster/env" ] || { echo "no cluster: PostgreSQL 15 is needed"; exit 1; }
port="$(sed -n 's/^REX_PG_PORT=//p' "$cluster/env")"
server="host=$cluster/sock port=$port dbname=rexdb user=rex"
admin="host=$cluster/sock port=$port dbname=postgres user=postgres"
psql=("$pg_bin/psql" -X -q -v ON_ERROR_STOP=1)

"$build/bin/gen_interchange" "$records" "$work/data.txt" "$work/data.csv"
sync
bytes=$(stat -c %s "$work/data.txt")
echo "data: $records records, $bytes bytes of interchange text, $(stat -c %s "$work/data.csv") of CSV"

calc() { awk "BEGIN { printf \"%.6f\", $1 }"; }
median() { printf '%s\n' "$@" | sort -g | awk '{a[NR] = $1} END {print a[int((NR + 1) / 2)]}'; }

# A fresh server database for each round: nothing of the round before.
fresh_database() {
  "${psql[@]}" "$admin" -c "DROP DATABASE IF EXISTS rexdb" -c "CREATE DATABASE rexdb OWNER rex"
  "${psql[@]}" "$server" -c "CREATE TABLE docs (\"Subject\" text, \"Body\" text,
    \"Categories\" text, \"Amount\" numeric, \"Scores\" text, \"Created\" timestamp,
    \"Reminders\" text, \"Notes\" text, \"Owner\" text)"
  "${psql[@]}" "$admin" -c "CHECKPOINT"
}

declare -A walls cpus peak
# step NAME COMMAND...: one timed run; fails the benchmark on a nonzero exit.
step() {
  local name="$1" w r c u
  shift
  sync
  set +e
  "$build/bin/measure" "$work/$name.measure" "$@" >"$work/$name.out" 2>&1
  set -e
  read -r w r c u <"$work/$name.measure"
  if [ "$c" -ne 0 ]; then
    echo "$name failed (exit $c):"
    head -c 2000 "$work/$name.out"
    for log in "$work"/*.log; do [ -s "$log" ] && head -c 2000 "$log" | tr -d '\r'; done
    exit 1
  fi
  walls[$name]+=" $w"
  cpus[$name]+=" $u"
  [ "$r" -gt "${peak[$name]:-0}" ] && peak[$name]="$r"
  return 0
}

import_loadrex() {
  rm -f "$work/loadrex.log"
  step loadrex "$build/bin/loadrex" "/S=$server" "/D=bench" "/T=$work/data.txt" \
    "/L=$work/loadrex.log"
  if [ -s "$work/loadrex.log" ]; then echo "loadrex log is not empty"; exit 1; fi
}
import_psql() {
  step psql_import "${psql[@]}" "$server" -c "\\copy docs FROM '$work/data.csv' CSV HEADER"
}
export_dumprex() {
  rm -f "$work/export.txt" "$work/dumprex.log"
  step dumprex "$build/bin/dumprex" "/S=$server" "/D=bench" "/T=$work/export.txt" \
    "/L=$work/dumprex.log"
  if [ -s "$work/dumprex.log" ]; then echo "dumprex log is not empty"; exit 1; fi
}
export_psql() {
  rm -f "$work/out.csv"
  step psql_export "${psql[@]}" "$server" -c "\\copy docs TO '$work/out.csv' CSV"
}

for ((i = 1; i <= rounds; i++)); do
  fresh_database
  if ((i % 2)); then import_loadrex; import_psql; else import_psql; import_loadrex; fi
  "${psql[@]}" "$admin" -c "CHECKPOINT"
  if ((i % 2)); then export_psql; export_dumprex; else export_dumprex; export_psql; fi
  echo "round $i of $rounds done"
done

exported=$(tr -cd '\f' <"$work/export.txt" | wc -c)
csv_bytes=$(stat -c %s "$work/out.csv")
[ "$exported" -eq "$records" ] || { echo "dumprex exported $exported documents of $records"; exit 1; }

declare -A wall
report() {
  local name="$1" what="$2"
  # shellcheck disable=SC2086
  wall[$name]=$(median ${walls[$name]})
  # shellcheck disable=SC2086
  printf '%-12s wall %6.2f s  CPU %6.2f s  %8.0f documents/s  peak RSS %6.1f MiB  (%s)\n' "$name" \
    "${wall[$name]}" "$(median ${cpus[$name]})" "$(calc "$records / ${wall[$name]}")" \
    "$(calc "${peak[$name]} / 1024")" "$what"
}
echo "medians of $rounds rounds, $records records:"
report loadrex "import into a new server database"
report psql_import "\\copy docs FROM 'data.csv' CSV HEADER"
report dumprex "export of it, $(stat -c %s "$work/export.txt") bytes"
report psql_export "\\copy docs TO 'out.csv' CSV, $csv_bytes bytes"

verdict() { if awk "BEGIN { exit !($1) }"; then echo met; else echo MISSED; fi; }
import_ratio=$(calc "${wall[loadrex]} / ${wall[psql_import]}")
export_ratio=$(calc "${wall[dumprex]} / ${wall[psql_export]}")
printf 'ratio        loadrex wall / psql import wall = %.2f (goal: at most 0.90, %s)\n' \
  "$import_ratio" "$(verdict "$import_ratio <= 0.9")"
printf 'ratio        dumprex wall / psql export wall = %.2f (goal: at most 1.00, %s)\n' \
  "$export_ratio" "$(verdict "$export_ratio <= 1.0")"
for name in loadrex dumprex; do
  printf 'memory       %s peak RSS %d KiB (goal: under 32 MiB, %s)\n' "$name" "${peak[$name]}" \
    "$(verdict "${peak[$name]} < 32 * 1024")"
done
