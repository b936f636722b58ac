#!/usr/bin/env python3
"""trimel convert --overlay as a viewer sees it: the telemetry drawn into each camera's
picture of an Xvid AVI and of an H.264 MP4 is read back with OCR (tesseract) from a picture
ffmpeg decodes, and matches the GPS track at that time (UTC time, speed in km/h or mph,
position) and the camera's name. Copies, which are not redrawn, refuse the option."""
import os
import shutil
import subprocess
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "support"))
from make_input import ffmpeg  # noqa: E402  (tests/support: encoded test inputs)

TRIMEL = os.environ.get("TRIMEL_BIN", "trimel")
SCRATCH = os.environ.get("TRIMEL_SCRATCH", "/tmp/trimel_convert_overlay_test")
BEGIN = "2026-12-15T06:00:00Z"
# One fix a second, 10 m/s (36 km/h, 22 mph) to the north-east.
GPX = """<?xml version="1.0"?>
<gpx version="1.1" creator="test" xmlns="http://www.topografix.com/GPX/1/1"><trk><trkseg>
%s
</trkseg></trk></gpx>
""" % "\n".join('<trkpt lat="%.4f" lon="%.4f"><time>2026-12-15T06:00:%02dZ</time><speed>10</speed>'
                '</trkpt>' % (48.1 + i / 10000, 11.5 + i / 10000, i) for i in range(5))


def scratch(*parts):
    return os.path.join(SCRATCH, *parts)


def read_tile(path, at_seconds, column, tile_width):
    """The text tesseract reads in the top of one tile of the picture at that time (white
    text kept, everything else made white; scaled up three times)."""
    png = scratch("tile.png")
    subprocess.run(["ffmpeg", "-nostdin", "-v", "error", "-y", "-ss", str(at_seconds), "-i", path,
                    "-frames:v", "1", "-vf",
                    "crop=%d:120:%d:0,scale=iw*3:ih*3,format=gray,lutyuv=y='if(gt(val,160),0,255)'"
                    % (tile_width, column * tile_width), png], check=True)
    text = subprocess.run(["tesseract", png, "-", "--psm", "6"], capture_output=True,
                          text=True, check=True).stdout
    # OCR's spacing varies, and it reads a lone 0 as O (no expected text has an O).
    return "".join(text.split()).replace("O", "0")


class ConvertOverlayTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        shutil.rmtree(SCRATCH, ignore_errors=True)
        os.makedirs(SCRATCH)
        camera = scratch("camera.mp4")
        ffmpeg("-f", "lavfi", "-i", "color=c=0x305080:size=320x240:rate=25:duration=4", "-c:v",
               "libx264", "-g", "25", "-bf", "0", "-pix_fmt", "yuv420p", camera)
        gpx = scratch("track.gpx")
        with open(gpx, "w") as f:
            f.write(GPX)
        cls.grec = scratch("two.grec")
        made = subprocess.run([TRIMEL, "mkrec", "-q", "-o", cls.grec, "--begin", BEGIN, "--gps",
                               gpx, camera, camera], capture_output=True, text=True)
        assert made.returncode == 0, made.stderr

    def test_telemetry_reads_back_from_the_pictures(self):
        for out, options, speed in [
            (scratch("overlay.mp4"), ["--h264"], "36km/h"),
            (scratch("overlay.avi"), ["--xvid"], "22mph"),
        ]:
            items = "time,speed,position,camera" + (",mph" if speed.endswith("mph") else "")
            result = subprocess.run([TRIMEL, "convert", "-y", "-q", *options, "--overlay", items,
                                     "--cameras", "0,1", "-o", out, self.grec],
                                    capture_output=True, text=True, timeout=300)
            self.assertEqual(0, result.returncode, result.stderr)
            for column in (0, 1):
                with self.subTest(output=os.path.basename(out), camera=column):
                    # 2.5 s in: the fix of 06:00:02.
                    text = read_tile(out, 2.5, column, 320)
                    for expected in ("2026-12-1506:00:02UTC", speed, "48.10020N11.50020E",
                                     "camera%d" % column):
                        self.assertIn(expected, text)

    def test_copies_and_unknown_items_are_refused(self):
        for options, message in [
            (["--overlay", "time"], "--overlay draws into re-encoded pictures"),
            (["--h264", "--overlay", "time,altitude"], "--overlay takes time, speed"),
        ]:
            with self.subTest(options=options):
                result = subprocess.run([TRIMEL, "convert", "-y", *options, "-o",
                                         scratch("refused.mp4"), self.grec],
                                        capture_output=True, text=True)
                self.assertEqual(2, result.returncode)
                self.assertIn(message, result.stderr)


if __name__ == "__main__":
    unittest.main()
