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

source "$root/bench/common.sh"
bench_build loadrex dumprex gen_interchange measure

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

"$build/bench/gen_interchange" "$records" "$work/data.txt" "$work/data.csv"
sync
bytes=$(stat -c %s "$work/data.txt")
echo "data: $records records, $bytes bytes of interchange text, $(stat -c %s "$work/data.csv") of CSV"


# A fresh server database for each round: nothing of the round before.
fresh_database() {
  "${psql[@]}" "$admin" -c "DROP DATABASE IF EXISTS rexdb" -c "CREATE DATABASE rexdb OWNER rex"
  "${psql[@]}" "$server" -c "CREATE TABLE docs (\"Subject\" text, \"Body\" text,
    \"Categories\" text, \"Amount\" numeric, \"Scores\" text, \"Created\" timestamp,
    \"Reminders\" text, \"Notes\" text, \"Owner\" text)"
  "${psql[@]}" "$admin" -c "CHECKPOINT"
}

declare -A walls cpus peak
# step NAME COMMAND...: one timed run, after a sync (none with presync=0);
# fails the benchmark on a nonzero exit.
step() {
  local name="$1" w r c u
  shift
  [ "${presync:-1}" -eq 0 ] || sync
  set +e
  "$build/bench/measure" "$work/$name.measure" "$@" >"$work/$name.out" 2>&1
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
# The server's own share, as a floor for the two tools: psql copies the rows
# loadrex stored (dumped once in binary) into a table made like the
# document table (primary key, check, uncompressed body) in one
# transaction, and copies them out of it in identifier order, in binary,
# to /dev/null. Neither is a goal; they show how much of each tool's time
# the server takes in any case.
floor_import() {
  local table
  table="rex.docs_$("${psql[@]}" "$server" -At -c "SELECT id FROM rex.catalog WHERE name = 'bench'::bytea")"
  if [ ! -s "$work/rows.bin" ]; then
    "${psql[@]}" "$server" -c "\\copy (SELECT id, created, modified, body FROM $table ORDER BY id)
      TO '$work/rows.bin' (FORMAT binary)"
  fi
  "${psql[@]}" "$server" -c "CREATE TABLE floor (id bigint PRIMARY KEY
    CHECK (id BETWEEN 1 AND 4294967295), created timestamptz NOT NULL,
    modified timestamptz NOT NULL, body bytea NOT NULL);
    ALTER TABLE floor ALTER COLUMN body SET STORAGE EXTERNAL"
  "${psql[@]}" "$admin" -c "CHECKPOINT"
  step floor_import "${psql[@]}" "$server" -c "\\copy floor FROM '$work/rows.bin' (FORMAT binary)"
}
floor_export() {
  step floor_export "${psql[@]}" "$server" -c "\\copy (SELECT id, created, modified, body FROM floor
    WHERE id > 0 ORDER BY id) TO '/dev/null' (FORMAT binary)"
}
export_psql() {
  rm -f "$work/out.csv"
  step psql_export "${psql[@]}" "$server" -c "\\copy docs TO '$work/out.csv' CSV"
  # dumprex makes its file reach the disk before it ends; psql does not.
  # The flush is timed apart, for the second export ratio.
  presync=0 step psql_flush sync "$work/out.csv"
}

for ((i = 1; i <= rounds; i++)); do
  fresh_database
  if ((i % 2)); then import_loadrex; import_psql; else import_psql; import_loadrex; fi
  floor_import
  "${psql[@]}" "$admin" -c "CHECKPOINT"
  if ((i % 2)); then export_psql; export_dumprex; else export_dumprex; export_psql; fi
  floor_export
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
  # shellcheck disable=SC2086
  printf '%-12s walls of the rounds:%s\n' "" "$(printf ' %.2f' ${walls[$name]})"
}
echo "medians of $rounds rounds, $records records:"
report loadrex "import into a new server database"
report psql_import "\\copy docs FROM 'data.csv' CSV HEADER"
report dumprex "export of it, $(stat -c %s "$work/export.txt") bytes"
report psql_export "\\copy docs TO 'out.csv' CSV, $csv_bytes bytes"
report floor_import "the server's share: \\copy of loadrex's rows in binary, one transaction"
report floor_export "the server's share: \\copy of them out in binary, to /dev/null"

verdict() { if awk "BEGIN { exit !($1) }"; then echo met; else echo MISSED; fi; }
import_ratio=$(calc "${wall[loadrex]} / ${wall[psql_import]}")
export_ratio=$(calc "${wall[dumprex]} / ${wall[psql_export]}")
printf 'ratio        loadrex wall / psql import wall = %.2f (goal: at most 0.90, %s)\n' \
  "$import_ratio" "$(verdict "$import_ratio <= 0.9")"
printf 'ratio        dumprex wall / psql export wall = %.2f (goal: at most 1.00, %s)\n' \
  "$export_ratio" "$(verdict "$export_ratio <= 1.0")"
# shellcheck disable=SC2086
flush=$(median ${walls[psql_flush]})
printf 'ratio        dumprex wall / (psql export + flush of out.csv, %.2f s) = %.2f (both on disk)\n' \
  "$flush" "$(calc "${wall[dumprex]} / (${wall[psql_export]} + $flush)")"
printf 'floor        loadrex wall / server share = %.2f, dumprex wall / server share = %.2f\n' \
  "$(calc "${wall[loadrex]} / ${wall[floor_import]}")" "$(calc "${wall[dumprex]} / ${wall[floor_export]}")"
for name in loadrex dumprex; do
  printf 'memory       %s peak RSS %d KiB (goal: under 32 MiB, %s)\n' "$name" "${peak[$name]}" \
    "$(verdict "${peak[$name]} < 32 * 1024")"
done
