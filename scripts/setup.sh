#!/usr/bin/env bash
# Installs the Debian packages that building, testing, CI and the benchmarks
# need, if missing; with --programs only those that building the two
# programs needs (run-example.sh); given package names, installs those
# instead (scripts/package-check.sh asks for its own: dpkg-dev, file,
# groff-base, man-db, lintian).
set -euo pipefail
# The two programs: the compiler and build tools, SQLite, libpq, simdjson
# (JSON Lines in and out) and xxHash (the hash of the text an import read).
programs=(cmake ninja-build g++ libsqlite3-dev libpq-dev libsimdjson-dev libxxhash-dev)
packages=(
  "${programs[@]}"
  # The tests (run-tests.sh, CI).
  libgtest-dev
  # The PostgreSQL 15 test cluster, whose TLS certificates openssl makes
  # (tests/server/pg_cluster.sh).
  postgresql openssl
  # The fuzz build (scripts/fuzz.sh, CI): clang and its libFuzzer and
  # sanitizer runtimes.
  clang libclang-rt-14-dev
  # The layout check of the C++ sources (scripts/format-check.sh, CI).
  clang-format
  # Benchmarks only: the sqlite3 shell they compare with (bench/loadrex,
  # bench/speed, bench/dumprex), valgrind for bench/speed/instructions.sh,
  # jq for the JSON Lines figures (bench/dumprex/formats.sh).
  sqlite3 valgrind jq
)
if [ "${1:-}" = --programs ]; then
  packages=("${programs[@]}")
elif [ $# -gt 0 ]; then
  packages=("$@")
fi
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  sudo=""
  [ "$(id -u)" -ne 0 ] && sudo="sudo"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${missing[@]}"
fi
