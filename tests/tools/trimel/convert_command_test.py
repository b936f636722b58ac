#!/usr/bin/env python3
"""trimel convert as a user runs it when things go wrong: the exit code and message of each
failure, the range options checked against the recordings, the parts OUT-2.avi, ... after a
file size limit, and no file under the output name while a conversion runs. Every file kept is
read back by ffprobe (one packet per picture written) and decoded by ffmpeg without errors."""
import os
import resource
import shutil
import signal
import struct
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "support"))
from make_input import ffmpeg  # noqa: E402  (tests/support: encoded test inputs)

TRIMEL = os.environ.get("TRIMEL_BIN", "trimel")
SCRATCH = os.environ.get("TRIMEL_SCRATCH", "/tmp/trimel_convert_test")
BEGIN = "creation_time=2026-12-15T06:00:00Z"


def run(*args, limit_bytes=None):
    def lower_file_size_limit():
        resource.setrlimit(resource.RLIMIT_FSIZE, (limit_bytes, resource.RLIM_INFINITY))

    return subprocess.run([TRIMEL, "convert", *args], capture_output=True, text=True, timeout=300,
                          stdin=subprocess.DEVNULL,
                          preexec_fn=lower_file_size_limit if limit_bytes else None)


def scratch(*parts):
    return os.path.join(SCRATCH, *parts)


def video_chunks(path):
    """The number of "00dc" chunks in the movie list of one of our AVI files."""
    with open(path, "rb") as f:
        data = f.read()
    movie_end = 2044 + struct.unpack_from("<I", data, 2040)[0]
    at, count = 2048, 0
    while at + 8 <= movie_end:
        ident, length = data[at:at + 4], struct.unpack_from("<I", data, at + 4)[0]
        count += ident == b"00dc"
        at += 8 + length + (length & 1)
    return count


class ConvertCommandTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        shutil.rmtree(SCRATCH, ignore_errors=True)
        os.makedirs(SCRATCH)
        cls.clip = scratch("clip.mp4")
        ffmpeg("-f", "lavfi", "-i", "testsrc=size=320x240:rate=25:duration=4", "-f", "lavfi",
               "-i", "sine=frequency=440:sample_rate=8000:duration=4", "-c:v", "libx264", "-g", "25",
               "-bf", "0", "-pix_fmt", "yuv420p", "-c:a", "aac", "-metadata", BEGIN, cls.clip)

    def assertPlayable(self, path):
        packets = subprocess.run(
            ["ffprobe", "-v", "error", "-count_packets", "-select_streams", "v:0", "-show_entries",
             "stream=nb_read_packets", "-of", "csv=p=0", path],
            capture_output=True, text=True).stdout.strip()
        self.assertEqual(str(video_chunks(path)), packets, path)
        errors = subprocess.run(["ffmpeg", "-nostdin", "-v", "error", "-i", path, "-f", "null", "-"],
                                capture_output=True, text=True).stderr
        self.assertEqual("", errors, path)

    def test_refusals_exit_2_with_the_reason(self):
        out = scratch("refused.avi")
        cases = [
            (["--from", "5000"], "--from 5000 is past the end"),
            (["--to", "9000"], "--to 9000 is past the end"),
            (["--from", "3000", "--to", "2000"], "--to must be after --from"),
            (["--from", "2000", "--to", "2000"], "--to must be after --from"),
            (["--sound", "1"], "--sound 1 names no recording"),
        ]
        for options, message in cases:
            result = run("-o", out, *options, self.clip)
            self.assertEqual(2, result.returncode, options)
            self.assertIn(message, result.stderr, options)
        result = run("-o", out, self.clip, self.clip)
        self.assertEqual(2, result.returncode)
        self.assertIn("use --xvid", result.stderr)
        self.assertFalse(os.path.exists(out))

    def test_failures_name_the_file_the_camera_or_the_plugin(self):
        four = scratch("four.grec")
        made = subprocess.run([TRIMEL, "mkrec", "-y", "-o", four, "--begin", "2026-12-15T06:00:00Z",
                               self.clip, self.clip, self.clip, self.clip], capture_output=True, text=True)
        self.assertEqual(0, made.returncode, made.stderr)
        damaged = scratch("damaged.mp4")
        with open(self.clip, "rb") as f:
            data = f.read()
        with open(damaged, "wb") as f:
            f.write(data[: len(data) // 2])  # the index (moov) comes last: cut off
        out = scratch("named.avi")
        cases = [
            # (arguments, exit code, the one line on standard error)
            (["-o", scratch("named.mkv"), self.clip], 2,
             "trimel convert: -o %s: convert writes AVI and MP4 files (name the output OUT.avi"
             " or OUT.mp4) (see trimel convert --help)" % scratch("named.mkv")),
            (["-o", out, "--plugin", "foo", self.clip], 2,
             "trimel convert: no plugin foo (there are kwn, mp4, pemu) (see trimel convert --help)"),
            (["--xvid", "--cameras", "0,5", "-o", out, four], 1,
             "trimel convert: %s: has no camera 5 (its cameras are 0-3)" % four),
            (["--cameras", "1", "-o", out, self.clip], 1,
             "trimel convert: %s: has no camera 1 (its only camera is 0)" % self.clip),
            (["-o", out, damaged], 1,
             "trimel convert: %s: damaged, or without H.264 or H.265 video: its plugin cannot"
             " read it" % damaged),
            (["--plugin", "mp4", "-o", out, damaged], 1,
             "trimel convert: %s: damaged, or without H.264 or H.265 video: its plugin cannot"
             " read it (libfolix_mp4.so)" % damaged),
        ]
        for options, code, line in cases:
            result = run(*options)
            self.assertEqual(code, result.returncode, (options, result.stderr))
            self.assertEqual([line], result.stderr.splitlines(), options)
        self.assertFalse(os.path.exists(out) or os.path.exists(scratch("named.mkv")))

    def test_range_and_position(self):
        out = scratch("range.avi")
        result = run("--xvid", "--from", "1000", "--to", "3000", "-o", out, self.clip)
        self.assertEqual(0, result.returncode, result.stderr)
        self.assertEqual(50, video_chunks(out), "2 s at 25 pictures a second, to the picture")
        self.assertPlayable(out)
        merged = scratch("merged.avi")
        result = run("--merge", "-o", merged, self.clip, self.clip)
        self.assertEqual(0, result.returncode, result.stderr)
        # The position counts from the first recording: 8 s of two 4 s recordings.
        self.assertIn("converted at 8.0 s", result.stdout)
        self.assertEqual(200, video_chunks(merged))

    def test_frame_over_the_limit_fails_with_exit_1(self):
        huge = scratch("huge.mp4")
        ffmpeg("-f", "lavfi", "-i",
               "nullsrc=size=2560x1600:rate=25:duration=0.12,"
               "geq=random(1)*255:random(1)*255:random(1)*255",
               "-c:v", "libx264", "-qp", "0", "-bf", "0", "-pix_fmt", "yuv444p", "-profile:v",
               "high444", "-metadata", BEGIN, huge)
        result = run("-o", scratch("huge.avi"), huge)
        self.assertEqual(1, result.returncode)
        self.assertIn("larger than the 4 MiB frame limit", result.stderr)
        self.assertNotIn("converted", result.stdout)

    def test_file_size_limit_goes_on_in_numbered_parts(self):
        out = scratch("parts.avi")
        result = run("-o", out, self.clip, limit_bytes=60000)
        self.assertEqual(0, result.returncode, result.stderr)
        self.assertIn("file size limit reached", result.stdout)
        self.assertIn("going on in " + scratch("parts-2.avi"), result.stdout)
        parts = [out] + [scratch("parts-%d.avi" % n) for n in range(2, 10)
                         if os.path.exists(scratch("parts-%d.avi" % n))]
        self.assertGreaterEqual(len(parts), 2)
        pictures = 0
        for part in parts:
            self.assertLessEqual(os.path.getsize(part), 60000)
            self.assertPlayable(part)
            pictures += video_chunks(part)
        # Every picture of the 4 s recording; a part starts on the key frame at or before the
        # end of the previous one, so a few may be in two parts.
        self.assertGreaterEqual(pictures, 100)
        self.assertLessEqual(pictures, 100 + 25 * (len(parts) - 1))

    def test_killed_conversion_leaves_no_file_under_the_output_name(self):
        long_clip = scratch("long.mp4")
        ffmpeg("-f", "lavfi", "-i", "testsrc=size=1280x720:rate=25:duration=60", "-c:v", "libx264",
               "-preset", "ultrafast", "-g", "25", "-bf", "0", "-pix_fmt", "yuv420p", "-metadata",
               BEGIN, long_clip)
        out = scratch("killed.avi")
        process = subprocess.Popen([TRIMEL, "convert", "--xvid", "-o", out, long_clip],
                                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            deadline = time.monotonic() + 60
            while not any(n.startswith("killed.avi.part-") for n in os.listdir(SCRATCH)):
                self.assertLess(time.monotonic(), deadline)
                time.sleep(0.05)
            time.sleep(0.5)
            process.send_signal(signal.SIGKILL)
        finally:
            process.wait()
        self.assertFalse(os.path.exists(out))
        # Ctrl-C still keeps what was converted, under the output name.
        out = scratch("interrupted.avi")
        process = subprocess.Popen([TRIMEL, "convert", "--xvid", "-o", out, long_clip],
                                   stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        time.sleep(1.5)
        process.send_signal(signal.SIGINT)
        stdout, _ = process.communicate(timeout=60)
        self.assertEqual(130, process.returncode)
        self.assertIn("stopped at", stdout)
        self.assertGreater(video_chunks(out), 0)
        self.assertPlayable(out)
        # SIGTERM and SIGHUP drop the partial file: the output keeps what it held before.
        for sig in (signal.SIGTERM, signal.SIGHUP):
            with self.subTest(signal=sig.name):
                out = scratch("kept-%s.avi" % sig.name)
                with open(out, "wb") as f:
                    f.write(b"the old output")
                process = subprocess.Popen([TRIMEL, "convert", "--xvid", "-y", "-o", out, long_clip],
                                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
                try:
                    deadline = time.monotonic() + 60
                    prefix = os.path.basename(out) + ".part-"
                    while not any(n.startswith(prefix) for n in os.listdir(SCRATCH)):
                        self.assertLess(time.monotonic(), deadline)
                        time.sleep(0.05)
                    time.sleep(0.5)
                    process.send_signal(sig)
                    self.assertEqual(process.wait(60), -sig)
                finally:
                    if process.poll() is None:
                        process.kill()
                        process.wait()
                with open(out, "rb") as f:
                    self.assertEqual(f.read(), b"the old output")
                self.assertEqual([n for n in os.listdir(SCRATCH) if n.startswith(prefix)], [])


if __name__ == "__main__":
    unittest.main()
