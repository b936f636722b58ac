#!/usr/bin/env python3
"""The test input maker: where its options go on an ffmpeg command line, that it extends the
caller's own flags instead of replacing them, and that what it makes is the same bytes on one
processor and on all of them (a clip whose source draws random pixels per filter slice, the
case that differs without it)."""
import hashlib
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import make_input  # noqa: E402


def option(args, name):
    """The value of the last occurrence of option name."""
    return args[len(args) - 1 - args[::-1].index(name) + 1]


class ArgumentsTest(unittest.TestCase):
    def test_options_go_after_the_inputs_and_before_the_output(self):
        args = make_input.reproducible(["-f", "lavfi", "-i", "testsrc", "-c:v", "libx264", "out.mp4"])
        self.assertEqual(args[:6], ["-f", "lavfi", "-i", "testsrc", "-c:v", "libx264"])
        self.assertEqual(args[-1], "out.mp4")
        for name, value in [("-threads", "1"), ("-fflags", "+bitexact"), ("-flags:v", "+bitexact"),
                            ("-flags:a", "+bitexact"), ("-sws_flags", "+accurate_rnd+bitexact")]:
            self.assertEqual(option(args, name), value, name)
        self.assertNotIn("-x265-params", args)

    def test_the_callers_values_are_extended(self):
        cases = [
            # (caller's output options, option, value ffmpeg sees)
            (["-fflags", "+genpts"], "-fflags", "+genpts+bitexact"),
            (["-sws_flags", "lanczos"], "-sws_flags", "lanczos+accurate_rnd+bitexact"),
            (["-c:v", "libx265", "-x265-params", "log-level=error"], "-x265-params",
             "log-level=error:frame-threads=1:pools=none:info=0"),
            (["-c:v", "libx265"], "-x265-params", "frame-threads=1:pools=none:info=0"),
            (["-threads", "8"], "-threads", "1"),
        ]
        for given, name, want in cases:
            args = make_input.reproducible(["-i", "in.mkv"] + given + ["out.mkv"])
            self.assertEqual(option(args, name), want, given)
            self.assertEqual(args.count(name), 1 if name != "-threads" else 2, given)

    def test_input_options_stay_the_inputs(self):
        # An -fflags before -i belongs to the input; the output gets its own.
        args = make_input.reproducible(["-fflags", "+genpts", "-i", "in.mkv", "out.mkv"])
        self.assertEqual(args[:2], ["-fflags", "+genpts"])
        self.assertEqual(option(args, "-fflags"), "+bitexact")

    def test_no_output_is_refused(self):
        with self.assertRaises(ValueError):
            make_input.reproducible([])


class BytesTest(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="make_input_test")
        self.addCleanup(shutil.rmtree, self.folder)
        self.saved = {k: os.environ.get(k) for k in ("TRIMEL_INPUT_CPUS", "TRIMEL_INPUT_LOG")}
        self.addCleanup(self.restore)

    def restore(self):
        for key, value in self.saved.items():
            if value is None:
                os.environ.pop(key, None)
            else:
                os.environ[key] = value

    def make(self, name, cpus):
        os.environ["TRIMEL_INPUT_CPUS"] = cpus
        out = make_input.ffmpeg(
            "-f", "lavfi", "-i",
            "nullsrc=size=320x240:rate=25:duration=0.4,geq=random(1)*255:128:random(1)*255",
            "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=16000:duration=0.4",
            "-c:v", "libx264", "-bf", "2", "-pix_fmt", "yuv420p", "-c:a", "aac",
            os.path.join(self.folder, name))
        with open(out, "rb") as f:
            return hashlib.md5(f.read()).hexdigest()

    def test_one_processor_and_all_give_the_same_bytes(self):
        cpus = sorted(os.sched_getaffinity(0))
        every = ",".join(str(c) for c in cpus)
        log = os.path.join(self.folder, "made.md5")
        os.environ["TRIMEL_INPUT_LOG"] = log
        self.assertEqual(self.make("one.mkv", str(cpus[0])), self.make("all.mkv", every))
        with open(log) as f:
            lines = f.read().splitlines()
        self.assertEqual([line.split("  ")[1] for line in lines],
                         [os.path.join(self.folder, n) for n in ("one.mkv", "all.mkv")])
        self.assertEqual(lines[0].split("  ")[0], lines[1].split("  ")[0])

    def test_a_failed_run_raises_with_ffmpegs_message(self):
        os.environ.pop("TRIMEL_INPUT_CPUS", None)
        with self.assertRaises(subprocess.CalledProcessError) as failed:
            make_input.ffmpeg("-i", os.path.join(self.folder, "missing.mkv"),
                              os.path.join(self.folder, "out.mkv"))
        self.assertIn(b"missing.mkv", failed.exception.stderr)
        self.assertFalse(os.path.exists(os.path.join(self.folder, "out.mkv")))


if __name__ == "__main__":
    unittest.main()
