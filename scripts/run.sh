#!/usr/bin/env bash
# Installs what is missing, builds, sets up the demo "DBQZ" alias on first start (never over an
# existing one) and starts the program.
set -euo pipefail
cd "$(dirname "$0")/.."

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "Keine grafische Sitzung gefunden (weder DISPLAY noch WAYLAND_DISPLAY ist gesetzt)." >&2
  echo "No display found (neither DISPLAY nor WAYLAND_DISPLAY is set): start this from a desktop session." >&2
  exit 1
fi

bash scripts/deps.sh

jobs=$(nproc 2>/dev/null || echo 4)
cmake -S . -B build >/dev/null
cmake --build build -j "$jobs" --target Project_Tolvane
# The demo database tool, where the build has it.
if cmake --build build --target help | grep -qw tolvane-demo-setup; then
  cmake --build build -j "$jobs" --target tolvane-demo-setup
fi
if [ -x build/tools/demo/tolvane-demo-setup ]; then
  build/tools/demo/tolvane-demo-setup
fi

exec build/src/Project_Tolvane
