#!/usr/bin/env python3
"""The integrity of trimel convert's exports: the frame-mark verdict over every frame taken
(good marks, frames without marks, bad marks at their times) as printed, stored in the MP4's
metadata and in the manifest; --require-marks refusing an export that is not all good; and
trimel verify checking an export against its manifest (a changed byte fails). The recordings
are .grec files of our writer, marked under a key that a copy of the built library reads."""
import json
import os
import shutil
import struct
import subprocess
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "support"))
from make_input import ffmpeg  # noqa: E402  (tests/support: encoded test inputs)

TRIMEL = os.environ.get("TRIMEL_BIN", "trimel")
SCRATCH = os.environ.get("TRIMEL_SCRATCH", "/tmp/trimel_export_integrity_test")
BEGIN = "2026-12-15T06:00:00Z"
KEY = "00112233445566778899aabbccddeeff"


def scratch(*parts):
    return os.path.join(SCRATCH, *parts)


def video_payloads(path):
    """(timestamp, payload offset, length) of each video frame record of a .grec file."""
    found = []
    with open(path, "rb") as f:
        data = f.read()
    index = struct.unpack_from("<Q", data, 40)[0] or len(data)
    offset = 1024
    while offset + 24 <= index:
        sync, _camera, kind, timestamp, length = struct.unpack_from("<4sBBxxQI", data, offset)
        assert sync == b"GFRM"
        if kind in (0, 1):
            found.append((timestamp, offset + 24, length))
        offset += 24 + length
    return found


class ExportIntegrityTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        shutil.rmtree(SCRATCH, ignore_errors=True)
        os.makedirs(scratch("keyed", "bin"))
        # trimel loads the library of its own tree (BIN/../lib): a copy whose .grec plugin
        # has the key.
        build = os.path.dirname(os.path.dirname(os.path.realpath(TRIMEL)))
        shutil.copytree(os.path.join(build, "lib"), scratch("keyed", "lib"), symlinks=True)
        shutil.copy(TRIMEL, scratch("keyed", "bin", "trimel"))
        cls.trimel = scratch("keyed", "bin", "trimel")
        key = scratch("frames.key")
        with open(key, "w") as f:
            f.write(KEY + "\n")
        with open(scratch("keyed", "lib", "plugin", "folix_kwn", "libfolix_kwn.ini"), "w") as f:
            f.write("[WATERMARK]\nKEYFILE=%s\n" % key)
        camera = scratch("camera.mp4")
        ffmpeg("-f", "lavfi", "-i", "testsrc=size=160x120:rate=25:duration=3", "-c:v", "libx264",
               "-g", "25", "-bf", "0", "-pix_fmt", "yuv420p", camera)
        cls.marked = scratch("marked.grec")
        cls.plain = scratch("plain.grec")
        for out, extra in ((cls.marked, ["--watermark-key-file", key]), (cls.plain, [])):
            made = subprocess.run([cls.trimel, "mkrec", "-q", "-o", out, "--begin", BEGIN,
                                   *extra, camera], capture_output=True, text=True)
            assert made.returncode == 0, made.stderr
        # One frame changed after it was marked: the frame at 2.0 s (a byte of its pictures).
        cls.tampered = scratch("tampered.grec")
        shutil.copy(cls.marked, cls.tampered)
        frames = video_payloads(cls.tampered)
        start = frames[0][0]
        at, offset, length = [f for f in frames if f[0] - start == 2000000][0]
        with open(cls.tampered, "r+b") as f:
            f.seek(offset + length - 4)
            byte = f.read(1)
            f.seek(offset + length - 4)
            f.write(bytes([byte[0] ^ 0x55]))

    def convert(self, *args):
        return subprocess.run([self.trimel, "convert", "-y", *args], capture_output=True,
                              text=True, timeout=300, stdin=subprocess.DEVNULL)

    def verify(self, *names):
        return subprocess.run([self.trimel, "verify", *names], capture_output=True, text=True)

    def test_verdict_printed_stored_and_required(self):
        cases = [
            # source, verdict, (good, missing, bad) or None when not marked
            (self.marked, "all 75 frames carry good marks", (75, 0, 0)),
            (self.tampered, "75 frames: 74 with good marks, 0 without marks, 1 with bad marks"
             " (at 2.000 s)", (74, 0, 1)),
            (self.plain, "the recordings carry no frame marks", None),
        ]
        for source, verdict, counts in cases:
            with self.subTest(source=os.path.basename(source)):
                out = scratch("export.mp4")
                result = self.convert("-o", out, source)
                self.assertEqual(0, result.returncode, result.stderr)
                self.assertIn("%s: frame marks: %s\n" % (out, verdict), result.stdout)
                comment = subprocess.run(
                    ["ffprobe", "-v", "error", "-show_entries", "format_tags=comment", "-of",
                     "default=nw=1:nk=1", out], capture_output=True, text=True).stdout.strip()
                self.assertEqual("frame marks: " + verdict, comment)
                with open(out + ".sha256.json") as f:
                    marks = json.load(f)["frame_marks"]
                self.assertEqual(verdict, marks["verdict"])
                self.assertEqual(counts is not None, marks["marked"])
                if counts:
                    self.assertEqual(counts, (marks["good"], marks["missing"], marks["bad"]))
                required = self.convert("--require-marks", "-o", scratch("required.avi"), source)
                if counts == (75, 0, 0):
                    self.assertEqual(0, required.returncode, required.stderr)
                else:
                    self.assertEqual(1, required.returncode)
                    self.assertIn("--require-marks: %s; the file was removed" % verdict,
                                  required.stderr)
                    self.assertFalse(os.path.exists(scratch("required.avi")))

    def test_verify_against_the_manifest(self):
        out = scratch("checked.avi")
        result = self.convert("--from", "1000", "-o", out, self.marked)
        self.assertEqual(0, result.returncode, result.stderr)
        with open(out + ".sha256.json") as f:
            manifest = json.load(f)
        # To the recording's end (its last frame's time).
        self.assertEqual((1000, True), (manifest["range_ms"]["from"],
                                        2900 < manifest["range_ms"]["to"] <= 3000))
        self.assertEqual([0], manifest["cameras"])
        self.assertEqual([os.path.realpath(self.marked)], [s["path"] for s in manifest["sources"]])
        self.assertEqual(64, len(manifest["output_sha256"]))
        checked = self.verify(out)
        self.assertEqual(0, checked.returncode, checked.stdout + checked.stderr)
        self.assertIn("%s: export matches" % out, checked.stdout)
        # One changed byte anywhere in the export fails it.
        with open(out, "r+b") as f:
            f.seek(3000)
            byte = f.read(1)
            f.seek(3000)
            f.write(bytes([byte[0] ^ 1]))
        changed = self.verify(out)
        self.assertEqual(1, changed.returncode)
        self.assertIn("%s: export differs from its manifest" % out, changed.stdout)
        missing = self.verify(scratch("never-made.avi"))
        self.assertEqual(2, missing.returncode)
        self.assertIn("no manifest", missing.stderr)


if __name__ == "__main__":
    unittest.main()
