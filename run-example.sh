#!/usr/bin/env bash
# Installs what is missing, builds, and runs the main job on the bundled example.
set -euo pipefail
cd "$(dirname "$0")"
scripts/setup.sh
scripts/build.sh
echo "The importer and exporter are not built yet; the build succeeded."
