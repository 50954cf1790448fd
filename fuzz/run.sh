#!/usr/bin/env bash
# Runs every fuzz target found in a fuzz build for a bounded time each, seeded from fuzz/seeds/<name>.
# Usage: fuzz/run.sh BUILD_DIR SECONDS
set -euo pipefail
build=$1
seconds=$2
root=$(cd "$(dirname "$0")/.." && pwd)
shopt -s nullglob
found=0
for bin in "$build"/fuzz/fuzz_*; do
  [ -x "$bin" ] || continue
  found=1
  name=$(basename "$bin")
  work=$(mktemp -d)
  seeds=()
  [ -d "$root/fuzz/seeds/$name" ] && seeds+=("$root/fuzz/seeds/$name")
  # Extra seed folders a target names itself (fixtures outside the project).
  if [ -f "$root/fuzz/seeds/$name.dirs" ]; then
    while read -r d; do
      d=${d//@SHARED@/$root/../shared}
      [ -d "$d" ] && seeds+=("$d")
    done < "$root/fuzz/seeds/$name.dirs"
  fi
  echo "fuzzing $name for ${seconds}s"
  "$bin" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
         "$work" "${seeds[@]}" 2>&1 | tail -n 15
  rm -rf "$work"
done
[ $found -eq 1 ] || echo "no fuzz targets built"
