#!/usr/bin/env python3
"""trimel convert into MP4 files as players see them: ffprobe lists the tracks (the copied
H.264 or H.265 video, AAC sound, the GPS text track of a .grec recording), ffmpeg decodes them
with -xerror and no message, the picture count and the sound's length equal the source range's
(within one picture and 20 ms), the index comes before the media (faststart), and the output's
name chooses the container (an extension it cannot write is refused). The packets of a copied
recording are compared with a stored listing."""
import os
import shutil
import subprocess
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "support"))
from make_input import ffmpeg  # noqa: E402  (tests/support: encoded test inputs)

TRIMEL = os.environ.get("TRIMEL_BIN", "trimel")
SCRATCH = os.environ.get("TRIMEL_SCRATCH", "/tmp/trimel_convert_mp4_test")
REF_DIR = os.path.join(HERE, "..", "..", "ref", "tools", "trimel")
BEGIN = "2026-12-15T06:00:00Z"

GPX = """<?xml version="1.0"?>
<gpx version="1.1" creator="test" xmlns="http://www.topografix.com/GPX/1/1"><trk><trkseg>
%s
</trkseg></trk></gpx>
""" % "\n".join('<trkpt lat="%.4f" lon="%.4f"><time>2026-12-15T06:00:%02dZ</time></trkpt>'
                % (48.1 + i / 1000, 11.5 + i / 1000, i) for i in range(5))


def scratch(*parts):
    return os.path.join(SCRATCH, *parts)


def convert(*args):
    return subprocess.run([TRIMEL, "convert", "-y", *args], capture_output=True, text=True,
                          timeout=300, stdin=subprocess.DEVNULL)


def probe(path, entries, stream):
    out = subprocess.run(["ffprobe", "-v", "error", "-count_packets", "-select_streams", stream,
                          "-show_entries", entries, "-of", "csv=p=0", path],
                         capture_output=True, text=True).stdout.split()
    return out[0] if out else ""


def decoded_seconds(path):
    """Seconds of sound ffmpeg decodes from path."""
    pcm = subprocess.run(["ffmpeg", "-nostdin", "-v", "error", "-i", path, "-map", "0:a:0",
                          "-ac", "1", "-ar", "8000", "-f", "s16le", "-"],
                         capture_output=True).stdout
    return len(pcm) / 2 / 8000


def track_seconds(path):
    """The sound track's length as players take it (its sample table, end padding excluded:
    decoders give AAC in whole frames of 1024 samples)."""
    return float(probe(path, "stream=duration", "a:0"))


def gps_text(path):
    return subprocess.run(["ffmpeg", "-nostdin", "-v", "error", "-i", path, "-map", "0:s:0", "-f",
                           "srt", "-"], capture_output=True, text=True).stdout


class ConvertMp4Test(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        shutil.rmtree(SCRATCH, ignore_errors=True)
        os.makedirs(SCRATCH)
        cls.h264 = scratch("h264.mp4")
        ffmpeg("-f", "lavfi", "-i", "testsrc=size=320x240:rate=25:duration=4", "-f", "lavfi",
               "-i", "sine=frequency=440:sample_rate=8000:duration=4", "-c:v", "libx264", "-g",
               "25", "-bf", "0", "-pix_fmt", "yuv420p", "-c:a", "aac", "-metadata",
               "creation_time=" + BEGIN, cls.h264)
        cls.h265 = scratch("h265.mp4")
        ffmpeg("-f", "lavfi", "-i", "testsrc=size=320x240:rate=25:duration=3", "-c:v", "libx265",
               "-x265-params", "keyint=25:bframes=0", "-pix_fmt", "yuv420p", "-metadata",
               "creation_time=" + BEGIN, cls.h265)
        gpx = scratch("track.gpx")
        with open(gpx, "w") as f:
            f.write(GPX)
        cls.grec = scratch("gps.grec")
        made = subprocess.run([TRIMEL, "mkrec", "-q", "-o", cls.grec, "--begin", BEGIN, "--gps",
                               gpx, "--audio", "pcm", cls.h264, cls.h264, cls.h264, cls.h264],
                              capture_output=True, text=True)
        assert made.returncode == 0, made.stderr

    def assertPlaysClean(self, path):
        errors = subprocess.run(["ffmpeg", "-nostdin", "-v", "error", "-xerror", "-i", path,
                                 "-f", "null", "-"], capture_output=True, text=True)
        self.assertEqual((0, ""), (errors.returncode, errors.stderr), path)
        with open(path, "rb") as f:
            head = f.read(1 << 16)
        self.assertLess(head.find(b"moov"), head.find(b"mdat"), "index first (faststart)")

    def test_copies_keep_pictures_sound_and_gps(self):
        # source, options, video codec, pictures, sound (a file ffmpeg reads whose whole sound
        # the output holds, "range" for a part of it, None for none), GPS track
        cases = [
            (self.h264, [], "h264", 100, self.h264, False),
            (self.h264, ["--from", "1000", "--to", "3000"], "h264", 50, "range", False),
            (self.h265, [], "hevc", 75, None, False),
            (self.grec, [], "h264", 100, self.h264, True),
            (self.grec, ["--h264", "--cameras", "0,1,2,3"], "h264", 100, self.h264, True),
        ]
        for source, options, codec, pictures, sound, gps in cases:
            with self.subTest(source=os.path.basename(source), options=options):
                out = scratch("copy.mp4")
                result = convert("-o", out, *options, source)
                self.assertEqual(0, result.returncode, result.stderr)
                self.assertPlaysClean(out)
                self.assertEqual(codec, probe(out, "stream=codec_name", "v:0"))
                self.assertLessEqual(abs(int(probe(out, "stream=nb_read_packets", "v:0")) -
                                         pictures), 1)
                if "--h264" in options:
                    self.assertEqual("640,480", probe(out, "stream=width,height", "v:0"))
                    keys = subprocess.run(
                        ["ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
                         "packet=pts_time,flags", "-of", "csv=p=0", out],
                        capture_output=True, text=True).stdout.split()
                    times = [float(k.split(",")[0]) for k in keys if ",K" in k]
                    self.assertEqual(0.0, times[0])
                    self.assertTrue(all(b - a <= 2.0 for a, b in zip(times, times[1:] + [4.0])),
                                    times)
                if sound is None:
                    self.assertEqual("", probe(out, "stream=codec_name", "a"))
                else:
                    # The same range into AVI holds the sound as the conversion reads it (PCM).
                    avi = scratch("copy.avi")
                    avi_options = ["--xvid" if o == "--h264" else o for o in options]
                    self.assertEqual(0, convert("-o", avi, *avi_options, source).returncode)
                    self.assertEqual("aac", probe(out, "stream=codec_name", "a:0"))
                    self.assertAlmostEqual(decoded_seconds(avi), track_seconds(out), delta=0.02)
                    if sound != "range":
                        self.assertAlmostEqual(decoded_seconds(sound), track_seconds(out),
                                               delta=0.02)
                text = gps_text(out)
                if gps:
                    self.assertEqual("mov_text", probe(out, "stream=codec_name", "s:0"))
                    self.assertIn("$GPRMC,060002,A,4806.120", text)
                else:
                    self.assertNotIn("$GPRMC", text)

    def test_extension_chooses_the_container(self):
        for name, options, message in [
            ("out.mkv", [], "convert writes AVI and MP4 files"),
            ("out", [], "convert writes AVI and MP4 files"),
            ("out.mp4", ["--xvid"], "Xvid pictures go into AVI files"),
            ("out.avi", ["--h264"], "H.264 pictures go into MP4 files"),
        ]:
            with self.subTest(name=name, options=options):
                result = convert("-o", scratch(name), *options, self.h264)
                self.assertEqual(2, result.returncode)
                self.assertIn(message, result.stderr)
                self.assertFalse(os.path.exists(scratch(name)))
        for name, format_name in [("upper.MP4", "\"mov,mp4,m4a,3gp,3g2,mj2\""), ("plain.avi", "avi")]:
            result = convert("-o", scratch(name), self.h264)
            self.assertEqual(0, result.returncode, result.stderr)
            found = subprocess.run(["ffprobe", "-v", "error", "-show_entries", "format=format_name",
                                    "-of", "csv=p=0", scratch(name)],
                                   capture_output=True, text=True).stdout.strip()
            self.assertEqual(format_name, found)

    def test_packets_match_the_stored_listings(self):
        # A copy, and four cameras encoded (libx264 on a fixed number of threads).
        for name, options in [("convert_mp4_copy.txt", ["--from", "1000"]),
                              ("convert_mp4_h264.txt", ["--h264", "--cameras", "0,1,2,3",
                                                        "--to", "2000"])]:
            with self.subTest(name=name):
                out = scratch("ref.mp4")
                result = convert("-o", out, *options, self.grec)
                self.assertEqual(0, result.returncode, result.stderr)
                listing = subprocess.run(
                    ["ffprobe", "-v", "error", "-show_data_hash", "CRC32", "-show_entries",
                     "stream=index,codec_name,codec_tag_string,width,height,sample_rate,channels:"
                     "packet=stream_index,pts,dts,duration,size,flags,data_hash", "-of",
                     "compact=p=0", out], capture_output=True, text=True, check=True).stdout
                path = os.path.join(REF_DIR, name)
                if os.environ.get("TRIMEL_REF_UPDATE"):
                    with open(path, "w") as f:
                        f.write(listing)
                self.assertTrue(os.path.isfile(path),
                                "no stored %s: run once with TRIMEL_REF_UPDATE=1" % path)
                with open(path) as f:
                    self.assertEqual(f.read(), listing)

if __name__ == "__main__":
    unittest.main()
