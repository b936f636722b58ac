#!/usr/bin/env python3
"""What every trimel subcommand does with a user's files: an output that is an input, an
existing output without -y, an output folder that is missing or cannot be written and -o -,
each as one line and an exit code with the inputs byte for byte as they were; temporary files
gone after SIGINT and SIGTERM; and the library's log kept out of the program's folder."""
import hashlib
import os
import shutil
import signal
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "support"))
from make_input import ffmpeg  # noqa: E402  (tests/support: encoded test inputs)

TRIMEL = os.path.abspath(os.environ.get("TRIMEL_BIN", "trimel"))
SCRATCH = os.environ.get("TRIMEL_SCRATCH", "/tmp/trimel_output_test")
STREAMS = {"framelog", "gps", "info", "search"}  # -o - is standard output for these


def run(*args, env=None, **kwargs):
    environment = dict(os.environ, **(env or {}))
    environment.pop("TRIMEL_DEBUG", None)
    return subprocess.run([TRIMEL, *args], capture_output=True, text=True, timeout=300,
                          stdin=subprocess.DEVNULL, env=environment, **kwargs)


def scratch(*parts):
    return os.path.join(SCRATCH, *parts)


def digest(path):
    """The bytes of a file, or the names and bytes of a folder's files."""
    h = hashlib.sha256()
    if os.path.isdir(path):
        for folder, _, files in sorted(os.walk(path)):
            for name in sorted(files):
                h.update(os.path.join(folder, name).encode())
                with open(os.path.join(folder, name), "rb") as f:
                    h.update(f.read())
    else:
        with open(path, "rb") as f:
            h.update(f.read())
    return h.hexdigest()


def unwritable_folder():
    """A folder where no file can be made, also for root (whom modes do not stop)."""
    if os.geteuid() != 0:
        folder = scratch("locked")
        os.makedirs(folder, exist_ok=True)
        os.chmod(folder, 0o555)
        return folder
    try:
        os.close(os.open("/sys/trimel-probe", os.O_CREAT | os.O_WRONLY, 0o600))
        os.unlink("/sys/trimel-probe")
    except OSError:
        return "/sys"
    return None


class OutputRulesTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        shutil.rmtree(SCRATCH, ignore_errors=True)
        os.makedirs(SCRATCH)
        cls.cam = scratch("cam.mp4")
        ffmpeg("-f", "lavfi", "-i", "testsrc=size=160x120:rate=25:duration=2", "-c:v", "libx264",
               "-g", "25", "-bf", "0", "-pix_fmt", "yuv420p", cls.cam)
        with open(scratch("track.gpx"), "w") as f:
            f.write('<?xml version="1.0"?>\n<gpx version="1.1"><trk><trkseg>\n'
                    '<trkpt lat="48.1" lon="2.1"><time>2026-12-15T06:00:00Z</time></trkpt>\n'
                    '<trkpt lat="48.2" lon="2.2"><time>2026-12-15T06:00:01Z</time></trkpt>\n'
                    '</trkseg></trk></gpx>\n')
        cls.root = scratch("recorder")
        os.makedirs(os.path.join(cls.root, "20261215"))
        cls.grec = os.path.join(cls.root, "20261215", "060000.grec")
        made = run("mkrec", "-o", cls.grec, "--gps", scratch("track.gpx"), cls.cam)
        assert made.returncode == 0, made.stderr
        g, r, c = cls.grec, cls.root, cls.cam
        # command: (arguments with OUT for the output, the input an output may clash with)
        cls.commands = {
            "capture": (lambda out: ["capture", "--at", "0", "-o", out, g], g, ".jpg"),
            "convert": (lambda out: ["convert", "-o", out, g], g, ".avi"),
            "framelog": (lambda out: ["framelog", "-o", out, g], g, ".txt"),
            "gps": (lambda out: ["gps", "-o", out, g], g, ".gpx"),
            "info": (lambda out: ["info", "--json", "-o", out, g], g, ".json"),
            "mkrec": (lambda out: ["mkrec", "-o", out, "--begin", "2026-12-15T06:00:00Z", c], c, ".grec"),
            "search": (lambda out: ["search", r, "--day", "20261215", "-o", out], r, ".txt"),
        }

    def assertOneLine(self, done, code, said):
        self.assertEqual(done.returncode, code, done.stderr)
        lines = done.stderr.splitlines()
        self.assertEqual(len(lines), 1, done.stderr)
        self.assertIn(said, lines[0])
        self.assertEqual(done.stdout, "")

    def test_every_output_rule_of_every_subcommand(self):
        locked = unwritable_folder()
        before = {path: digest(path) for path in (self.grec, self.cam, self.root)}
        for command, (args, source, ext) in self.commands.items():
            out = scratch("out-" + command + ext)
            with self.subTest(command, case="the output is the input"):
                said = "Is a directory" if command == "search" else "the output is the input"
                self.assertOneLine(run(*args(source)), 2, said)
            with self.subTest(command, case="the output exists"):
                with open(out, "w") as f:
                    f.write("earlier\n")
                self.assertOneLine(run(*args(out)), 2, out + " exists (use -y to replace it)")
                with open(out) as f:
                    self.assertEqual(f.read(), "earlier\n")
                done = run(*args(out), "-y", "-q")
                self.assertEqual(done.returncode, 0, done.stderr)
                self.assertEqual(done.stdout, "")  # -q: no note either
                self.assertNotEqual(os.path.getsize(out), len("earlier\n"))
            with self.subTest(command, case="the output folder is missing"):
                missing = scratch("no-such-folder", "out" + ext)
                self.assertOneLine(run(*args(missing)), 1,
                                   "cannot write %s: No such file or directory" % missing)
                self.assertFalse(os.path.exists(scratch("no-such-folder")))
            if locked:
                with self.subTest(command, case="the output folder cannot be written"):
                    self.assertOneLine(run(*args(os.path.join(locked, "out" + ext))), 1,
                                       "cannot write %s/out%s: " % (locked, ext))
            with self.subTest(command, case="-o -"):
                done = run(*args("-"), cwd=SCRATCH)
                if command in STREAMS:
                    self.assertEqual(done.returncode, 0, done.stderr)
                    self.assertNotEqual(done.stdout, "")
                else:
                    self.assertOneLine(done, 2, "-o -")
                self.assertFalse(os.path.exists(scratch("-")))
        self.assertEqual({path: digest(path) for path in before}, before)
        self.assertEqual([n for n in os.listdir(SCRATCH) if ".part" in n], [])

    def test_an_output_reached_through_a_link_is_still_the_input(self):
        for kind, make in [("symbolic", os.symlink), ("hard", os.link)]:
            with self.subTest(kind):
                link = scratch(kind + "-link.gpx")
                make(self.grec, link)
                before = digest(self.grec)
                self.assertOneLine(run("gps", "-y", "--format", "gpx", "-o", link, self.grec), 2,
                                   "the output is the input")
                self.assertEqual(digest(self.grec), before)

    def test_an_interrupted_command_leaves_no_temporary_file(self):
        # The GPS track is a pipe nobody writes to: mkrec has made its temporary file and
        # waits for that input when the signal comes.
        for sig in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
            with self.subTest(signal=sig.name):
                folder = scratch("interrupted-" + sig.name)
                os.makedirs(folder)
                pipe = os.path.join(folder, "track.nmea")
                os.mkfifo(pipe)
                out = os.path.join(folder, "out.grec")
                proc = subprocess.Popen([TRIMEL, "mkrec", "-o", out, "--begin", "2026-12-15T06:00:00Z",
                                         "--gps", pipe, self.cam],
                                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
                deadline = time.monotonic() + 30
                while not [n for n in os.listdir(folder) if ".part" in n]:
                    self.assertIsNone(proc.poll(), "mkrec ended before it made its file")
                    self.assertLess(time.monotonic(), deadline)
                    time.sleep(0.01)
                proc.send_signal(sig)
                self.assertEqual(proc.wait(30), -sig)
                self.assertEqual(sorted(os.listdir(folder)), ["track.nmea"])

    def test_the_log_goes_to_the_state_folder_or_where_trimel_log_dir_says(self):
        beside = os.path.join(os.path.dirname(os.path.realpath(TRIMEL)), "Log")
        listed = sorted(os.listdir(beside)) if os.path.isdir(beside) else None
        home = scratch("home")
        search = ["search", self.root, "--day", "20261215"]  # the search writes log lines
        env = {"HOME": home, "XDG_STATE_HOME": "", "TRIMEL_LOG_DIR": ""}
        self.assertEqual(run(*search, env=env).returncode, 0)
        self.assertTrue(os.listdir(os.path.join(home, ".local", "state", "trimel")))
        env["XDG_STATE_HOME"] = scratch("state")
        self.assertEqual(run(*search, env=env).returncode, 0)
        self.assertTrue(os.listdir(scratch("state", "trimel")))
        env["TRIMEL_LOG_DIR"] = scratch("chosen-log")
        self.assertEqual(run(*search, env=env).returncode, 0)
        self.assertTrue(os.listdir(scratch("chosen-log")))
        # A log that cannot be written fails nothing.
        env["TRIMEL_LOG_DIR"] = os.path.join(self.cam, "log")
        done = run(*search, env=env)
        self.assertEqual((done.returncode, done.stderr), (0, ""))
        self.assertEqual(sorted(os.listdir(beside)) if os.path.isdir(beside) else None, listed)


if __name__ == "__main__":
    unittest.main(verbosity=2)
