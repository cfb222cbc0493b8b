#!/usr/bin/env bash
# Runs one fuzz target for a number of seconds, building the fuzz targets
# first when needed (clang, libFuzzer, AddressSanitizer and UBSan, in
# build-fuzz/):
#   scripts/fuzz.sh TARGET SECONDS [more libFuzzer options]
# TARGET is one of: import roundtrip roundtrip_jsonl formula database
# parsers reader_twins writer_twins. New inputs go
# to build-fuzz/corpus/TARGET/ (the seeds in fuzz/corpus/TARGET/ are read,
# never written), a failing input to build-fuzz/artifacts/TARGET/. The exit
# code is not 0 after any crash, leak, timeout (5 s an input), memory
# overrun or sanitizer report. fuzz/README.md says more.
set -euo pipefail
cd "$(dirname "$0")/.."

if [ $# -lt 2 ]; then
  echo "usage: scripts/fuzz.sh TARGET SECONDS [libFuzzer options]" >&2
  exit 2
fi
target=$1
seconds=$2
shift 2

# Input size caps keep each input well inside the time limit.
options=()
case "$target" in
  import | roundtrip) options+=(-max_len=4096) ;;
  roundtrip_jsonl) options+=(-max_len=4096 -dict=fuzz/jsonl.dict) ;;
  formula) options+=(-max_len=1024 -dict=fuzz/formula.dict) ;;
  database) options+=(-max_len=16384) ;;
  parsers) options+=(-max_len=256) ;;
  reader_twins | writer_twins) options+=(-max_len=4096) ;;
  *)
    echo "unknown fuzz target: $target" >&2
    exit 2
    ;;
esac

build=${REX_FUZZ_BUILD:-build-fuzz}
mkdir -p "$build"
# Several runs may start at once: one builds, the others wait for it.
(
  flock 9
  if [ ! -f "$build/build.ninja" ]; then
    CC=clang CXX=clang++ cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      -DREX_FUZZ=ON -DREX_BENCH=OFF >/dev/null
  fi
  ninja -C "$build" -j "${REX_FUZZ_BUILD_JOBS:-6}" fuzz_import fuzz_roundtrip fuzz_roundtrip_jsonl \
    fuzz_formula fuzz_database fuzz_parsers fuzz_reader_twins fuzz_writer_twins
) 9>"$build/.build-lock"

corpus=$build/corpus/$target
artifacts=$build/artifacts/$target
mkdir -p "$corpus" "$artifacts"
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
exec "$build/fuzz/fuzz_$target" -max_total_time="$seconds" -timeout=5 -rss_limit_mb=2048 \
  -print_final_stats=1 -artifact_prefix="$artifacts/" "${options[@]}" "$@" \
  "$corpus" "fuzz/corpus/$target"
