#!/usr/bin/env python3
"""The trimel command as a user and a script run it: `info --json` against ffprobe, `search`
over a recorder folder made with `trimel mkrec`, every subcommand's help and its answer to
bad arguments, and standard error staying quiet unless TRIMEL_DEBUG asks for debug lines."""
import json
import os
import re
import shutil
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "support"))
from make_input import ffmpeg  # noqa: E402  (tests/support: encoded test inputs)

TRIMEL = os.environ.get("TRIMEL_BIN", "trimel")
SCRATCH = os.environ.get("TRIMEL_SCRATCH", "/tmp/trimel_cli_test")
COMMANDS = ["capture", "convert", "framelog", "gps", "info", "mkrec", "search"]
DOCS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "docs", "cli.md")
SHARED = ["-q", "--quiet", "-v", "--verbose", "-h", "--help"]  # in docs/cli.md's shared rules


def run(*args, env=None):
    environment = dict(os.environ)
    environment.pop("TRIMEL_DEBUG", None)
    environment.update(env or {})
    return subprocess.run([TRIMEL, *args], capture_output=True, text=True, timeout=300,
                          stdin=subprocess.DEVNULL, env=environment)


def scratch(*parts):
    return os.path.join(SCRATCH, *parts)


class CliTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        shutil.rmtree(SCRATCH, ignore_errors=True)
        os.makedirs(SCRATCH)
        # An MP4 recording as the mp4 plugin reads it: H.264 at 25 fps, AAC sound, a begin time.
        cls.mp4 = scratch("clip.mp4")
        ffmpeg("-f", "lavfi", "-i", "testsrc2=size=352x288:rate=25:duration=3",
               "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=16000:duration=3",
               "-c:v", "libx264", "-preset", "veryfast", "-g", "25", "-bf", "0",
               "-pix_fmt", "yuv420p", "-c:a", "aac", "-ac", "1",
               "-metadata", "creation_time=2026-12-15T06:00:00Z", cls.mp4)
        cls.cams = []
        for n, size in enumerate(["160x120", "176x144"]):
            cam = scratch("cam%d.mkv" % n)
            ffmpeg("-f", "lavfi", "-i", "testsrc=size=%s:rate=25:duration=2" % size,
                   "-c:v", "libx264", "-preset", "veryfast", "-g", "25", "-bf", "0",
                   "-pix_fmt", "yuv420p", cam)
            cls.cams.append(cam)
        # A recorder folder: two recordings on the 15th (one camera at 06:00, two at 07:00),
        # one on the 16th, and a file the plugin cannot read.
        cls.root = scratch("recorder")
        cls.recordings = {
            "0600": cls.mkrec("20261215", "060000", "2026-12-15T06:00:00Z", cls.cams[:1]),
            "0700": cls.mkrec("20261215", "070000", "2026-12-15T07:00:00Z", cls.cams),
            "0800": cls.mkrec("20261216", "080000", "2026-12-16T08:00:00Z", cls.cams[:1]),
        }
        with open(os.path.join(cls.root, "20261215", "broken.grec"), "wb") as f:
            f.write(b"not a recording" * 10)
        cls.junk = scratch("junk.grec")
        with open(cls.junk, "wb") as f:
            f.write(os.urandom(4096))

    @classmethod
    def mkrec(cls, day, name, begin, cams):
        os.makedirs(os.path.join(cls.root, day), exist_ok=True)
        path = os.path.join(cls.root, day, name + ".grec")
        made = run("mkrec", "-o", path, "--begin", begin, *cams)
        assert made.returncode == 0, made.stderr
        return path

    def ffprobe(self, path):
        probe = subprocess.run(["ffprobe", "-v", "error", "-show_streams", "-show_format",
                                "-of", "json", path], capture_output=True, text=True, check=True)
        return json.loads(probe.stdout)

    def test_info_json_matches_ffprobe(self):
        done = run("info", "--json", self.mp4)
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertEqual(done.stderr, "")
        [info] = json.loads(done.stdout)
        probe = self.ffprobe(self.mp4)
        video = next(s for s in probe["streams"] if s["codec_type"] == "video")
        audio = next(s for s in probe["streams"] if s["codec_type"] == "audio")
        num, den = (int(x) for x in video["r_frame_rate"].split("/"))
        self.assertEqual(info["frame_rate"], round(num / den))
        frame_ms = 1000.0 / info["frame_rate"]
        self.assertLessEqual(abs(info["duration_ms"] - float(video["duration"]) * 1000), frame_ms)
        self.assertEqual(info["end_us"] - info["begin_us"], info["duration_ms"] * 1000)
        self.assertEqual((info["width"], info["height"]), (video["width"], video["height"]))
        self.assertEqual(info["video_codec"], video["codec_name"])
        self.assertEqual(info["audio"]["codec"], audio["codec_name"])
        self.assertEqual(info["audio"]["sample_rate"], int(audio["sample_rate"]))
        self.assertEqual(info["audio"]["channels"], audio["channels"])
        self.assertEqual(info["begin"], "2026-12-15T06:00:00.000Z")
        self.assertEqual(info["plugin"], "libfolix_mp4.so")
        self.assertIsNone(info["first_gps"])  # no GPS in this file: none, not a made-up one

    def test_info_json_keeps_one_type_per_key_as_docs_cli_md_lists_them(self):
        raw = ffmpeg("-i", self.cams[0], "-c:v", "copy", "-f", "h264", scratch("raw.h264"))
        files = [self.mp4, self.recordings["0700"], raw, self.cams[1]]  # mp4, kwn, pemu; no sound
        done = run("info", "--json", *files)
        self.assertEqual(done.returncode, 0, done.stderr)
        objects = json.loads(done.stdout)
        self.assertEqual([o["plugin"] for o in objects],
                         ["libfolix_mp4.so", "libfolix_kwn.so", "libfolix_pemu.so", "libfolix_mp4.so"])
        keys = list(objects[0])
        with open(DOCS) as f:
            docs = f.read()
        for key in keys:
            types = {type(o[key]).__name__ for o in objects if o[key] is not None}
            self.assertLessEqual(len(types), 1, (key, [o[key] for o in objects]))
            self.assertTrue('"%s":' % key in docs or "`%s`" % key in docs, key)
        for o in objects:
            self.assertEqual(list(o), keys, o["file"])
            self.assertEqual(o["has_audio"], o["audio"] is not None, o["file"])
        self.assertEqual([o["has_audio"] for o in objects], [True, False, False, False])

    def library_tree_with_settings(self, settings):
        """A copy of the command and its library folder whose libtrimel.ini holds settings."""
        tree = scratch("tree")
        shutil.rmtree(tree, ignore_errors=True)
        real = os.path.realpath(TRIMEL)
        lib = os.path.join(os.path.dirname(os.path.dirname(real)), "lib")
        shutil.copytree(lib, os.path.join(tree, "lib"), symlinks=True,
                        ignore=shutil.ignore_patterns("libtrimel.ini"))
        os.makedirs(os.path.join(tree, "bin"))
        shutil.copy2(real, os.path.join(tree, "bin", "trimel"))
        with open(os.path.join(tree, "lib", "libtrimel.ini"), "w") as f:
            f.write(settings)
        return os.path.join(tree, "bin", "trimel")

    def test_utc_offset_corrects_a_creation_time_in_local_time(self):
        # The clip's creation time 06:00 taken as a camera clock at UTC+02:00 is 04:00 UTC.
        for offset, begin in (("+02:00", "04:00:00"), ("-05", "11:00:00"), ("+00:30", "05:30:00")):
            with self.subTest(offset=offset):
                done = run("info", "--json", "--utc-offset", offset, self.mp4)
                self.assertEqual(done.returncode, 0, done.stderr)
                self.assertEqual(json.loads(done.stdout)[0]["begin"], "2026-12-15T%s.000Z" % begin)
        # framelog hands the plugin the same record: every timestamp two hours earlier.
        plain = run("framelog", self.mp4).stdout.splitlines()
        shifted = run("framelog", "--utc-offset", "+02", self.mp4).stdout.splitlines()
        self.assertEqual(len(plain), len(shifted))
        stamps = [(int(a.split(",")[1]), int(b.split(",")[1])) for a, b in zip(plain, shifted)
                  if len(a.split(",")) == 4 and a.split(",")[0].strip() in "0123"]
        self.assertGreater(len(stamps), 50)
        self.assertTrue(all(a - b == 7200 * 10**6 for a, b in stamps), stamps[:3])
        # A recording of our own format keeps its UTC begin.
        grec = json.loads(run("info", "--json", "--utc-offset", "+02:00",
                              self.recordings["0600"]).stdout)[0]
        self.assertEqual(grec["begin"], "2026-12-15T06:00:00.000Z")

    def test_utc_offset_of_a_plugin_in_the_library_settings_file(self):
        trimel = self.library_tree_with_settings("[libfolix_mp4.so]\nUTC_OFFSET=+01:00\n")
        for extra, begin in (([], "05:00:00"), (["--utc-offset", "-01:00"], "07:00:00")):
            with self.subTest(extra=extra):
                done = subprocess.run([trimel, "info", "--json", *extra, self.mp4],
                                      capture_output=True, text=True, timeout=300)
                self.assertEqual(done.returncode, 0, done.stderr)
                self.assertEqual(json.loads(done.stdout)[0]["begin"], "2026-12-15T%s.000Z" % begin)

    def test_info_of_several_files_keeps_their_order_and_reports_each_failure(self):
        two = self.recordings["0700"]
        done = run("info", "--json", two, self.junk, scratch("missing.grec"))
        self.assertEqual(done.returncode, 1)
        self.assertEqual(len(done.stderr.splitlines()), 2, done.stderr)
        first, junk, missing = json.loads(done.stdout)
        self.assertEqual(first["plugin"], "libfolix_kwn.so")
        self.assertEqual([(c["channel"], c["width"], c["height"]) for c in first["cameras"]],
                         [(0, 160, 120), (1, 176, 144)])
        self.assertEqual(first["recorder"]["device"], "trimel recorder")
        self.assertFalse(first["watermarked"])
        self.assertEqual(len(first["io_names"]), 16)
        self.assertFalse(first["has_audio"])
        self.assertIsNone(first["audio"])
        self.assertIn("error", junk)
        self.assertIn("No such file", missing["error"])
        # The text form shows the same facts.
        text = run("info", two)
        self.assertEqual(text.returncode, 0, text.stderr)
        self.assertIn("cameras       2: 0 160x120, 1 176x144", text.stdout)

    def search(self, *args):
        done = run("search", self.root, "--json", *args)
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertEqual(done.stderr, "")
        return json.loads(done.stdout)

    def paths(self, found):
        return [os.path.basename(r["path"]) for r in found["recordings"]]

    def test_search_by_day_range_month_and_camera(self):
        day = self.search("--day", "20261215")
        self.assertEqual(day["plugin"], "libfolix_kwn.so")
        self.assertEqual(self.paths(day), ["060000.grec", "070000.grec"])
        self.assertEqual(day["recordings"][1]["cameras"], [0, 1])
        self.assertEqual(day["recordings"][0]["begin"], "2026-12-15T06:00:00.000Z")
        self.assertEqual(day["recordings"][0]["size"],
                         os.path.getsize(self.recordings["0600"]))
        # A range across midnight, given in both time forms; TO is not included.
        self.assertEqual(self.paths(self.search("--files", "202612150630", "2026-12-16T08:00:00Z")),
                         ["070000.grec"])
        self.assertEqual(self.paths(self.search("--files", "20261215070001", "20261217")),
                         ["070000.grec", "080000.grec"])
        self.assertEqual(self.paths(self.search("--day", "20261215", "--camera", "1")),
                         ["070000.grec"])
        self.assertEqual(self.search("--month", "202612")["days"], [15, 16])
        self.assertEqual(self.search("--month", "202611")["days"], [])
        self.assertEqual(self.paths(self.search("--day", "20261214")), [])
        # The text form: one line per recording, ending with its path.
        text = run("search", self.root, "--day", "20261216")
        self.assertEqual(text.returncode, 0, text.stderr)
        [line] = text.stdout.splitlines()
        self.assertTrue(line.startswith("2026-12-16T08:00:00.000Z"), line)
        self.assertTrue(line.endswith(self.recordings["0800"]), line)

    def test_help_of_every_command(self):
        for command in COMMANDS:
            with self.subTest(command):
                done = run(command, "--help")
                self.assertEqual(done.returncode, 0)
                self.assertTrue(done.stdout.startswith("usage: trimel " + command), done.stdout)
                self.assertEqual(done.stderr, "")

    def test_docs_show_each_commands_usage_and_options_as_its_help_does(self):
        with open(DOCS) as f:
            docs = f.read()
        rules = docs.split("## `trimel ")[0]
        for command in COMMANDS + ["play"]:
            with self.subTest(command):
                helped = run(command, "--help").stdout
                usage = helped.split("\n\n")[0]
                section = docs.split("## `trimel %s`" % command)[1].split("\n## ")[0]
                synopsis = section.split("```")[1]
                self.assertEqual(" ".join(synopsis.split()), " ".join(usage[len("usage: "):].split()))
                listed = helped.split("\noptions:\n")[1].split("\n\n")[0]
                names = re.findall(r"^  (-[\w-]+)(?:, (--[\w-]+))?", listed, re.M)
                self.assertTrue(names)
                for first, alias in names:
                    place = rules if first in SHARED else section
                    self.assertRegex(place, r"`[^`]*%s\b" % re.escape(first), first)

    def framelog_video_times(self, path):
        log = run("framelog", path)
        self.assertEqual(log.returncode, 0, log.stderr)
        times = []
        for line in log.stdout.splitlines():
            fields = [f.strip() for f in line.split(",")]
            if len(fields) == 4 and fields[0] in ("0", "1"):
                times.append(int(fields[1]))
        return [t - times[0] for t in times]

    def test_mkrec_times_from_b_frame_cameras_and_raw_streams(self):
        begin = "2026-12-15T06:00:00Z"
        for ext in ("mkv", "mp4"):
            with self.subTest(ext):
                cam = scratch("bframes." + ext)
                ffmpeg("-f", "lavfi", "-i", "testsrc=size=160x120:rate=25:duration=2",
                       "-c:v", "libx264", "-g", "25", "-bf", "2", "-pix_fmt", "yuv420p", cam)
                out = scratch("bframes_%s.grec" % ext)
                made = run("mkrec", "-y", "-o", out, "--begin", begin, cam)
                self.assertEqual(made.returncode, 0, made.stderr)
                self.assertEqual(self.framelog_video_times(out), [i * 40000 for i in range(50)])
        # A raw stream with an NMEA log: timed at its own rate, or at --fps.
        raw = scratch("camera.h264")
        ffmpeg("-f", "lavfi", "-i", "testsrc=size=160x120:rate=25:duration=2",
               "-c:v", "libx264", "-g", "25", "-bf", "2", "-pix_fmt", "yuv420p", "-f", "h264", raw)
        nmea = scratch("camera.nmea")
        with open(nmea, "w", newline="") as f:
            for s in range(3):
                body = "GPRMC,06000%d.00,A,4807.0380,N,01131.0000,E,10.0,90.0,151226,,,A" % s
                checksum = 0
                for c in body:
                    checksum ^= ord(c)
                f.write("$%s*%02X\r\n" % (body, checksum))
        for fps, step in ((None, 40000), ("30", 33333)):
            with self.subTest(fps=fps):
                out = scratch("raw_%s.grec" % fps)
                args = ["mkrec", "-y", "-o", out, "--begin", begin, "--gps", nmea]
                made = run(*args, *(["--fps", fps] if fps else []), raw)
                self.assertEqual(made.returncode, 0, made.stderr)
                times = self.framelog_video_times(out)
                self.assertEqual(len(times), 50)
                self.assertTrue(all(abs(t - i * step) <= 1 for i, t in enumerate(times)), times)
                info = json.loads(run("info", "--json", out).stdout)[0]
                self.assertEqual(info["frame_rate"], int(fps or 25))
                # The fixes within the recording's span reach its info frames.
                track = run("gps", out, "--format", "nmea").stdout.splitlines()
                self.assertGreaterEqual(len(track), 2)
                self.assertTrue(all(",4807.038" in line for line in track), track)

    def test_bad_arguments_give_one_line_and_a_failure_code(self):
        missing = scratch("missing.grec")
        grec = self.recordings["0600"]
        out = scratch("bad-out")
        cases = [
            # missing file
            ("capture", "--at", "0", missing),
            ("convert", "-o", out + ".avi", missing),
            ("framelog", missing),
            ("gps", missing),
            ("info", missing),
            ("mkrec", "-o", out + ".grec", missing),
            ("search", missing, "--day", "20261215"),
            # unknown option
            *[(c, "--frobnicate", grec) for c in COMMANDS],
            # unreadable recording (or folder)
            ("capture", "--at", "0", self.junk),
            ("convert", "-o", out + ".avi", self.junk),
            ("framelog", self.junk),
            ("gps", self.junk),
            ("info", self.junk),
            ("mkrec", "-o", out + ".grec", self.junk),
            ("search", SCRATCH, "--day", "20261215"),
            ("search", grec, "--day", "20261215"),
            # bad numbers and values
            ("capture", "--at", "soon", grec),
            ("capture", "--at", "-5", grec),
            ("capture", "--at", "99999999", grec),
            ("capture", "--at", "0", "-o", out + ".png", grec),
            ("capture", "--at", "0", "--channel", "12", grec),
            ("convert", "-o", out + ".avi", "--from", "x", grec),
            ("convert", "-o", out + ".avi", "--cameras", "0,,1", grec),
            ("framelog", "--channel", "ten", grec),
            ("gps", "--channel", "-1", grec),
            ("gps", "--format", "kml", grec),
            *[("info", "--utc-offset", bad, grec) for bad in ("+15:00", "0200", "+02:5", "+2:60", "")],
            ("mkrec", "-o", out + ".grec", "--begin", "yesterday", self.cams[0]),
            ("search", self.root, "--day", "20261332"),
            ("search", self.root, "--files", "20261215"),
            ("search", self.root, "--files", "20261216", "20261215"),
            ("search", self.root, "--month", "2026"),
            ("search", self.root, "--camera", "10", "--day", "20261215"),
            # missing operands and values
            ("capture", grec),
            ("info",),
            ("gps", grec, "-o"),
            ("search", self.root),
        ]
        for args in cases:
            with self.subTest(args=args):
                done = run(*args)
                # A negative code is a signal (a crash); 0 would hide the mistake.
                self.assertGreater(done.returncode, 0)
                lines = done.stderr.splitlines()
                self.assertEqual(len(lines), 1, done.stderr)
                self.assertTrue(lines[0].startswith("trimel " + args[0] + ": "), lines[0])
                self.assertEqual(done.stdout, "")
        self.assertFalse(os.path.exists(out + ".avi"))
        self.assertFalse(os.path.exists(out + ".grec"))

    def test_a_fifo_a_device_or_a_folder_given_as_input_fails_at_once(self):
        # Reading a FIFO with no writer would wait for ever and /dev/zero never ends: each
        # command must refuse them by their kind. The timeout only bounds a hang.
        fifo = scratch("recording.fifo")
        if not os.path.exists(fifo):
            os.mkfifo(fifo)
        out = scratch("special-out")
        for path, kind in [(fifo, "FIFO"), ("/dev/zero", "device"), (SCRATCH, "folder")]:
            for args in [("capture", "--at", "0", path), ("convert", "-o", out + ".avi", path),
                         ("framelog", path), ("gps", path), ("info", path),
                         ("mkrec", "-o", out + ".grec", "--begin", "2026-12-15T06:00:00Z", path)]:
                with self.subTest(args=args):
                    done = subprocess.run([TRIMEL, *args], capture_output=True, text=True,
                                          timeout=30, stdin=subprocess.DEVNULL)
                    self.assertEqual(done.returncode, 1, done.stderr)
                    self.assertEqual(done.stderr, "trimel %s: %s: is a %s, not a %s\n" % (
                        args[0], path, kind, "camera file" if args[0] == "mkrec" else "recording"))
        self.assertFalse(os.path.exists(out + ".avi"))
        self.assertFalse(os.path.exists(out + ".grec"))

    def test_top_level_mistakes_give_one_line_and_a_failure_code(self):
        for args in [(), ("frobnicate",), ("--frobnicate",)]:
            with self.subTest(args=args):
                done = run(*args)
                self.assertEqual(done.returncode, 2)
                lines = done.stderr.splitlines()
                self.assertEqual(len(lines), 1, done.stderr)
                self.assertTrue(lines[0].startswith("trimel: "), lines[0])
                self.assertEqual(done.stdout, "")

    def test_debug_lines_only_with_trimel_debug(self):
        grec = self.recordings["0700"]
        runs = [
            ("info", grec),
            ("capture", "--at", "500", "-o", scratch("quiet.jpg"), grec),
            ("search", self.root, "--day", "20261215"),
            ("gps", "--format", "records", grec),
            ("framelog", grec),
            ("convert", "--xvid", "-o", scratch("quiet.avi"), self.recordings["0600"],
             self.recordings["0800"]),
            ("mkrec", "-o", scratch("quiet.grec"), self.cams[0]),
        ]
        for args in runs:
            with self.subTest(args=args):
                done = run(*args)
                self.assertEqual(done.returncode, 0, done.stderr)
                self.assertEqual(done.stderr, "")
        debug = run("info", grec, env={"TRIMEL_DEBUG": "1"})
        self.assertEqual(debug.returncode, 0)
        self.assertIn("CMulPlay::PlayFirstFrame", debug.stderr)
        verbose = run("info", "-v", grec)
        self.assertEqual(verbose.returncode, 0)
        self.assertIn("CMulPlay::PlayFirstFrame", verbose.stderr)

    def test_a_plugin_is_named_by_its_short_or_its_file_name(self):
        grec = self.recordings["0600"]
        for command in (("framelog", grec), ("info", "--json", grec), ("gps", "--format", "records", grec),
                        ("search", self.root, "--day", "20261215", "--json")):
            with self.subTest(command[0]):
                short = run(*command, "--plugin", "kwn")
                full = run(*command, "--plugin", "libfolix_kwn.so")
                self.assertEqual(short.returncode, 0, short.stderr)
                self.assertEqual(short.stdout, full.stdout)
        wrong = run("info", "--plugin", "mp4", grec)
        self.assertEqual(wrong.returncode, 1)
        self.assertIn("not a recording libfolix_mp4.so reads", wrong.stderr)


if __name__ == "__main__":
    unittest.main(verbosity=2)
