#!/usr/bin/env python3
"""trimel gps end to end: a .grec made by `trimel mkrec` from a camera file and an NMEA log,
its track written in every format and read back by independent readers, and the failures a
user meets (missing file, unreadable recording, recording without GPS)."""
import calendar
import csv
import io
import json
import os
import shutil
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "support"))
from make_input import ffmpeg  # noqa: E402  (tests/support: encoded test inputs)

import gpxpy
import pynmea2

TRIMEL = os.environ.get("TRIMEL_BIN", "trimel")
SCRATCH = os.environ.get("TRIMEL_SCRATCH", "/tmp/trimel_gps_test")
BEGIN = 1765778400  # 2025-12-15 06:00:00 UTC


def fixes(count):
    """The source log's fixes: time, latitude, longitude, knots, course."""
    out = []
    for i in range(count):
        lat = 48.0 + (8.123456 + i * 0.004321) / 60.0
        lon = -(2.0 + (21.654321 + i * 0.006543) / 60.0)
        out.append((BEGIN + i, lat, lon, 20.0 + i * 0.5, (10 + 31 * i) % 360))
    return out


def nmea_line(fix):
    t, lat, lon, knots, course = fix
    tm = time.gmtime(int(t))
    hundredths = int(round((t - int(t)) * 100))

    def coord(value, digits, pos, neg):
        a = abs(value)
        whole = int(a)
        return "%0*d%09.6f,%s" % (digits, whole, (a - whole) * 60.0, pos if value >= 0 else neg)

    body = "GPRMC,%s.%02d,A,%s,%s,%.1f,%d.0,%s,,,A" % (
        time.strftime("%H%M%S", tm), hundredths, coord(lat, 2, "N", "S"), coord(lon, 3, "E", "W"),
        knots, course, time.strftime("%d%m%y", tm))
    checksum = 0
    for c in body:
        checksum ^= ord(c)
    return "$%s*%02X\r\n" % (body, checksum)


def run(*args, **kwargs):
    return subprocess.run([TRIMEL, *args], capture_output=True, text=True, timeout=300, **kwargs)


class GpsCommandTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        shutil.rmtree(SCRATCH, ignore_errors=True)
        os.makedirs(SCRATCH)
        cls.camera = os.path.join(SCRATCH, "camera.mp4")
        ffmpeg("-f", "lavfi", "-i", "testsrc=size=160x120:rate=25:duration=8",
               "-c:v", "libx264", "-g", "25", "-bf", "0", "-pix_fmt", "yuv420p", cls.camera)
        cls.fixes = fixes(8)
        cls.nmea = os.path.join(SCRATCH, "track.nmea")
        with open(cls.nmea, "w", newline="") as f:
            f.write("".join(nmea_line(x) for x in cls.fixes))
        cls.grec = os.path.join(SCRATCH, "track.grec")
        made = run("mkrec", "-o", cls.grec, "--begin", str(BEGIN), "--audio", "alaw",
                   "--gps", cls.nmea, cls.camera)
        assert made.returncode == 0, made.stderr
        cls.bare = os.path.join(SCRATCH, "bare.grec")
        made = run("mkrec", "-o", cls.bare, "--begin", str(BEGIN), cls.camera)
        assert made.returncode == 0, made.stderr

    def write(self, fmt):
        out = os.path.join(SCRATCH, "out." + fmt)
        done = run("gps", self.grec, "-o", out, "--format", fmt)
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertEqual([n for n in os.listdir(SCRATCH) if ".part" in n], [])
        return out

    def assertFix(self, when, lat, lon, fix):
        self.assertEqual(when, fix[0])
        self.assertAlmostEqual(lat, fix[1], delta=1e-6)
        self.assertAlmostEqual(lon, fix[2], delta=1e-6)

    def test_gpx_reads_back_with_gpsbabel_and_gpxpy(self):
        out = self.write("gpx")
        with open(out) as f:
            gpx = gpxpy.parse(f)
        points = [p for t in gpx.tracks for s in t.segments for p in s.points]
        self.assertEqual(len(points), len(self.fixes))
        for p, fix in zip(points, self.fixes):
            self.assertFix(calendar.timegm(p.time.utctimetuple()), p.latitude, p.longitude, fix)
            ext = {e.tag.split("}")[-1]: e.text for x in p.extensions for e in x}
            self.assertAlmostEqual(float(ext["speed"]), fix[3] * 1852 / 3600, places=2)
            self.assertEqual(int(ext["course"]), fix[4])

        # -t: the points are a track (without it gpsbabel lists waypoints only).
        babel = subprocess.run(["gpsbabel", "-t", "-i", "gpx", "-f", out, "-o", "unicsv", "-F",
                                "-"], capture_output=True, text=True, check=True)
        rows = list(csv.DictReader(io.StringIO(babel.stdout)))
        self.assertEqual(len(rows), len(self.fixes))
        for row, p in zip(rows, points):
            row = {k.strip(): v.strip() for k, v in row.items()}
            self.assertAlmostEqual(float(row["Latitude"]), p.latitude, delta=1e-6)
            self.assertAlmostEqual(float(row["Longitude"]), p.longitude, delta=1e-6)
            stamp = calendar.timegm(time.strptime(row["Date"] + " " + row["Time"],
                                                  "%Y/%m/%d %H:%M:%S"))
            self.assertEqual(stamp, calendar.timegm(p.time.utctimetuple()))

    def test_nmea_sentences_parse_and_match_the_source_log(self):
        with open(self.write("nmea"), newline="") as f:
            lines = f.read().split("\r\n")
        self.assertEqual(lines[-1], "")
        self.assertEqual(len(lines) - 1, len(self.fixes))
        for line, fix in zip(lines, self.fixes):
            m = pynmea2.parse(line, check=True)
            self.assertEqual(m.status, "A")
            when = calendar.timegm(m.datetime.utctimetuple())
            self.assertFix(when, m.latitude, m.longitude, fix)
            self.assertAlmostEqual(m.spd_over_grnd, fix[3], places=1)
            self.assertEqual(int(m.true_course), fix[4])

    def test_two_fixes_a_second_keep_their_fractions_in_nmea(self):
        track = [(BEGIN + i / 2.0, 48.1 + i * 1e-4, -2.3, 10.0, 90) for i in range(12)]
        log = os.path.join(SCRATCH, "track2hz.nmea")
        with open(log, "w", newline="") as f:
            f.write("".join(nmea_line(x) for x in track))
        grec = os.path.join(SCRATCH, "track2hz.grec")
        made = run("mkrec", "-y", "-o", grec, "--begin", str(BEGIN), "--gps", log, self.camera)
        self.assertEqual(made.returncode, 0, made.stderr)
        done = run("gps", grec, "--format", "nmea")
        self.assertEqual(done.returncode, 0, done.stderr)
        lines = [line for line in done.stdout.splitlines() if line]
        self.assertEqual(len(lines), len(track))
        times = []
        for line in lines:
            m = pynmea2.parse(line, check=True)
            times.append(calendar.timegm(m.datetime.utctimetuple()) +
                         m.datetime.microsecond / 1e6)
        self.assertEqual(times, [t for t, *_ in track])
        self.assertIn(",060000.500,", lines[1])
        self.assertIn(",060001,", lines[2])  # whole seconds as the records hold them

    def test_names_that_are_not_utf8_are_made_valid(self):
        odd = os.path.join(os.fsencode(SCRATCH), b"caf\xe9 \xff<&>.grec")
        shutil.copyfile(self.grec, odd)
        for fmt in ("gpx", "geojson"):
            with self.subTest(fmt=fmt):
                out = os.path.join(SCRATCH, "odd." + fmt)
                done = subprocess.run([TRIMEL, "gps", odd, "-y", "-o", out, "--format", fmt],
                                      capture_output=True, timeout=300)
                self.assertEqual(done.returncode, 0, done.stderr)
                with open(out, "rb") as f:
                    text = f.read().decode("utf-8")  # strict: fails on invalid bytes
                if fmt == "gpx":
                    lint = subprocess.run(["xmllint", "--noout", out], capture_output=True)
                    self.assertEqual(lint.returncode, 0, lint.stderr)
                    name = gpxpy.parse(text).tracks[0].name
                else:
                    name = json.loads(text)["features"][0]["properties"]["name"]
                self.assertEqual(name, "caf\ufffd \ufffd<&>.grec")

    def test_csv_and_geojson_have_one_entry_per_fix(self):
        with open(self.write("csv")) as f:
            rows = list(csv.DictReader(f))
        self.assertEqual(len(rows), len(self.fixes))
        for row, fix in zip(rows, self.fixes):
            when = calendar.timegm(time.strptime(row["time"], "%Y-%m-%dT%H:%M:%SZ"))
            self.assertFix(when, float(row["latitude"]), float(row["longitude"]), fix)
            self.assertAlmostEqual(float(row["speed_kn"]), fix[3], places=1)
            self.assertEqual(int(row["course_deg"]), fix[4])

        with open(self.write("geojson")) as f:
            doc = json.load(f)
        feature = doc["features"][0]
        self.assertEqual(feature["geometry"]["type"], "LineString")
        coords = feature["geometry"]["coordinates"]
        times = feature["properties"]["coordTimes"]
        self.assertEqual(len(coords), len(self.fixes))
        self.assertEqual(len(times), len(self.fixes))
        for (lon, lat), stamp, fix in zip(coords, times, self.fixes):
            when = calendar.timegm(time.strptime(stamp, "%Y-%m-%dT%H:%M:%SZ"))
            self.assertFix(when, lat, lon, fix)

    def test_standard_output_and_help(self):
        done = run("gps", self.grec, "--format", "csv")
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertEqual(len(done.stdout.splitlines()), len(self.fixes) + 1)
        self.assertEqual(done.stderr, "")  # no progress bar when standard error is no terminal
        helped = run("gps", "--help")
        self.assertEqual(helped.returncode, 0)
        self.assertIn("--format", helped.stdout)

    def test_failures_give_one_line_and_leave_the_output_alone(self):
        junk = os.path.join(SCRATCH, "junk.grec")
        with open(junk, "wb") as f:
            f.write(b"\x42" * 4096)
        out = os.path.join(SCRATCH, "kept.gpx")
        with open(out, "w") as f:
            f.write("earlier track\n")
        cases = [os.path.join(SCRATCH, "missing.grec"), junk, self.bare]
        for path in cases:
            with self.subTest(path=path):
                # -y: the old track may be replaced, but only by a complete one.
                done = run("gps", path, "-y", "-o", out)
                self.assertNotEqual(done.returncode, 0)
                self.assertEqual(len(done.stderr.strip().splitlines()), 1, done.stderr)
                self.assertIn(path, done.stderr)
                with open(out) as f:
                    self.assertEqual(f.read(), "earlier track\n")
        self.assertIn("no GPS", run("gps", self.bare).stderr)
        self.assertEqual(run("gps", self.grec, "--format", "kml").returncode, 2)
        self.assertNotEqual(run("gps", self.grec, "--channel", "3").returncode, 0)
        self.assertEqual([n for n in os.listdir(SCRATCH) if ".part" in n], [])


class GoProTelemetryTest(unittest.TestCase):
    """A GoPro-style MP4 (tests/support/gpmf_mp4.py): its fixes through `trimel gps` as exiftool
    reads them, and its accelerometer samples through `trimel gps --motion` and `trimel info
    --json`."""

    @classmethod
    def setUpClass(cls):
        os.makedirs(SCRATCH, exist_ok=True)
        video = os.path.join(SCRATCH, "gopro_video.mp4")
        ffmpeg("-f", "lavfi", "-i", "testsrc2=size=160x120:rate=25:duration=2", "-c:v", "libx264",
               "-metadata", "creation_time=2026-12-15T07:00:00Z", video)
        cls.clip = os.path.join(SCRATCH, "GOPR0001.MP4")
        helper = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "support",
                              "gpmf_mp4.py")
        subprocess.run([sys.executable, helper, video, cls.clip, "--seconds", "2"], check=True)

    def test_track_equals_exiftool(self):
        exif = subprocess.run(["exiftool", "-ee", "-n", "-a", "-G3", "-s", "-GPSLatitude",
                               "-GPSLongitude", "-GPSDateTime", self.clip],
                              capture_output=True, text=True, check=True)
        values = {}
        for line in exif.stdout.splitlines():
            name, _, value = line.partition(": ")
            values.setdefault(name.split()[-1], []).append(value.strip())
        done = run("gps", self.clip, "-o", "-", "--format", "gpx")
        self.assertEqual(done.returncode, 0, done.stderr)
        points = gpxpy.parse(done.stdout).tracks[0].segments[0].points
        self.assertEqual(len(points), 20)
        self.assertEqual(len(values["GPSLatitude"]), 20)
        for point, lat, lon in zip(points, values["GPSLatitude"], values["GPSLongitude"]):
            self.assertAlmostEqual(point.latitude, float(lat), delta=1e-6)
            self.assertAlmostEqual(point.longitude, float(lon), delta=1e-6)
        # One GPSU a payload: the time of its first sample.
        for n, when in enumerate(values["GPSDateTime"]):
            self.assertEqual(points[10 * n].time.strftime("%Y:%m:%d %H:%M:%S.%f")[:-3], when)

    def test_motion_as_csv_and_in_info_json(self):
        done = run("gps", "--motion", self.clip)
        self.assertEqual(done.returncode, 0, done.stderr)
        rows = list(csv.DictReader(io.StringIO(done.stdout)))
        self.assertEqual(len(rows), 40)  # 20 a second
        self.assertEqual(rows[0]["time"], "2026-12-15T06:00:00.250Z")
        self.assertEqual(rows[1]["time"], "2026-12-15T06:00:00.300Z")
        self.assertEqual(rows[0]["kind"], "accelerometer")
        self.assertAlmostEqual(float(rows[0]["x"]), 4100 / 418, places=3)
        info = json.loads(run("info", "--json", self.clip).stdout)[0]
        self.assertEqual(info["motion"]["accelerometer"], 40)
        self.assertEqual(info["motion"]["first"]["time"], "2026-12-15T06:00:00.250Z")
        self.assertTrue(info["first_gps"]["valid"])
        bare = run("gps", "--motion", self.clip.replace("GOPR0001.MP4", "gopro_video.mp4"))
        self.assertEqual(bare.returncode, 1)
        self.assertIn("no motion samples", bare.stderr)
        self.assertEqual(run("gps", "--motion", "--format", "gpx", self.clip).returncode, 2)


if __name__ == "__main__":
    unittest.main(verbosity=2)
