#!/usr/bin/env bash
# Builds the tree and runs the whole test suite.
#   scripts/test.sh                       normal build in build/
#   TRIMEL_SANITIZE=address scripts/test.sh   ASan+UBSan build in build-address/
#   TRIMEL_SANITIZE=thread scripts/test.sh    TSan build in build-thread/ (tests labelled "threads")
# Compiler warnings stop the build here (TRIMEL_WERROR=OFF in the environment lets them pass).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh

san="${TRIMEL_SANITIZE:-}"
dir="build${san:+-$san}"
cmake -S . -B "$dir" -G Ninja -DTRIMEL_SANITIZE="$san" -DTRIMEL_WERROR="${TRIMEL_WERROR:-ON}" \
  -DTRIMEL_BUILD_BENCH=$([ -z "$san" ] && echo ON || echo OFF) >/dev/null
cmake --build "$dir"

label_args=()
[ "$san" = "thread" ] && label_args=(-L threads)
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
export TSAN_OPTIONS="${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1}"
# libdbus (under SDL) keeps allocations at exit that are not ours to free.
export LSAN_OPTIONS="${LSAN_OPTIONS:-suppressions=$PWD/tests/lsan-suppressions.txt}"
# Windowed tests draw into a real X server; without one, run the suite under Xvfb.
# -noreset: by default Xvfb resets whenever its last client leaves, and a test that
# connects during that reset has its connection dropped; parallel tests hit that window.
run=()
[ -z "${DISPLAY:-}" ] && run=(xvfb-run -a -s "-screen 0 1280x1024x24 -noreset")
(cd "$dir" && "${run[@]}" ctest --output-on-failure --no-tests=ignore -j2 "${label_args[@]}")

# The libFuzzer targets run briefly after the normal build's tests.
if [ -z "$san" ] && [ -x scripts/fuzz.sh ]; then scripts/fuzz.sh; fi
