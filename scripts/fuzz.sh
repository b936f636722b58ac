#!/usr/bin/env bash
# Builds the libFuzzer targets with clang in build-fuzz/ and runs each one in turn, one fuzzer
# process at a time, growing its corpus in build-fuzz/corpus/NAME from the seeds in
# fuzz/NAME/corpus. A finding stops the script; the input is left in build-fuzz/NAME-crash-*
# (keep it in fuzz/NAME/regressions once fixed, where ctest replays it).
#   scripts/fuzz.sh [--seconds N] [--runs N] [NAME...]
#     --seconds N   time per target (default FUZZ_SECONDS, else 8)
#     --runs N      stop a target after N executions (whichever of time and runs comes first)
#     NAME...       only these targets (fuzz_NAME or NAME); all by default
# A target's own libFuzzer flags are in fuzz/NAME/options (one a line).
set -euo pipefail
cd "$(dirname "$0")/.."
[ -f fuzz/CMakeLists.txt ] || exit 0
seconds="${FUZZ_SECONDS:-8}"
runs=-1
wanted=()
while [ $# -gt 0 ]; do
  case "$1" in
    --seconds) seconds="$2"; shift 2 ;;
    --runs) runs="$2"; shift 2 ;;
    -h|--help) sed -n '2,11p' "$0"; exit 0 ;;
    -*) echo "fuzz.sh: unknown option $1" >&2; exit 2 ;;
    *) wanted+=("fuzz_${1#fuzz_}"); shift ;;
  esac
done

CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DTRIMEL_BUILD_FUZZ=ON -DTRIMEL_WERROR=ON \
  -DTRIMEL_BUILD_TESTS=OFF -DTRIMEL_BUILD_BENCH=OFF >/dev/null
targets=$(cd build-fuzz && ninja -t targets all | sed -n 's/^\(fuzz_[A-Za-z0-9_]*\): .*/\1/p' | sort -u)
[ ${#wanted[@]} -eq 0 ] || targets="${wanted[*]}"
[ -n "$targets" ] || exit 0
cmake --build build-fuzz --target $targets
for t in $targets; do
  name="${t#fuzz_}"
  work="build-fuzz/corpus/$t"; mkdir -p "$work"
  [ -d "fuzz/$name/corpus" ] && cp -n "fuzz/$name/corpus"/* "$work"/ 2>/dev/null || true
  options=()
  [ -f "fuzz/$name/options" ] && mapfile -t options < <(grep -v '^\s*\(#\|$\)' "fuzz/$name/options")
  echo "fuzz: $t for $seconds s$([ "$runs" = -1 ] || echo " or $runs runs")"
  # One fuzzer process (no -jobs/-workers: those fork children): the machine is shared.
  "build-fuzz/fuzz/$t" -max_total_time="$seconds" -runs="$runs" \
    -rss_limit_mb=2048 -print_final_stats=1 -artifact_prefix="build-fuzz/$t-" "${options[@]}" \
    "$work" 2>"build-fuzz/$t.log" || { tail -n 40 "build-fuzz/$t.log"; exit 1; }
  sed -n 's/^stat::\(number_of_executed_units\|average_exec_per_sec\): *\(.*\)/  \1 \2/p' "build-fuzz/$t.log"
done
