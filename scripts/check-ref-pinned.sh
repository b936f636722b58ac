#!/usr/bin/env bash
# Shows that the stored reference outputs do not depend on the machine's processor count: the
# tests labelled ref run twice more from an emptied scratch folder, once with their inputs made
# on every processor and once with ffmpeg held to processor 0 (TRIMEL_INPUT_CPUS=0, which
# tests/support/make_input.py passes to taskset). Both runs must pass against tests/ref/, and
# every input the two runs made must have the same MD5 in both (the lists are kept as
# BUILD_DIR/made-inputs-all.md5 and made-inputs-cpu0.md5).
# Usage: scripts/check-ref-pinned.sh [BUILD_DIR]   (default build; scripts/test.sh builds it)
set -euo pipefail
cd "$(dirname "$0")/.."
build=$(realpath "${1:-build}")
[ -f "$build/CMakeCache.txt" ] || { echo "check-ref-pinned: no build in $build" >&2; exit 1; }
command -v taskset >/dev/null || { echo "check-ref-pinned: taskset is missing" >&2; exit 1; }

# The suite's own scratch folder is set aside and put back afterwards.
scratch=$build/test-tmp
kept=$build/test-tmp.suite
rm -rf "$kept"
[ -d "$scratch" ] && mv "$scratch" "$kept"
restore() {
  rm -rf "$scratch"
  if [ -d "$kept" ]; then mv "$kept" "$scratch"; else mkdir -p "$scratch"; fi
}
trap restore EXIT

run=()
[ -z "${DISPLAY:-}" ] && run=(xvfb-run -a -s "-screen 0 1280x1024x24 -noreset")

# ref_run NAME WHERE [VAR=VALUE...]: the ref tests from an empty scratch folder, the made
# inputs listed in $build/made-inputs-NAME.md5 (sorted by path).
ref_run() {
  local list=$build/made-inputs-$1.md5
  echo "check-ref-pinned: the ref tests with their inputs made on $2"
  shift 2
  rm -rf "$scratch" "$list" "$list.unsorted"
  mkdir -p "$scratch"
  (cd "$build" && env "$@" TRIMEL_INPUT_LOG="$list.unsorted" \
    "${run[@]}" ctest --output-on-failure -L ref -j2)
  [ -s "$list.unsorted" ] || { echo "check-ref-pinned: no input was made" >&2; exit 1; }
  sort -k2 "$list.unsorted" >"$list"
  rm -f "$list.unsorted"
}

ref_run all "every processor"
ref_run cpu0 "processor 0" TRIMEL_INPUT_CPUS=0

if ! diff -u "$build/made-inputs-all.md5" "$build/made-inputs-cpu0.md5"; then
  echo "check-ref-pinned: FAILED: inputs made on one processor differ from those made on all" >&2
  exit 1
fi
echo "check-ref-pinned: ok: $(wc -l <"$build/made-inputs-all.md5") inputs, the same on processor 0 and on all $(nproc)"
