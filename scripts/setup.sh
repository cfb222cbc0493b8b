#!/usr/bin/env bash
# Installs the Debian packages that building, testing, CI and the benchmarks
# need, if missing; given package names, installs those instead
# (scripts/package-check.sh asks for its own: dpkg-dev, file, groff-base,
# man-db).
set -euo pipefail
packages=(
  # The build and the tests (run-tests.sh, run-example.sh, CI).
  cmake ninja-build g++ libsqlite3-dev libgtest-dev
  # JSON Lines in and out (loadrex /P=jsonl, dumprex /O=jsonl), and the
  # readers that the JSON Lines figures are checked with (bench/).
  libsimdjson-dev jq
  # The server backend (libpq) and the PostgreSQL 15 test cluster, whose TLS
  # certificates openssl makes (tests/server/pg_cluster.sh).
  postgresql libpq-dev openssl
  # The fuzz build (scripts/fuzz.sh, CI): clang and its libFuzzer and
  # sanitizer runtimes.
  clang libclang-rt-14-dev
  # The layout check of the C++ sources (scripts/format-check.sh, CI).
  clang-format
  # Benchmarks only: the sqlite3 shell they compare with (bench/loadrex,
  # bench/speed, bench/dumprex), valgrind for bench/speed/instructions.sh.
  sqlite3 valgrind
)
[ $# -gt 0 ] && packages=("$@")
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
