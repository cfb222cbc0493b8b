#!/usr/bin/env bash
# Installs the Debian packages that building and testing need, if missing;
# given package names, installs those instead (scripts/package-check.sh).
set -euo pipefail
# postgresql, libpq-dev and openssl: the server backend and its test cluster.
packages=(cmake ninja-build g++ libsqlite3-dev sqlite3 libgtest-dev libbenchmark-dev
          postgresql libpq-dev openssl clang libclang-rt-14-dev)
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
