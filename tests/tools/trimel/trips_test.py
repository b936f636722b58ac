#!/usr/bin/env python3
"""Trips through the trimel command: consecutive camera groups whose gaps are at most the
setting are one trip (trimel search --trips), and a trip converts (trimel convert --trip) and
gives its track (trimel gps --trip) as one recording read through the library's trip list
files: every picture of every file once, in order, the cameras in step after 30 files, each
file's sound and GPS, and a damaged file skipped with a gap that is reported."""
import datetime
import functools
import json
import os
import shutil
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "support"))
import camera_layouts  # noqa: E402  (tests/support: clips named as the cameras name them)

TRIMEL = os.environ.get("TRIMEL_BIN", "trimel")
SCRATCH = os.environ.get("TRIMEL_SCRATCH", "/tmp/trimel_trips_test")
CACHE = os.path.join(SCRATCH, "clips")
FPS = 10


def run(*args):
    return subprocess.run([TRIMEL, *args], capture_output=True, text=True, timeout=300,
                          stdin=subprocess.DEVNULL)


def frame_md5s(path, crop=None):
    """The decoded pictures' MD5s (ffmpeg's framemd5), of a crop "w:h:x:y" when given."""
    args = ["ffmpeg", "-nostdin", "-v", "error", "-i", path, "-map", "0:v"]
    if crop:
        args += ["-vf", "crop=" + crop]
    out = subprocess.run(args + ["-f", "framemd5", "-"], capture_output=True, text=True,
                         check=True).stdout
    return [line.split(",")[-1].strip() for line in out.splitlines() if line and line[0] != "#"]


def luma_pictures(path, width, height):
    """The decoded pictures' luma planes as stored (no range conversion), width x height bytes
    each."""
    out = subprocess.run(["ffmpeg", "-nostdin", "-v", "error", "-i", path, "-map", "0:v",
                          "-f", "rawvideo", "-pix_fmt", "yuv420p", "-"],
                         capture_output=True, check=True).stdout
    size = width * height
    return [out[at:at + size] for at in range(0, len(out), size * 3 // 2)]


def probe(path):
    out = subprocess.run(["ffprobe", "-v", "error", "-count_frames", "-show_entries",
                          "stream=codec_type,width,height,nb_read_frames", "-of", "json", path],
                         capture_output=True, text=True, check=True).stdout
    return {s["codec_type"]: s for s in json.loads(out)["streams"]}


def rmc(moment, lat, lon):
    body = "GPRMC,%s.00,A,%02d%07.4f,N,%03d%07.4f,E,10.0,45.0,%s,,,A" % (
        moment.strftime("%H%M%S"), int(lat), (lat % 1) * 60, int(lon), (lon % 1) * 60,
        moment.strftime("%d%m%y"))
    return "$%s*%02X\n" % (body, functools.reduce(lambda a, c: a ^ ord(c), body, 0))


class TripsTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        shutil.rmtree(SCRATCH, ignore_errors=True)
        os.makedirs(CACHE)
        # 30 TeslaCam moments of 1 s back to back (one trip), front and back, with sound.
        cls.drive = os.path.join(SCRATCH, "drive")
        cls.files = camera_layouts.write(cls.drive, "tesla", moments=30, step=1, seconds=1,
                                         cameras=["front", "back"], sound=True, cache=CACHE)

    def test_search_lists_trips_split_where_the_gap_is_longer_than_the_setting(self):
        root = os.path.join(SCRATCH, "two")
        camera_layouts.write(root, "suffix", moments=3, step=2, cache=CACHE)
        camera_layouts.write(root, "suffix", moments=1, cameras=["F", "R"],
                             skew={"F": 12, "R": 12}, cache=CACHE)
        # Three moments of 2 s back to back, then one 6 s after their end.
        for gap, expected in [(2000, [(0, 6, 3, 9), (12, 14, 1, 2)]),
                              (0, [(0, 6, 3, 9), (12, 14, 1, 2)]),
                              (6000, [(0, 14, 4, 11)])]:
            with self.subTest(gap=gap):
                done = run("search", root, "--files", "--trips", "--gap", str(gap), "--json")
                self.assertEqual(done.returncode, 0, done.stderr)
                trips = json.loads(done.stdout)["trips"]
                begin = trips[0]["begin_us"]
                self.assertEqual([((t["begin_us"] - begin) // 1000000,
                                   (t["end_us"] - begin) // 1000000, len(t["recordings"]),
                                   t["files"]) for t in trips], expected)
        text = run("search", root, "--files", "--trips").stdout.splitlines()
        self.assertEqual(len(text), 2)
        self.assertIn("cameras front,rear,interior  3 recordings, 9 files  GPS no", text[0])

    def test_a_trip_converts_as_one_recording_with_its_cameras_in_step(self):
        first = self.files[(0, "front")]
        # One camera copied: every picture of the 30 files once, in order, with each file's
        # sound.
        back = os.path.join(SCRATCH, "back.avi")
        done = run("convert", "--trip", "--cameras", "1", "-y", "-o", back, first)
        self.assertEqual(done.returncode, 0, done.stderr)
        streams = probe(back)
        self.assertEqual(int(streams["video"]["nb_read_frames"]), 30 * FPS)
        self.assertGreaterEqual(int(streams["audio"]["nb_read_frames"]), 30 * 8000 // 1024)
        source = frame_md5s(self.files[(0, "back")])
        self.assertEqual(frame_md5s(back), source * 30)
        # Side by side: the back tile of the last picture is still the back camera's own
        # picture of that moment (no drift after 30 files), and no picture is repeated.
        grid = os.path.join(SCRATCH, "grid.avi")
        done = run("convert", "--trip", "--xvid", "-y", "-o", grid, first)
        self.assertEqual(done.returncode, 0, done.stderr)
        streams = probe(grid)
        self.assertEqual((streams["video"]["width"], streams["video"]["height"]), (640, 180))
        self.assertEqual(int(streams["video"]["nb_read_frames"]), 30 * FPS)
        self.assertEqual(len(set(frame_md5s(grid, "320:180:320:0")[-FPS:])), FPS)

    def test_side_by_side_the_rear_shows_the_fronts_moment_frame_for_frame(self):
        # 30 files a camera whose pictures code their file and frame; the rear is smaller and
        # 4:3, so its tile is letterboxed.
        root = os.path.join(SCRATCH, "coded")
        written = camera_layouts.write(root, "tesla", moments=30, step=1, seconds=1,
                                       cameras=["front", "back"], sizes={"back": "160x120"},
                                       cache=CACHE, coded=True)
        grid = os.path.join(SCRATCH, "coded.avi")
        done = run("convert", "--trip", "--xvid", "-y", "-o", grid, written[(0, "front")])
        self.assertEqual(done.returncode, 0, done.stderr)
        # Luma levels in the middle of each half of each tile: the front fills 320x180 on the
        # left, the rear 240x180 in the middle of the right tile.
        points = {"front": (80, 240), "back": (320 + 40 + 60, 320 + 40 + 180)}
        codes = {camera: [] for camera in points}
        for picture in luma_pictures(grid, 640, 180):
            for camera, (left, right) in points.items():
                codes[camera].append(camera_layouts.read_code(picture[90 * 640 + left],
                                                              picture[90 * 640 + right]))
        expected = [(m, f) for m in range(30) for f in range(FPS)]
        self.assertEqual(codes["front"], expected)
        self.assertEqual(codes["back"], codes["front"])

    def test_gps_of_a_trip_is_one_track_of_every_file(self):
        root = os.path.join(SCRATCH, "gps")
        written = camera_layouts.write(root, "tesla", moments=3, step=2, cameras=["front"],
                                       cache=CACHE)
        for m in range(3):
            moment = camera_layouts.BEGIN + datetime.timedelta(seconds=2 * m)
            with open(written[(m, "front")][:-4] + ".nmea", "w") as f:
                for s in range(2):
                    t = moment + datetime.timedelta(seconds=s)
                    f.write(rmc(t, 48.85 + 0.001 * (2 * m + s), 2.35))
        track = os.path.join(SCRATCH, "trip.csv")
        done = run("gps", "--trip", "-y", "-o", track, written[(1, "front")])
        self.assertEqual(done.returncode, 0, done.stderr)
        with open(track) as f:
            rows = f.read().splitlines()[1:]
        self.assertEqual([r.split(",")[0][-3:-1] for r in rows],
                         ["00", "01", "02", "03", "04", "05"])
        done = run("search", root, "--files", "--trips")
        self.assertIn("GPS yes", done.stdout)

    def test_a_damaged_file_of_a_trip_is_skipped_and_reported(self):
        root = os.path.join(SCRATCH, "damaged")
        written = camera_layouts.write(root, "tesla", moments=3, step=2, cameras=["front"],
                                       cache=CACHE)
        damaged = written[(1, "front")]
        with open(damaged, "r+b") as f:
            f.truncate(3000)  # cut before its index
        out = os.path.join(SCRATCH, "damaged.avi")
        done = run("convert", "--trip", "-y", "-o", out, written[(0, "front")])
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertIn(damaged + " cannot be read: the trip goes on without it (a gap)", done.stderr)
        self.assertEqual(frame_md5s(out), frame_md5s(written[(0, "front")]) * 2)


if __name__ == "__main__":
    unittest.main()
