#!/usr/bin/env python3
"""trimel play end to end under an X server: a two-camera .grec whose every frame is a flat
grey whose level tells the frame number (16 + 8 * (n mod 25), a key frame every 25), driven by
xdotool key presses and read back from the screen. Checks that pause stops the pictures, that
one step shows exactly the next frame in every channel, key-frame steps, captures, the GPS
line, resizes, q and the window manager's close; and the one-line failures."""
import ctypes
import os
import re
import shutil
import signal
import subprocess
import sys
import threading
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "support"))
from make_input import ffmpeg  # noqa: E402  (tests/support: encoded test inputs)

try:
    from Xlib import X, display as xdisplay, protocol
except ImportError:  # the window tests need python3-xlib; the failure tests run without
    xdisplay = None

TRIMEL = os.environ.get("TRIMEL_BIN", "trimel")
SCRATCH = os.environ.get("TRIMEL_SCRATCH", "/tmp/trimel_play_test")
SIZES = [(160, 120), (176, 144)]  # camera 0, camera 1
GOP = 25
TIMEOUT = 60  # seconds any awaited condition may take on a loaded machine
HAVE_DISPLAY = bool(os.environ.get("DISPLAY")) and xdisplay is not None


def adopt_orphans():
    """Makes this test the reaper of its children's orphans (prctl PR_SET_CHILD_SUBREAPER), so a
    process that trimel play leaves behind shows up as a child of the test."""
    libc = ctypes.CDLL(None, use_errno=True)
    if libc.prctl(36, 1, 0, 0, 0) != 0:
        raise OSError(ctypes.get_errno(), "prctl(PR_SET_CHILD_SUBREAPER)")


def children():
    """The processes whose parent is this test, as {pid: command line}."""
    found = {}
    me = str(os.getpid())
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % entry) as f:
                stat = f.read()
            with open("/proc/%s/cmdline" % entry, "rb") as f:
                cmdline = f.read().replace(b"\0", b" ").decode(errors="replace").strip()
        except OSError:
            continue
        if stat[stat.rindex(")") + 2:].split()[1] == me:  # the field after the state
            found[int(entry)] = cmdline
    return found


def finish_process(proc, timeout=TIMEOUT):
    """Waits for the process itself, not for the end of its pipes (a process it left behind
    could hold them open for ever), then fails if anything it started is still alive.
    Returns (exit status, standard output, standard error)."""
    texts = {}

    def read(name, pipe):
        texts[name] = pipe.read() if pipe is not None else ""

    readers = [threading.Thread(target=read, args=(n, p), daemon=True)
               for n, p in (("out", proc.stdout), ("err", proc.stderr))]
    for r in readers:
        r.start()
    try:
        proc.wait(timeout=timeout)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait()
        raise AssertionError("trimel %s did not end within %d s" % (proc.args[1], timeout))
    # What the process wrote is in its pipes already; a short grace covers a slow reader.
    for r in readers:
        r.join(timeout=2)
    for r, pipe in zip(readers, (proc.stdout, proc.stderr)):
        if pipe is not None and not r.is_alive():
            pipe.close()
    # An orphan can take a moment to be handed to this test after its parent ended.
    time.sleep(0.2)
    left = {pid: cmd for pid, cmd in children().items() if pid != proc.pid}
    for pid in left:
        try:
            os.kill(pid, signal.SIGKILL)
            os.waitpid(pid, 0)
        except OSError:
            pass
    if left:
        raise AssertionError("trimel %s left processes behind: %s" % (proc.args[1], left))
    if any(r.is_alive() for r in readers):
        raise AssertionError("trimel %s ended with its output still held open" % proc.args[1])
    return proc.returncode, texts["out"], texts["err"]


def wait_for(condition, what, timeout=TIMEOUT, interval=0.2):
    end = time.monotonic() + timeout
    while True:
        value = condition()
        if value:
            return value
        if time.monotonic() > end:
            raise AssertionError("timed out waiting for " + what)
        time.sleep(interval)


def frame_index(grey):
    """The frame number (mod GOP) of a grey level as the screen or a capture shows it: the grey
    source levels come back unchanged through the encoder's and the display's range changes."""
    return round((grey - 16) / 8) % GOP


class Player:
    """One `trimel play` process, its window and its channel windows as the X server has them."""

    def __init__(self, args, cwd):
        env = dict(os.environ, SDL_AUDIODRIVER="dummy")
        env.pop("TRIMEL_DEBUG", None)
        self.proc = subprocess.Popen([TRIMEL, "play", *args], cwd=cwd, env=env,
                                     stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        self.x = xdisplay.Display()
        self.root = self.x.screen().root
        pid_atom = self.x.intern_atom("_NET_WM_PID")
        self.window = wait_for(lambda: self._find(pid_atom), "the play window")

    def _find(self, pid_atom):
        if self.proc.poll() is not None:
            raise AssertionError("trimel play ended early: " + self.proc.stderr.read())
        for w in self.root.query_tree().children:
            prop = w.get_full_property(pid_atom, X.AnyPropertyType)
            if prop is not None and prop.value[0] == self.proc.pid:
                return w
        return None

    def cells(self):
        """Each channel window as (x, y, width, height) within the play window."""
        out = []
        for c in self.window.query_tree().children:
            g = c.get_geometry()
            out.append((g.x, g.y, g.width, g.height))
        return out

    def key(self, name, quits=False):
        """Presses a key in the window. A key that quits may close the window between its press
        and its release, which then finds no window: only the exit status tells (finish)."""
        subprocess.run(["xdotool", "key", "--window", str(self.window.id), name],
                       check=not quits, stderr=subprocess.DEVNULL)

    def shot(self):
        """The play window's pixels as the screen shows them: (width, height, BGRX bytes)."""
        g = self.window.get_geometry()
        at = self.window.translate_coords(self.root, 0, 0)
        image = self.root.get_image(-at.x, -at.y, g.width, g.height, X.ZPixmap, 0xFFFFFFFF)
        return g.width, g.height, bytes(image.data)

    def greys(self, shot=None):
        """Mean grey of the middle of each channel window."""
        width, _, data = shot or self.shot()
        out = []
        for x, y, w, h in self.cells():
            total = count = 0
            for row in range(y + h // 4, y + 3 * h // 4, 4):
                for col in range(x + w // 4, x + 3 * w // 4, 4):
                    total += data[(row * width + col) * 4 + 1]  # green
                    count += 1
            out.append(total / count)
        return out

    def indexes(self):
        return [frame_index(g) for g in self.greys()]

    def settled(self, pause=0.8):
        """A picture that stays the same over `pause` seconds, or None."""
        first = self.shot()
        time.sleep(pause)
        return first if self.shot() == first else None

    def finish(self, timeout=TIMEOUT):
        try:
            return finish_process(self.proc, timeout)
        finally:
            self.x.close()

    def kill(self):
        """After a failed check: the process and anything it left behind end here."""
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()
        for pid in children():
            try:
                os.kill(pid, signal.SIGKILL)
                os.waitpid(pid, 0)
            except OSError:
                pass


@unittest.skipUnless(HAVE_DISPLAY, "needs an X display and python3-xlib")
class PlayWindowTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        shutil.rmtree(SCRATCH, ignore_errors=True)
        os.makedirs(SCRATCH)
        cls.cameras = []
        for n, (w, h) in enumerate(SIZES):
            path = os.path.join(SCRATCH, "cam%d.mkv" % n)
            ffmpeg("-f", "lavfi", "-i",
                   "nullsrc=s=%dx%d:r=25:d=30,format=gray,geq=lum='16+mod(N\\,%d)*8'" % (w, h, GOP),
                   "-f", "lavfi", "-i", "sine=frequency=%d:sample_rate=8000:duration=30" % (440 * (n + 1)),
                   "-c:v", "libx264", "-threads", "1", "-g", str(GOP), "-bf", "0",
                   "-sc_threshold", "0", "-crf", "4", "-pix_fmt", "yuv420p",
                   "-c:a", "pcm_s16le", "-ac", "1", path)
            cls.cameras.append(path)
        track = os.path.join(SCRATCH, "track.gpx")
        with open(track, "w") as f:
            f.write('<?xml version="1.0"?>\n<gpx version="1.1"><trk><trkseg>\n')
            for s in range(30):
                f.write('<trkpt lat="%.5f" lon="113.25"><time>2026-12-15T06:00:%02dZ</time>'
                        '<speed>12.5</speed><course>90</course></trkpt>\n' % (22.5 + s * 1e-4, s))
            f.write("</trkseg></trk></gpx>\n")
        cls.grec = os.path.join(SCRATCH, "two.grec")
        subprocess.run([TRIMEL, "mkrec", "-o", cls.grec, "--begin", "2026-12-15T06:00:00Z",
                        "--audio", "alaw", "--gps", track, *cls.cameras], check=True,
                       capture_output=True)

    def run_dir(self, name):
        path = os.path.join(SCRATCH, name)
        shutil.rmtree(path, ignore_errors=True)
        os.makedirs(path)
        return path

    def start(self, args, cwd):
        player = Player(args, cwd)
        self.addCleanup(player.kill)
        return player

    def test_keys_drive_the_pictures(self):
        cwd = self.run_dir("keys")
        p = self.start([self.grec], cwd)
        self.assertEqual(len(p.cells()), 2)

        # Playing: the pictures move. Space: they stop and stay.
        first = p.shot()
        wait_for(lambda: p.shot() != first, "the pictures to move")
        p.key("space")
        still = wait_for(p.settled, "the pictures to stop")
        time.sleep(1.5)
        self.assertEqual(p.shot(), still, "a picture changed while paused")

        # One step: every channel shows exactly the next frame, and stays there.
        before = p.indexes()
        p.key("Right")
        after = wait_for(lambda: (lambda i: i if all(a != b for a, b in zip(i, before)) else None)(
            p.indexes()), "a step in every channel")
        self.assertEqual([(a - b) % GOP for a, b in zip(after, before)], [1, 1])
        wait_for(p.settled, "the step to settle")
        self.assertEqual(p.indexes(), after)

        # Shift+Right goes on to a key frame; two steps, then Left goes back one picture and
        # Shift+Left to the key frame before.
        p.key("shift+Right")
        wait_for(lambda: p.indexes() == [0, 0], "a key frame after Shift+Right")
        p.key("Right")
        p.key("Right")
        wait_for(lambda: p.indexes() == [2, 2], "two single steps")
        p.key("Left")
        wait_for(lambda: p.indexes() == [1, 1], "the picture before after Left")
        p.key("shift+Left")
        wait_for(lambda: p.indexes() == [0, 0], "the key frame before after Shift+Left")
        p.key("Right")
        wait_for(lambda: p.indexes() == [1, 1], "a step after Shift+Left")
        p.key("Home")
        wait_for(lambda: p.indexes() == [0, 0], "the first frame after Home")
        shown = wait_for(p.settled, "the pictures to settle")

        # s: one JPEG per channel, of the picture's own size, showing the frame on the screen,
        # named after the channel and the recording's time (the begin: Home went there).
        p.key("s")
        jpegs = wait_for(lambda: (lambda n: n if len(n) == 2 else None)(
            sorted(f for f in os.listdir(cwd) if f.endswith(".jpg"))), "two captures")
        self.assertEqual(jpegs, ["trimel-ch0-20261215-060000.000.jpg",
                                 "trimel-ch1-20261215-060000.000.jpg"])
        for name, (w, h) in zip(jpegs, SIZES):
            grey = subprocess.run(["ffmpeg", "-nostdin", "-loglevel", "error", "-i",
                                   os.path.join(cwd, name), "-f", "rawvideo", "-pix_fmt", "gray",
                                   "-"], capture_output=True, check=True).stdout
            self.assertEqual(len(grey), w * h)
            self.assertEqual(frame_index(sum(grey) / len(grey)), 0)

        # g: the GPS line appears on channel 0 and goes again.
        def top_strip(shot):
            width, _, data = shot
            return data[24 * width * 4:48 * width * 4]
        p.key("g")
        wait_for(lambda: top_strip(p.shot()) != top_strip(shown), "the GPS line")
        p.key("g")
        wait_for(lambda: p.shot() == shown, "the GPS line to go")

        # Sound keys, mute and rate keys change nothing on a paused screen and break nothing.
        for key in ["1", "m", "m", "0", "plus", "minus"]:
            p.key(key)

        # A bigger window: the cells follow, and each picture fills its cell's width in its
        # own aspect, centred between black bands (letterboxed, not stretched).
        subprocess.run(["xdotool", "windowsize", str(p.window.id), "1000", "560"], check=True,
                       stderr=subprocess.DEVNULL)
        wait_for(lambda: p.cells() == [(0, 0, 499, 560), (501, 0, 499, 560)], "the new layout")

        def letterboxed():
            width, height, data = p.shot()
            if height != 560:
                return False
            for (x, _, w, h), (pw, ph) in zip(p.cells(), SIZES):
                column = x + w // 2
                lit = [row for row in range(h) if data[(row * width + column) * 4 + 1] > 8]
                expected = w * ph // pw
                top = (h - expected) // 2
                # The picture's first and last rows where its aspect puts them; black beyond.
                if not lit or abs(lit[0] - top) > 2 or abs(lit[-1] - (top + expected - 1)) > 2:
                    return False
            return True
        wait_for(letterboxed, "the pictures letterboxed in the bigger cells")

        p.key("q", quits=True)
        rc, out, err = p.finish()
        self.assertEqual(rc, 0, err)
        self.assertEqual(err, "")
        self.assertEqual(len(out.splitlines()), 2)

    def test_window_close_and_time_limit_end_cleanly(self):
        cwd = self.run_dir("close")
        p = self.start(self.cameras, cwd)  # two files: a channel each
        self.assertEqual(len(p.cells()), 2)
        first = p.shot()
        wait_for(lambda: p.shot() != first, "the pictures to move")
        event = protocol.event.ClientMessage(
            window=p.window, client_type=p.x.intern_atom("WM_PROTOCOLS"),
            data=(32, [p.x.intern_atom("WM_DELETE_WINDOW"), X.CurrentTime, 0, 0, 0]))
        p.window.send_event(event)
        p.x.flush()
        rc, _, err = p.finish()
        self.assertEqual((rc, err), (0, ""))

        # The options a user starts with, and --for ending play by itself.
        p = self.start(["--for", "2", "--rate", "2", "--from", "5000", "--keys-only",
                        "--sound", "1", self.grec], cwd)
        rc, _, err = p.finish()
        self.assertEqual((rc, err), (0, ""))


class PlayFailureTest(unittest.TestCase):
    def test_each_mistake_is_one_line_and_a_failure_exit(self):
        scratch = os.path.join(SCRATCH, "failures")
        shutil.rmtree(scratch, ignore_errors=True)
        os.makedirs(scratch)
        camera = os.path.join(scratch, "cam.mkv")
        ffmpeg("-f", "lavfi", "-i", "testsrc=size=160x120:rate=25:duration=1", "-c:v", "libx264",
               "-pix_fmt", "yuv420p", camera)
        grec = os.path.join(scratch, "one.grec")
        subprocess.run([TRIMEL, "mkrec", "-o", grec, "--begin", "2026-12-15T06:00:00Z", camera],
                       check=True, capture_output=True)
        junk = os.path.join(scratch, "junk.grec")
        with open(junk, "wb") as f:
            f.write(b"\x42" * 4096)
        env = dict(os.environ, SDL_AUDIODRIVER="dummy")
        env.pop("TRIMEL_DEBUG", None)
        no_display = {k: v for k, v in env.items() if k != "DISPLAY"}
        missing = os.path.join(scratch, "missing.grec")
        cases = [
            ([], env, "no recording"),
            ([missing], env, "missing.grec"),
            (["--bogus", junk], env, "--bogus"),
            (["--rate", "fast", junk], env, "--rate"),
            ([junk], env, "junk.grec"),
            ([junk] * 11, env, "at most 10"),
            (["--sound", "1", grec], env, "--sound"),
            ([grec], no_display, "DISPLAY"),
            ([grec], dict(env, DISPLAY=":9999"), ":9999"),
        ]
        if HAVE_DISPLAY:  # the length is known once the window's recordings are open
            cases.append((["--from", "60000", grec], env, "--from"))
        for args, run_env, said in cases:
            with self.subTest(args=args, said=said):
                proc = subprocess.Popen([TRIMEL, "play", *args], env=run_env, text=True,
                                        stdout=subprocess.PIPE, stderr=subprocess.PIPE)
                rc, out, err = finish_process(proc)
                self.assertIn(rc, (1, 2), err)  # no signal, no core
                self.assertEqual(len(err.splitlines()), 1, err)
                self.assertIn(said, err)
                self.assertEqual(out, "")

        helped = subprocess.run([TRIMEL, "play", "--help"], capture_output=True, text=True)
        self.assertEqual(helped.returncode, 0)
        for word in ["--rate", "space", "Shift+Right", "quit"]:
            self.assertIn(word, helped.stdout)


if __name__ == "__main__":
    adopt_orphans()
    unittest.main(verbosity=2)
