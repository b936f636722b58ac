#!/usr/bin/env bash
# The main job of libtrimel, end to end: installs what is missing, builds the library, its
# display library, its plugins and the trimel command (no tests, no benchmarks), makes a sample
# four-camera .grec recording with sound and a GPS track from inputs it generates itself, and
# then shows what a host does with it: the recording's information, the four cameras side by
# side in one AVI file, the GPS track as GPX, a JPEG capture, and a few seconds of play in a
# window when a display is there. Everything it writes goes into one output folder.
set -euo pipefail

usage() {
  cat <<'USAGE'
usage: scripts/demo.sh [--build-dir DIR] [--no-play] [--play-seconds N] [OUTPUT_FOLDER]

  OUTPUT_FOLDER     where every output goes (default: demo-output in the current folder)
  --build-dir DIR   use the trimel command already built in DIR (DIR/bin/trimel); installs
                    and builds nothing (also: TRIMEL_BUILD_DIR=DIR)
  --no-play         do not open a play window, even when a display is there
  --play-seconds N  how long the play window stays open (default 5)
USAGE
}

fail() {
  echo "demo: $*" >&2
  exit 1
}

tree=$(cd "$(dirname "$0")/.." && pwd)
build_dir=${TRIMEL_BUILD_DIR:-}
out=demo-output
play=1
play_seconds=5
while [ $# -gt 0 ]; do
  case $1 in
    -h|--help) usage; exit 0 ;;
    --build-dir) [ $# -ge 2 ] || fail "--build-dir needs a folder"; build_dir=$2; shift 2 ;;
    --no-play) play=0; shift ;;
    --play-seconds)
      [ $# -ge 2 ] && [[ $2 =~ ^[1-9][0-9]{0,3}$ ]] || fail "--play-seconds takes 1 to 9999"
      play_seconds=$2; shift 2 ;;
    -*) fail "unknown option $1 (see scripts/demo.sh --help)" ;;
    *) out=$1; shift ;;
  esac
done

if [ -z "$build_dir" ]; then
  "$tree/scripts/install-deps.sh"
  build_dir=$tree/build
  echo "== building the library, display library, plugins and trimel command in $build_dir"
  cmake -S "$tree" -B "$build_dir" -G Ninja >/dev/null
  # trimel_serve_web bundles the browser code of `trimel serve` (npm packages, pinned).
  cmake --build "$build_dir" --target trimel prismo folix_kwn folix_mp4 folix_pemu trimel_cli \
    trimel_serve_web
fi
trimel=$build_dir/bin/trimel
[ -x "$trimel" ] || fail "no trimel command in $build_dir/bin (build it, or leave out --build-dir)"
command -v ffmpeg >/dev/null || fail "ffmpeg is missing (scripts/install-deps.sh installs it)"

mkdir -p "$out/inputs"
out=$(cd "$out" && pwd)
inputs=$out/inputs
seconds=10

echo "== making four camera clips and a GPS track in $inputs"
sources=(
  "testsrc=size=320x240:rate=25:duration=$seconds"
  "testsrc2=size=320x240:rate=25:duration=$seconds"
  "smptebars=size=320x240:rate=25:duration=$seconds"
  "testsrc2=size=320x240:rate=25:duration=$seconds,hue=h=180"
)
for camera in 0 1 2 3; do
  ffmpeg -hide_banner -nostdin -loglevel error -y \
    -f lavfi -i "${sources[$camera]}" \
    -f lavfi -i "sine=frequency=$((440 + camera * 110)):sample_rate=8000:duration=$seconds" \
    -c:v libx264 -preset veryfast -g 25 -bf 0 -pix_fmt yuv420p -c:a pcm_s16le -ac 1 \
    "$inputs/camera$camera.mkv"
done

# A GPX track, one fix a second, heading north-east at 45 km/h (12.5 m/s).
begin="2026-12-15T06:00:00Z"
{
  echo '<?xml version="1.0" encoding="UTF-8"?>'
  echo '<gpx version="1.1" creator="libtrimel demo" xmlns="http://www.topografix.com/GPX/1/1">'
  echo '<trk><name>demo drive</name><trkseg>'
  for ((s = 0; s < seconds; s++)); do
    lat=$((48856600 + s * 80))
    lon=$((2352200 + s * 120))
    printf '<trkpt lat="%d.%06d" lon="%d.%06d"><time>2026-12-15T06:00:%02dZ</time>' \
      $((lat / 1000000)) $((lat % 1000000)) $((lon / 1000000)) $((lon % 1000000)) "$s"
    echo '<speed>12.5</speed><course>45</course></trkpt>'
  done
  echo '</trkseg></trk></gpx>'
} >"$inputs/track.gpx"

# -y: a demo run again into the same folder replaces its own earlier outputs.
recording=$out/demo.grec
echo "== writing the four-camera recording $recording"
"$trimel" mkrec -y -o "$recording" --begin "$begin" --audio alaw --gps "$inputs/track.gpx" \
  --device "demo recorder" "$inputs"/camera{0,1,2,3}.mkv

echo "== trimel info $recording"
"$trimel" info "$recording" | tee "$out/info.txt"
"$trimel" info --json "$recording" >"$out/info.json"

avi=$out/four-cameras.avi
echo "== trimel convert --xvid: the four cameras side by side into $avi"
"$trimel" convert -y --xvid --cameras 0,1,2,3 -o "$avi" "$recording"

gpx=$out/track.gpx
echo "== trimel gps: the GPS track into $gpx"
"$trimel" gps -y "$recording" -o "$gpx"

jpeg=$out/capture-5s.jpg
echo "== trimel capture: the picture at 5 s into $jpeg"
"$trimel" capture -y --at 5000 -o "$jpeg" "$recording"

played="not played (--no-play)"
play_failed=0
if [ "$play" = 1 ]; then
  if [ -z "${DISPLAY:-}" ]; then
    played="not played: no display (DISPLAY is not set)"
  elif command -v xdpyinfo >/dev/null && ! xdpyinfo >/dev/null 2>&1; then
    played="not played: the display $DISPLAY cannot be reached"
  else
    echo "== trimel play: $play_seconds seconds in a window"
    if "$trimel" play --for "$play_seconds" "$recording"; then
      played="played for $play_seconds s on $DISPLAY"
    else
      played="FAILED (trimel play exited with $?)"
      play_failed=1
    fi
  fi
fi

cat <<SUMMARY

== done; everything is in $out
  recording      $recording
  information    $out/info.txt, $out/info.json
  side by side   $avi
  GPS track      $gpx
  capture        $jpeg
  inputs         $inputs
  play window    $played

Review it in a browser (then open the address it prints, with its token, and pick demo.grec):
  $trimel serve $out
SUMMARY
# The outputs above are complete either way; a play window that failed still fails the demo.
exit "$play_failed"
