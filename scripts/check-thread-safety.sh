#!/usr/bin/env bash
# Clang's thread-safety analysis over every C++ source of the library, the display library, the
# plugins, the kits, the shared formats and the tools: each is compiled (syntax and analysis
# only) with -Wthread-safety -Werror, so a member used without the lock that guards it, or a
# lock taken against its annotations, fails the check. Every folder uses the one annotated lock
# type (src/common/mutex_lock.h, src/common/auto_lock.h).
# Usage: scripts/check-thread-safety.sh [ROOT]   (ROOT defaults to the top of this tree)
# Needs clang++ and the development packages install-deps.sh installs.
set -euo pipefail
root="${1:-$(dirname "$0")/..}"
cd "$root"
command -v clang++ >/dev/null || { echo "check-thread-safety: clang++ is missing" >&2; exit 1; }
folders=(src prismo plugins kits formats tools)
# The include folders the build gives each part (a superset is harmless: only headers the
# sources name are read).
includes=(-Iinclude -Isrc -I. -Ikits -Ikits/hevc -Ikits/voice -Iformats/grec -Iformats/nmea
          -Iplugins/common -Iplugins/kwn -Iprismo -Itools/grec -Itools/trimel -I/usr/include/stb)
read -r -a packages <<<"$(pkg-config --cflags sdl2 SDL2_ttf x11 libavcodec libavformat \
    libavutil libswscale libpng libturbojpeg inih 2>/dev/null || true)"
mapfile -t files < <(find "${folders[@]}" -name '*.cpp' | sort)
if [ "${#files[@]}" -eq 0 ]; then
    echo "check-thread-safety: no sources found under ${folders[*]}" >&2
    exit 1
fi
# The values the build defines on the command line (any value does for the analysis).
defines=(-DTRIMEL_PRISMO_SONAME=\"libprismo.so.1\" -DPRISMO_FONT_PATH=\"DejaVuSans.ttf\"
         -DTRIMEL_VERSION=\"0\" -DTRIMEL_LIBRARY_NAME=\"libtrimel.so.1\"
         -DTRIMEL_INSTALLED_LIBDIR=\"lib\")
# Four at a time (the machine is shared); xargs exits non-zero when any compile failed.
printf '%s\0' "${files[@]}" | xargs -0 -P 4 -I{} sh -c '
    clang++ -std=c++20 -fsyntax-only -Wthread-safety -Wthread-safety-beta -Werror "$@" "$0" ||
        { echo "check-thread-safety: $0 fails the analysis" >&2; exit 1; }' \
    {} "${defines[@]}" "${includes[@]}" "${packages[@]}" || exit 1
