#!/usr/bin/env bash
# Clang's thread-safety analysis over the playback engine and the presentation layer: every
# source of src/playback and src/present is compiled (syntax and analysis only) with
# -Wthread-safety -Werror, so a member used without the lock that guards it, or a lock taken
# against its annotations, fails the check. Needs clang++ (installed by install-deps.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
command -v clang++ >/dev/null || { echo "check-thread-safety: clang++ is missing" >&2; exit 1; }
status=0
for file in src/playback/*.cpp src/present/*.cpp; do
    clang++ -std=c++20 -fsyntax-only -Wthread-safety -Wthread-safety-beta -Werror \
        -DTRIMEL_PRISMO_SONAME=\"libprismo.so.1\" -Iinclude -Isrc -Ikits -I/usr/include/stb \
        "$file" || status=1
done
exit $status
