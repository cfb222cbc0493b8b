#!/usr/bin/env bash
# Checks that every tracked C++ source is laid out as .clang-format says;
# lists the files that are not and exits 1. `clang-format -i FILE` mends one.
set -euo pipefail
cd "$(dirname "$0")/.."
mapfile -t files < <(git ls-files '*.cc' '*.h')
bad=()
for f in "${files[@]}"; do
  clang-format --dry-run --Werror "$f" >/dev/null 2>&1 || bad+=("$f")
done
if [ ${#bad[@]} -gt 0 ]; then
  echo "not laid out as .clang-format says (clang-format -i mends them):"
  printf '  %s\n' "${bad[@]}"
  exit 1
fi
echo "layout: ${#files[@]} sources follow .clang-format"
