# Export steps of the benchmark, sourced by bench/loadrex/run.sh once its
# imports have run (it provides step, report, calc, $build, $work, $records
# and $mode):
#  - compare mode: dumprex on the database that loadrex made, beside the
#    sqlite3 shell's CSV export of the database that sqlite3's own import
#    made of the same data; prints the ratio and dumprex's documents per
#    second and peak memory (goal: at least 2 times faster, under 32 MiB);
#  - rss mode: dumprex's peak memory on the database of the 1 GiB file.
# dumprex's time includes making its text file reach the disk (fsync);
# sqlite3's leaves its output in the page cache.
ninja -C "$build" dumprex >/dev/null

fresh_dumprex() { rm -f "$work/export.txt" "$work/dumprex.log"; }
step dumprex fresh_dumprex "$build/bin/dumprex" "/D=$work/loadrex.kvd" "/T=$work/export.txt" \
  "/L=$work/dumprex.log"
report dumprex
if [ -s "$work/dumprex.log" ]; then
  echo "dumprex log is not empty:"
  head -c 2000 "$work/dumprex.log" | tr -d '\r'
fi
if [ "${status[dumprex]}" -ne 0 ]; then
  echo "dumprex failed; no figures"
  exit 1
fi
echo "dumprex    $(stat -c %s "$work/export.txt") bytes written"
printf 'dumprex    %.0f documents/s\n' "$(calc "$records / ${wall[dumprex]}")"
limit=$((32 * 1024))
if [ "${rss[dumprex]}" -lt "$limit" ]; then verdict=under; else verdict=OVER; fi
echo "dumprex    peak RSS ${rss[dumprex]} KiB: $verdict the 32 MiB bound"

if [ "$mode" != rss ]; then
  # The CSV goes to $work/sqlite3_export.out, beside the databases.
  fresh_sqlite3_export() { rm -f "$work/sqlite3_export.out"; }
  step sqlite3_export fresh_sqlite3_export sqlite3 -csv "$work/sqlite.db" "select * from docs"
  report sqlite3_export
  if [ "${status[sqlite3_export]}" -ne 0 ]; then
    echo "sqlite3 export failed:"
    head -c 2000 "$work/sqlite3_export.out"
    exit 1
  fi
  printf 'ratio      sqlite3 export wall / dumprex wall = %.2f (goal: at least 2)\n' \
    "$(calc "${wall[sqlite3_export]} / ${wall[dumprex]}")"
fi
