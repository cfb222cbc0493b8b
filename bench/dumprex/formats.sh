#!/usr/bin/env bash
# The export formats against the interchange text, on the benchmark's data:
#
#   bench/dumprex/formats.sh [RECORDS]     default 200000; ROUNDS=n (default 5)
#
# Imports the generated text once, then in each round, the order of each pair
# alternating: dumprex /O=text and dumprex /O=jsonl on that database (goal:
# jsonl at most 1.2 times the text's wall time), and loadrex of the text and
# loadrex /P=jsonl of the JSON Lines into fresh databases (goal: at most 1.3
# times). Prints each round's wall times and the medians, then checks that
# the JSON Lines read with python3's json module and with jq, and the CSV
# export with python3's csv module, one document a line or row, and that
# the JSON Lines import stored the bodies that the text import stored. Needs
# python3, jq and the sqlite3 shell.
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
build="$root/build-bench"
work="$build/formats-data"
records="${1:-200000}"
rounds="${ROUNDS:-5}"

source "$root/bench/common.sh"
bench_build loadrex dumprex gen_interchange

rm -rf "$work"
mkdir -p "$work"
"$build/bench/gen_interchange" "$records" "$work/data.txt" >/dev/null
"$build/bin/loadrex" "/T=$work/data.txt" "/D=$work/data.kvd" "/L=$work/load.log"
"$build/bin/dumprex" "/D=$work/data.kvd" "/T=$work/data.jsonl" /O=jsonl "/L=$work/dump.log"

# wall COMMAND...: runs it and prints its wall seconds; a failure ends the script.
wall() {
  local start end
  start=$(date +%s.%N)
  "$@" || { echo "failed: $*" >&2; exit 1; }
  end=$(date +%s.%N)
  calc "$end - $start"
}
text_export() { wall "$build/bin/dumprex" "/D=$work/data.kvd" "/T=$work/out.txt" "/L=$work/o.log"; }
jsonl_export() {
  wall "$build/bin/dumprex" "/D=$work/data.kvd" "/T=$work/out.jsonl" /O=jsonl "/L=$work/o.log"
}
text_import() {
  rm -f "$work/t.kvd"
  sync
  wall "$build/bin/loadrex" "/T=$work/data.txt" "/D=$work/t.kvd" "/L=$work/t.log"
}
jsonl_import() {
  rm -f "$work/j.kvd"
  sync
  wall "$build/bin/loadrex" /P=jsonl "/T=$work/data.jsonl" "/D=$work/j.kvd" "/L=$work/j.log"
}

te=() je=() ti=() ji=()
for ((r = 1; r <= rounds; r++)); do
  if ((r % 2)); then
    a=$(text_export); b=$(jsonl_export); c=$(text_import); d=$(jsonl_import)
  else
    b=$(jsonl_export); a=$(text_export); d=$(jsonl_import); c=$(text_import)
  fi
  te+=("$a"); je+=("$b"); ti+=("$c"); ji+=("$d")
  echo "round $r: export text $a s, jsonl $b s; import text $c s, jsonl $d s"
done
mte=$(median "${te[@]}"); mje=$(median "${je[@]}")
mti=$(median "${ti[@]}"); mji=$(median "${ji[@]}")
printf 'export   text %.3f s, jsonl %.3f s: jsonl / text = %.2f (goal: at most 1.2)\n' \
  "$mte" "$mje" "$(calc "$mje / $mte")"
printf 'import   text %.3f s, jsonl %.3f s: jsonl / text = %.2f (goal: at most 1.3)\n' \
  "$mti" "$mji" "$(calc "$mji / $mti")"

for log in o t j; do
  if [ -s "$work/$log.log" ]; then echo "log $log.log is not empty"; exit 1; fi
done
if [ "$(sqlite3 "$work/t.kvd" 'select hex(body) from documents' | md5sum)" != \
  "$(sqlite3 "$work/j.kvd" 'select hex(body) from documents' | md5sum)" ]; then
  echo "the JSON Lines import stored other bodies than the text import"
  exit 1
fi
echo "stored    the same bodies from the text and from the JSON Lines"
echo "python3   json: $(python3 -c 'import json, sys
print(sum(1 for line in open(sys.argv[1], encoding="utf-8") if isinstance(json.loads(line), dict)))' \
  "$work/out.jsonl") documents"
echo "jq        $(jq -c . "$work/out.jsonl" | wc -l) documents"
"$build/bin/dumprex" "/D=$work/data.kvd" "/T=$work/out.csv" /O=csv "/L=$work/c.log"
echo "python3   csv: $(python3 -c 'import csv, sys
rows = list(csv.reader(open(sys.argv[1], newline="", encoding="utf-8", errors="surrogateescape")))
assert all(len(r) == len(rows[0]) for r in rows)
print(len(rows) - 1, "rows of", len(rows[0]), "columns")' "$work/out.csv")"
