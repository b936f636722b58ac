#!/usr/bin/env bash
# Installs every Debian package the build, the demo and the tests need.
# Idempotent: asks dpkg first and stays quiet when everything is already there.
set -euo pipefail

PACKAGES=(
  build-essential cmake pkg-config ninja-build clang clang-format libclang-rt-14-dev
  libavcodec-dev libavformat-dev libavutil-dev libswscale-dev libswresample-dev
  libfaad-dev libxvidcore-dev libsdl2-dev libsdl2-ttf-dev fonts-dejavu-core
  libturbojpeg0-dev libjpeg-dev libpng-dev libstb-dev libspandsp-dev libinih-dev libsodium-dev
  libx11-dev xauth ffmpeg libgtest-dev libgmock-dev libbenchmark-dev xvfb x11-utils
  python3 python3-nmea2 python3-gpxpy gpsbabel binutils dpkg-dev file python3-pytest
  libimage-exiftool-perl tesseract-ocr
  python3-distributed xdotool python3-xlib
  python3-aiohttp python3-av chromium chromium-driver python3-selenium
  python3-venv python3-setuptools python3-wheel lintian mypy
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
# nodejs and npm bundle the browser code of trimel serve. A nodejs package that carries npm
# itself (as NodeSource's does) conflicts with Debian's npm, so npm is installed only when no
# npm command is there.
command -v node >/dev/null || missing+=(nodejs)
command -v npm >/dev/null || missing+=(npm)
[ ${#missing[@]} -eq 0 ] && exit 0

echo "install-deps: installing ${missing[*]}"
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
