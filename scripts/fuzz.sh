#!/usr/bin/env bash
# Builds the libFuzzer targets with clang in build-fuzz/ and runs each one briefly.
# FUZZ_SECONDS sets the time per target (default 15).
set -euo pipefail
cd "$(dirname "$0")/.."
[ -f fuzz/CMakeLists.txt ] || exit 0
CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DTRIMEL_BUILD_FUZZ=ON -DTRIMEL_WERROR=ON \
  -DTRIMEL_BUILD_TESTS=OFF -DTRIMEL_BUILD_BENCH=OFF >/dev/null
targets=$(cd build-fuzz && ninja -t targets all | sed -n 's/^\(fuzz_[A-Za-z0-9_]*\): .*/\1/p' | sort -u)
[ -n "$targets" ] || exit 0
cmake --build build-fuzz --target $targets
for t in $targets; do
  corpus="fuzz/${t#fuzz_}/corpus"
  work="build-fuzz/corpus/$t"; mkdir -p "$work"
  [ -d "$corpus" ] && cp -n "$corpus"/* "$work"/ 2>/dev/null || true
  echo "fuzz: $t for ${FUZZ_SECONDS:-15} s"
  "build-fuzz/fuzz/$t" -max_total_time="${FUZZ_SECONDS:-15}" -rss_limit_mb=2048 -print_final_stats=0 -artifact_prefix="build-fuzz/$t-" "$work" 2>build-fuzz/$t.log \
    || { tail -n 40 build-fuzz/$t.log; exit 1; }
done
