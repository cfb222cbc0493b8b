#!/usr/bin/env bash
# Builds the Debian package from build/ (cpack -G DEB), installs it with dpkg
# into a scratch root that has a copy of this machine's package database (so
# its dependencies are checked as on the machine, and nothing outside the
# scratch root changes), runs both installed programs, checks that the
# installed manual pages render without warnings and that every document
# that --help, the manual pages and the README point to is installed, runs
# lintian on the package (no error may be reported), removes the package
# again and checks that it left nothing behind.
#   scripts/package-check.sh        (after scripts/build.sh)
set -euo pipefail
cd "$(dirname "$0")/.."

# file: for the dependency list
scripts/setup.sh dpkg-dev file groff-base man-db lintian

rm -f build/rextools_*.deb
(cd build && cpack -G DEB >/dev/null 2>&1) || (cd build && cpack -G DEB)
deb=$(ls build/rextools_*.deb)
echo "package: $deb"

root=$(mktemp -d)
log="$root.dpkg.log"
trap 'rm -rf "$root" "$log"' EXIT
admin="$root/var/lib/dpkg"
mkdir -p "$admin/info" "$admin/updates" "$admin/triggers"
cp /var/lib/dpkg/status "$admin/status"
# The copied database lists no files of the machine's packages: dpkg warns
# about each, so its output is kept in a log and shown only on failure.
dpkg_scratch() {
  if ! dpkg --admindir="$admin" --instdir="$root" --force-not-root --no-triggers "$@" >>"$log" 2>&1
  then
    grep -v "files list file for package" "$log" >&2
    return 1
  fi
}

dpkg_scratch -i "$deb"
dpkg-query --admindir="$admin" -W -f='${Status}' rextools | grep -q '^install ok installed$'
for tool in loadrex dumprex; do
  version=$("$root/usr/bin/$tool" --version)
  echo "installed: $version"
  [[ "$version" =~ ^$tool\ [0-9]+\.[0-9]+\.[0-9]+$ ]]
  "$root/usr/bin/$tool" --help | grep -q "^Usage: $tool "
  page="$root/usr/share/man/man1/$tool.1.gz"
  # Any warning fails the check: groff -ww prints them on standard error.
  warnings=$(zcat "$page" | groff -ww -man -z 2>&1)
  warnings+=$(man --warnings -l "$page" 2>&1 >/dev/null)
  if [ -n "$warnings" ]; then
    echo "$page: $warnings"
    exit 1
  fi
done
# The documents named by --help and the manual pages (NAME.md) and by the
# README (docs/NAME.md), and the package's own copyright and changelog.
docs="$root/usr/share/doc/rextools"
named=$( {
  for tool in loadrex dumprex; do
    "$root/usr/bin/$tool" --help
    zcat "$root/usr/share/man/man1/$tool.1.gz"
  done
  grep -oE 'docs/[a-z_]+\.md' "$docs/README.md"
} | grep -oE '\b[a-z_]+\.md\b' | sort -u)
for doc in README.md copyright changelog.gz $named; do
  if [ ! -s "$docs/$doc" ]; then
    echo "not installed: /usr/share/doc/rextools/$doc"
    exit 1
  fi
done
grep -q '^Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/$' \
  "$docs/copyright"

# lintian's errors fail the check; its warnings are shown. (As root it says
# that running as root is not recommended: not a finding about the package.)
lintian_out=$(lintian "$deb" 2>&1 | grep -v 'running with root privileges' || true)
[ -n "$lintian_out" ] && echo "$lintian_out"
if grep -q '^E: ' <<<"$lintian_out"; then
  echo "lintian reports errors"
  exit 1
fi

dpkg_scratch -r rextools
left=$(find "$root" -path "$admin" -prune -o ! -type d -print)
if [ -n "$left" ]; then
  echo "left behind after removal:"
  echo "$left"
  exit 1
fi
if dpkg-query --admindir="$admin" -W -f='${Status}' rextools 2>/dev/null | grep -q '^install ok installed$'; then
  echo "rextools still installed after removal"
  exit 1
fi
echo "package installs, runs and removes cleanly"
