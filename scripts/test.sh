#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test:
#   1. the decoders and the engine under AddressSanitizer and UndefinedBehaviorSanitizer,
#   2. each libFuzzer target for a bounded time (clang),
#   3. the whole suite in the regular build (its summary is the last line printed).
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/deps.sh

jobs=$(nproc 2>/dev/null || echo 4)
export QT_QPA_PLATFORM=offscreen
export CTEST_OUTPUT_ON_FAILURE=1

# 1. Sanitizers, for the code that reads outside bytes.
cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DTOLVANE_SANITIZE=ON -DTOLVANE_WERROR=ON -DTOLVANE_GUI=OFF >/dev/null
cmake --build build-asan -j "$jobs"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir build-asan -L sanitize -j "$jobs"

# 2. Fuzzing, bounded in time.
if command -v clang++ >/dev/null 2>&1; then
  cmake -S . -B build-fuzz -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
        -DCMAKE_CXX_FLAGS="-fsanitize=fuzzer-no-link,address,undefined" \
        -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTOLVANE_FUZZ=ON -DTOLVANE_TESTS=OFF -DTOLVANE_GUI=OFF >/dev/null
  cmake --build build-fuzz -j "$jobs"
  bash fuzz/run.sh build-fuzz "${TOLVANE_FUZZ_SECONDS:-60}"
else
  echo "clang++ not found: fuzz targets not built"
fi

# 3. Everything, warnings as errors; the benchmarks are built so they keep compiling.
cmake -S . -B build -DTOLVANE_WERROR=ON -DTOLVANE_BENCH=ON >/dev/null
cmake --build build -j "$jobs"
ctest --test-dir build -j "$jobs"
