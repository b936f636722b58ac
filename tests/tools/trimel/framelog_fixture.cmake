# Inputs of the framelog reference logs, made the same on every machine: two camera files from
# ffmpeg's test sources through the test input maker (MAKE_INPUT: one thread, bit-exact
# scaling and muxing), x264's version SEI removed as well so that a new x264 build shows as
# that alone; sound already 8 kHz mono 16-bit, so nothing is resampled. Then a GPX track, a
# status file and a frame mark key, and `trimel mkrec` with a fixed begin time writes
# two_cameras.grec.
file(REMOVE_RECURSE ${FIXTURE_DIR})
file(MAKE_DIRECTORY ${FIXTURE_DIR})

foreach(camera 0 1)
  math(EXPR tone "440 + ${camera} * 220")
  execute_process(COMMAND /usr/bin/python3 ${MAKE_INPUT}
      -f lavfi -i testsrc=size=160x120:rate=25:duration=1
      -f lavfi -i sine=frequency=${tone}:sample_rate=8000:duration=1
      -c:v libx264 -g 10 -bf 0 -pix_fmt yuv420p -bsf:v filter_units=remove_types=6
      -c:a pcm_s16le -ac 1 -map_metadata -1 ${FIXTURE_DIR}/cam${camera}.mkv
    COMMAND_ERROR_IS_FATAL ANY)
endforeach()

file(WRITE ${FIXTURE_DIR}/track.gpx [=[<?xml version="1.0"?>
<gpx version="1.1"><trk><trkseg>
<trkpt lat="22.5" lon="113.25"><time>2026-12-15T06:00:00.200Z</time><speed>10</speed><course>90</course></trkpt>
<trkpt lat="22.5001" lon="113.2502"><time>2026-12-15T06:00:00.600Z</time><speed>12.5</speed><course>95</course></trkpt>
</trkseg></trk></gpx>
]=])
file(WRITE ${FIXTURE_DIR}/status.csv "seconds,slot,kind,source,value,state\n0.4,0,4,1,87,1\n0.8,0,4,1,61,0\n")
file(WRITE ${FIXTURE_DIR}/key.hex "00112233445566778899aabbccddeeff\n")

execute_process(COMMAND ${TRIMEL} mkrec -o ${FIXTURE_DIR}/two_cameras.grec
    --begin 2026-12-15T06:00:00Z --audio alaw --gps ${FIXTURE_DIR}/track.gpx
    --status ${FIXTURE_DIR}/status.csv --watermark-key-file ${FIXTURE_DIR}/key.hex
    ${FIXTURE_DIR}/cam0.mkv ${FIXTURE_DIR}/cam1.mkv
  OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
