#!/usr/bin/env python3
"""Damaged recordings through the trimel command, as power losses and worn SD cards leave them.

One small recording of each kind (MP4 written in fragments as recorders do, MKV, MPEG-TS, raw
H.264 with its NMEA sidecar, .grec from `trimel mkrec`) is damaged in each way of `damages`.
Every damaged file goes through `framelog` (the command that reads every frame) and `info`
(once per kind, over all its damaged files). The heavier commands take turns over the files
(`gps`, `capture`, `convert` copying and `convert --xvid`, one per file, so each meets every
kind and every damage), and three seconds of play run on two damages of each kind. Each run
must end within its time limit by itself (no signal, no sanitizer report), with either a
result or a single line on standard error. A recording cut short keeps what it holds: from
half its length on, info and framelog succeed and framelog lists no more frames than the
whole recording has."""
import json
import os
import random
import shutil
import struct
import subprocess
import sys
import unittest
from concurrent.futures import ThreadPoolExecutor

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "support"))
import make_input  # noqa: E402  (tests/support: encoded test inputs)

TRIMEL = os.environ.get("TRIMEL_BIN", "trimel")
SCRATCH = os.environ.get("TRIMEL_SCRATCH", "/tmp/trimel_corrupt_test")
TIME_LIMIT = 120  # seconds per run: generous for the sanitizer builds on a loaded machine
SANITIZER_MARKS = ("AddressSanitizer", "LeakSanitizer", "UndefinedBehaviorSanitizer",
                   "ThreadSanitizer", "runtime error:")
CUT_POINTS = [0.05, 0.15, 0.25, 0.35, 0.5, 0.6, 0.7, 0.8, 0.9, 0.97]


def scratch(*parts):
    return os.path.join(SCRATCH, *parts)


def ffmpeg(*args):
    make_input.ffmpeg(*args, timeout=TIME_LIMIT)


def trimel(*args):
    environment = dict(os.environ)
    environment.pop("TRIMEL_DEBUG", None)
    environment.setdefault("SDL_AUDIODRIVER", "dummy")
    try:
        done = subprocess.run([TRIMEL, *args], capture_output=True, timeout=TIME_LIMIT,
                              stdin=subprocess.DEVNULL, env=environment, cwd=SCRATCH)
        return done.returncode, done.stdout.decode(errors="replace"), \
            done.stderr.decode(errors="replace")
    except subprocess.TimeoutExpired:
        return None, "", "timed out after %d s" % TIME_LIMIT


# ---- Records of each kind: where they start, so that damages can hit their headers. ----

def mp4_boxes(data):
    """Offsets of the top-level boxes (size, type), in order."""
    offsets, at = [], 0
    while at + 8 <= len(data):
        size = struct.unpack(">I", data[at:at + 4])[0]
        offsets.append(at)
        if size < 8:
            break
        at += size
    return offsets


def fragments(data):
    """MP4 fragments: each moof box with the boxes up to the next moof."""
    return [o for o in mp4_boxes(data) if data[o + 4:o + 8] == b"moof"]


def marker_offsets(data, marker):
    offsets, at = [], data.find(marker)
    while at >= 0:
        offsets.append(at)
        at = data.find(marker, at + 1)
    return offsets


KINDS = {
    # kind: (file name, where the records start, where a record's length field is)
    "mp4": ("rec.mp4", fragments, lambda data, start: start),
    "mkv": ("rec.mkv", lambda data: marker_offsets(data, b"\x1f\x43\xb6\x75"),
            lambda data, start: start + 4),
    "ts": ("rec.ts", lambda data: list(range(0, len(data) - 187, 188)),
           lambda data, start: data.find(b"\x00\x00\x01\xe0", start) + 4),
    "h264": ("rec.h264", lambda data: marker_offsets(data, b"\x00\x00\x00\x01\x09"),
             lambda data, start: start + 5),
    "grec": ("rec.grec", lambda data: marker_offsets(data, b"GFRM"),
             lambda data, start: start + 16),
}


def swap(data, records, first, second):
    """The two records (by index) change places; everything else stays."""
    bounds = records + [len(data)]
    a = data[bounds[first]:bounds[first + 1]]
    b = data[bounds[second]:bounds[second + 1]]
    return (data[:bounds[first]] + b + data[bounds[first + 1]:bounds[second]] + a +
            data[bounds[second + 1]:])


def flips(data, begin, end, rng):
    out = bytearray(data)
    for _ in range(64):
        at = rng.randrange(begin, max(begin + 1, end))
        out[at] ^= 1 << rng.randrange(8)
    return bytes(out)


def damages(kind, data):
    """(name, damaged bytes) for every damage of the table."""
    rng = random.Random(kind)
    records = KINDS[kind][1](data)
    middle = len(records) // 2
    first_frame = records[0] if records and records[0] > 0 else min(512, len(data) // 10)
    out = [("cut%02d" % int(point * 100), data[:int(len(data) * point)]) for point in CUT_POINTS]
    out.append(("flip-header", flips(data, 0, max(first_frame, 64), rng)))
    out.append(("flip-frames", flips(data, len(data) // 2, len(data) * 9 // 10, rng)))
    zero_at = len(data) // 3
    out.append(("zero4k", data[:zero_at] + bytes(4096) + data[zero_at + 4096:]))
    field = KINDS[kind][2](data, records[middle])
    out.append(("length-ffffffff", data[:field] + b"\xff" * 4 + data[field + 4:]))
    out.append(("swap", swap(data, records, middle - 1, middle + 1)))
    bounds = records + [len(data)]
    repeated = data[bounds[middle]:bounds[middle + 1]]
    out.append(("repeat", data[:bounds[middle + 1]] + repeated + data[bounds[middle + 1]:]))
    return out


def frame_count(framelog_output):
    return sum(1 for line in framelog_output.splitlines() if line[:1].isdigit())


class CorruptRecordingsTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        shutil.rmtree(SCRATCH, ignore_errors=True)
        os.makedirs(SCRATCH)
        video = ["-f", "lavfi", "-i", "testsrc=size=96x64:rate=10:duration=3"]
        sound = ["-f", "lavfi", "-i", "sine=frequency=440:sample_rate=8000:duration=3"]
        x264 = ["-c:v", "libx264", "-preset", "ultrafast", "-g", "5", "-bf", "0",
                "-pix_fmt", "yuv420p"]
        begin = ["-metadata", "creation_time=2026-12-15T06:00:00Z"]
        ffmpeg(*video, *sound, *x264, "-c:a", "aac", "-b:a", "16k", *begin,
               "-movflags", "+frag_keyframe+empty_moov+default_base_moof", scratch("rec.mp4"))
        ffmpeg(*video, *sound, *x264, "-c:a", "pcm_alaw", *begin, "-cluster_time_limit", "400",
               scratch("rec.mkv"))
        ffmpeg(*video, *sound, *x264, "-c:a", "aac", "-b:a", "16k", scratch("rec.ts"))
        ffmpeg(*video, *x264, "-x264-params", "aud=1", "-f", "h264", scratch("rec.h264"))
        with open(scratch("track.nmea"), "w") as f:
            for second in range(4):
                f.write(nmea("GPRMC,0600%02d.00,A,2230.0000,N,11315.0000,E,10.0,84.6,151226,,,A"
                             % second))
        shutil.copy(scratch("track.nmea"), scratch("rec.nmea"))
        cams = []
        for n in range(2):
            cams.append(scratch("cam%d.mkv" % n))
            ffmpeg(*video, *x264, cams[-1])
        code, _, err = trimel("mkrec", "-o", scratch("rec.grec"), "--begin",
                              "2026-12-15T06:00:00Z", "--audio", "alaw", "--gps",
                              scratch("track.nmea"), *cams)
        assert code == 0, err
        cls.frames = {}
        cls.files = []  # (kind, damage, path)
        for kind, (name, _, _) in KINDS.items():
            with open(scratch(name), "rb") as f:
                data = f.read()
            code, out, err = trimel("framelog", scratch(name))
            assert code == 0, "%s: %s" % (name, err)
            cls.frames[kind] = frame_count(out)
            base, extension = os.path.splitext(name)
            for damage, damaged in damages(kind, data):
                path = scratch("%s-%s%s" % (base, damage, extension))
                with open(path, "wb") as f:
                    f.write(damaged)
                if kind == "h264":  # the sidecar goes with the recording
                    shutil.copy(scratch("rec.nmea"), os.path.splitext(path)[0] + ".nmea")
                cls.files.append((kind, damage, path))

    def check_run(self, args, result):
        code, out, err = result
        what = " ".join(os.path.basename(a) for a in args)
        self.assertIsNotNone(code, "%s: %s" % (what, err))
        self.assertGreaterEqual(code, 0, "%s ended by signal %s: %s" % (what, -code, err))
        for mark in SANITIZER_MARKS:
            self.assertNotIn(mark, err, what)
        if code != 0:
            lines = err.strip().splitlines()
            self.assertEqual(len(lines), 1, "%s (exit %d): %r" % (what, code, err))
        elif "-o" in args:
            made = os.path.join(SCRATCH, args[args.index("-o") + 1])
            self.assertGreater(os.path.getsize(made) if os.path.exists(made) else 0, 0,
                               "%s: exit 0 without its file" % what)
        elif args[0] != "play":  # play's result is the playing itself
            self.assertTrue(out.strip(), "%s: exit 0 without a result" % what)

    def run_all(self, runs, workers=2):
        with ThreadPoolExecutor(workers) as pool:
            results = list(pool.map(lambda args: trimel(*args), runs))
        for args, result in zip(runs, results):
            with self.subTest(command=" ".join(os.path.basename(a) for a in args)):
                self.check_run(args, result)
        return results

    def test_info_and_framelog_of_every_damaged_file(self):
        # framelog once per file; info once per kind over all its damaged files (it reports
        # each file that cannot be read in one line and goes on with the next).
        kinds = list(KINDS)
        runs = [("framelog", path) for _, _, path in self.files]
        runs += [("info", "--json", *[p for k, _, p in self.files if k == kind]) for kind in kinds]
        results = self.run_all(runs[:len(self.files)])
        infos = [trimel(*args) for args in runs[len(self.files):]]
        logs = {args[1]: result for args, result in zip(runs, results)}
        info_of = {}
        for kind, args, (code, out, err) in zip(kinds, runs[len(self.files):], infos):
            with self.subTest(command="info " + kind):
                self.assertIn(code, (0, 1), err)
                for mark in SANITIZER_MARKS:
                    self.assertNotIn(mark, err)
                entries = json.loads(out)
                self.assertEqual(len(entries), len(args) - 2)
                failed = sum(1 for entry in entries if "error" in entry)
                self.assertEqual(len(err.strip().splitlines()), failed, err)
                info_of.update(zip(args[2:], entries))
        for kind, damage, path in self.files:
            if not damage.startswith("cut") or int(damage[3:]) < 50:
                continue
            with self.subTest(kind=kind, damage=damage):
                code, out, err = logs[path]
                self.assertEqual(code, 0, "a cut recording gives what it holds: %s" % err)
                self.assertGreater(frame_count(out), 0)
                self.assertLessEqual(frame_count(out), self.frames[kind])
                self.assertNotIn("error", info_of[path])

    def test_gps_capture_and_convert_take_turns_over_the_damaged_files(self):
        commands = [
            lambda path, out: ("gps", path, "-o", out + ".gpx"),
            lambda path, out: ("capture", "--at", "1000", "-o", out + ".jpg", path),
            lambda path, out: ("convert", "-o", out + ".avi", path),
            lambda path, out: ("convert", "--xvid", "-o", out + ".avi", path),
        ]
        runs = []
        kinds = list(KINDS)
        damage_names = [damage for kind, damage, _ in self.files if kind == kinds[0]]
        for kind, damage, path in self.files:
            out = scratch("out-%s-%s" % (kind, damage))
            # Shifted by one per kind, so that every command meets every damage at some kind.
            turn = damage_names.index(damage) + kinds.index(kind)
            runs.append(commands[turn % len(commands)](path, out))
        self.run_all(runs)

    @unittest.skipUnless(os.environ.get("DISPLAY"), "play needs an X display")
    def test_three_seconds_of_play(self):
        runs = [("play", "--for", "3", path) for kind, damage, path in self.files
                if damage in ("cut60", "flip-frames")]
        self.run_all(runs, workers=5)


def nmea(body):
    checksum = 0
    for c in body.encode():
        checksum ^= c
    return "$%s*%02X\r\n" % (body, checksum)


if __name__ == "__main__":
    unittest.main()
