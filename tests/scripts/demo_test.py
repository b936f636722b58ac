#!/usr/bin/env python3
"""scripts/demo.sh on an existing build: it runs to the end without a display, writes every
output into the one folder it names, and its outputs read back with ffprobe, gpsbabel and an
image decoder (ffmpeg's JPEG decoder)."""
import csv
import io
import json
import os
import shutil
import subprocess
import unittest

SOURCE = os.environ["TRIMEL_SOURCE_DIR"]
BUILD = os.environ["TRIMEL_BUILD_DIR"]
SCRATCH = os.environ.get("TRIMEL_SCRATCH", "/tmp/trimel_demo_test")
DEMO = os.path.join(SOURCE, "scripts", "demo.sh")


def demo(*args, cwd, build=BUILD, env_extra=None):
    env = dict(os.environ)
    env.pop("DISPLAY", None)  # the run without a display: no play window
    env.pop("TRIMEL_BUILD_DIR", None)
    env.update(env_extra or {})
    return subprocess.run([DEMO, "--build-dir", build, *args], cwd=cwd, env=env,
                          capture_output=True, text=True, timeout=600, stdin=subprocess.DEVNULL)


def write_script(path, text):
    with open(path, "w") as f:
        f.write(text)
    os.chmod(path, 0o755)


class DemoTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        shutil.rmtree(SCRATCH, ignore_errors=True)
        os.makedirs(SCRATCH)
        cls.run_result = demo(cwd=SCRATCH)
        cls.written = sorted(os.listdir(SCRATCH))
        cls.out = os.path.join(SCRATCH, "demo-output")

    def test_runs_to_the_end_and_names_every_output(self):
        done = self.run_result
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
        self.assertEqual(self.written, ["demo-output"])  # nothing written elsewhere
        for name in ["demo.grec", "info.txt", "info.json", "four-cameras.avi", "track.gpx",
                     "capture-5s.jpg"]:
            path = os.path.join(self.out, name)
            self.assertTrue(os.path.getsize(path) > 0, name)
            self.assertIn(path, done.stdout)
        self.assertIn("not played: no display", done.stdout)
        self.assertIn("cameras       4:", done.stdout)  # trimel info printed
        self.assertIn("trimel serve %s\n" % self.out, done.stdout)  # the line to try

    def test_information_names_four_cameras_sound_and_the_first_fix(self):
        with open(os.path.join(self.out, "info.json")) as f:
            [info] = json.load(f)
        self.assertEqual(len(info["cameras"]), 4)
        self.assertEqual(info["audio"]["codec"], "g711-alaw")
        self.assertAlmostEqual(info["first_gps"]["latitude"], 48.8566, places=6)
        self.assertEqual(info["recorder"]["device"], "demo recorder")

    def test_avi_has_the_four_cameras_side_by_side_with_sound(self):
        probe = subprocess.run(["ffprobe", "-v", "error", "-show_streams", "-show_format",
                                "-of", "json", os.path.join(self.out, "four-cameras.avi")],
                               capture_output=True, text=True, check=True)
        doc = json.loads(probe.stdout)
        video = next(s for s in doc["streams"] if s["codec_type"] == "video")
        audio = next(s for s in doc["streams"] if s["codec_type"] == "audio")
        self.assertEqual((video["codec_name"], video["width"], video["height"]),
                         ("mpeg4", 640, 480))
        self.assertEqual((audio["codec_name"], audio["sample_rate"]), ("pcm_s16le", "8000"))
        self.assertAlmostEqual(float(doc["format"]["duration"]), 10.0, delta=0.1)

    def test_gpx_track_reads_back_with_gpsbabel(self):
        babel = subprocess.run(["gpsbabel", "-t", "-i", "gpx", "-f",
                                os.path.join(self.out, "track.gpx"), "-o", "unicsv", "-F", "-"],
                               capture_output=True, text=True, check=True)
        rows = [{k.strip(): v.strip() for k, v in r.items()}
                for r in csv.DictReader(io.StringIO(babel.stdout))]
        self.assertEqual(len(rows), 10)
        for s, row in enumerate(rows):
            self.assertAlmostEqual(float(row["Latitude"]), 48.8566 + s * 0.00008, places=6)
            self.assertAlmostEqual(float(row["Longitude"]), 2.3522 + s * 0.00012, places=6)
            self.assertEqual(row["Time"], "06:00:%02d" % s)

    def test_capture_decodes_as_a_picture_of_one_camera(self):
        decoded = subprocess.run(["ffmpeg", "-nostdin", "-v", "error", "-i",
                                  os.path.join(self.out, "capture-5s.jpg"), "-f", "rawvideo",
                                  "-pix_fmt", "gray", "-"], capture_output=True, check=True).stdout
        self.assertEqual(len(decoded), 320 * 240)
        self.assertGreater(len(set(decoded)), 16)  # a picture, not a flat area

    def test_plays_for_the_given_time_when_a_display_is_there(self):
        # A stand-in display check and a stand-in play subcommand (the rest is the real
        # command): what the demo asks of the window, and how it takes a window that fails.
        fake = os.path.join(SCRATCH, "fake")
        os.makedirs(os.path.join(fake, "bin"), exist_ok=True)
        os.makedirs(os.path.join(fake, "path"), exist_ok=True)
        write_script(os.path.join(fake, "path", "xdpyinfo"), "#!/bin/sh\nexit 0\n")
        calls = os.path.join(fake, "play-calls")
        write_script(os.path.join(fake, "bin", "trimel"), """#!/bin/sh
if [ "$1" = play ]; then
  [ "$2" = --help ] && { echo "  --for SECONDS  quit after that many seconds"; exit 0; }
  echo "$@" >> %s
  exit "${PLAY_EXIT:-0}"
fi
exec %s/bin/trimel "$@"
""" % (calls, BUILD))
        env = {"DISPLAY": ":fake", "PATH": os.path.join(fake, "path") + ":" + os.environ["PATH"]}
        out = os.path.join(SCRATCH, "played")
        done = demo("--play-seconds", "2", out, cwd=SCRATCH, build=fake, env_extra=env)
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
        with open(calls) as f:
            self.assertEqual(f.read().split(), ["play", "--for", "2",
                                                os.path.join(out, "demo.grec")])
        self.assertIn("played for 2 s on :fake", done.stdout)

        env["PLAY_EXIT"] = "3"
        failed = demo("--play-seconds", "2", out, cwd=SCRATCH, build=fake, env_extra=env)
        self.assertEqual(failed.returncode, 1)
        self.assertIn("FAILED (trimel play exited with 3)", failed.stdout)
        self.assertIn(os.path.join(out, "track.gpx"), failed.stdout)  # the summary still comes

    def test_bad_option_is_one_line(self):
        done = demo("--frobnicate", cwd=SCRATCH)
        self.assertEqual(done.returncode, 1)
        self.assertEqual(len(done.stderr.splitlines()), 1, done.stderr)


if __name__ == "__main__":
    unittest.main(verbosity=2)
