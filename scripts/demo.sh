#!/usr/bin/env bash
# The main job: installs what is missing, builds everything and runs the demo, which loads
# libtrimel.so like a host application does and shows what it finds and can do.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake -S . -B build -G Ninja >/dev/null
cmake --build build
exec build/bin/trimel demo "$@"
