"""Fixtures of the trimel serve tests: a served folder with a recorder folder holding a
demo-like four-camera recording (made by `trimel mkrec` from clips ffmpeg makes) and a
one-camera H.265 recording, and a running `trimel serve` on a free local port.

Test modules import the fixtures by name (from serve_support import ...).
"""

import datetime
import http.cookiejar
import json
import os
import re
import shutil
import subprocess
import urllib.error
import urllib.parse
import urllib.request

import pytest

from conftest import BIN_DIR, run
from make_input import ffmpeg

BEGIN = datetime.datetime(2026, 12, 15, 6, 0, 0)
SECONDS = 4
FPS = 25
SIZE = (160, 120)
RECORDING = "card/20261215/060000.grec"
# Begins 1 s after the first one ends, so it follows it; the H.265 one follows nothing.
FOLLOWING = "card/20261215/060005.grec"
HEVC_RECORDING = "card/20261215/060020.grec"
# A plain media file whose frames are stored out of presentation order (B-frames).
B_FRAMES = "clips/b-frames.mp4"
# Four fixes a second apart, heading north-east, getting faster.
FIXES = [(48.8566 + 0.0008 * s, 2.3522 + 0.0012 * s, 10.0 + 3 * s) for s in range(SECONDS)]
_SOURCES = ["testsrc", "testsrc2", "smptebars", "rgbtestsrc"]


def _clip(path, source, codec="libx264"):
    return ffmpeg("-f", "lavfi", "-i", "%s=size=%dx%d:rate=%d:duration=%d" % (source, SIZE[0], SIZE[1], FPS, SECONDS),
                  "-c:v", codec, "-g", str(FPS), "-bf", "0", "-pix_fmt", "yuv420p",
                  *(["-x265-params", "log-level=error"] if codec == "libx265" else []), path)


def _track(path):
    rows = []
    for s, (lat, lon, speed) in enumerate(FIXES):
        t = (BEGIN + datetime.timedelta(seconds=s)).strftime("%Y-%m-%dT%H:%M:%SZ")
        rows.append('<trkpt lat="%.6f" lon="%.6f"><time>%s</time><speed>%.1f</speed><course>45</course></trkpt>'
                    % (lat, lon, t, speed))
    with open(path, "w") as f:
        f.write('<?xml version="1.0"?>\n<gpx version="1.1"><trk><trkseg>\n%s\n</trkseg></trk></gpx>\n' % "\n".join(rows))


def _mkrec(target, begin, cameras, gps=None):
    os.makedirs(os.path.dirname(target), exist_ok=True)
    args = [os.path.join(BIN_DIR, "trimel"), "mkrec", "-o", target, "--begin", begin.strftime("%Y-%m-%dT%H:%M:%SZ")]
    if gps:
        args += ["--gps", gps]
    run(args + cameras)


# Made once per session: each test module that imports a fixture holds its own copy of it.
_made = {}


@pytest.fixture(scope="session")
def serve_tree(scratch):
    """(ROOT, inputs folder, camera clips) of the served folder."""
    if "tree" not in _made:
        _made["tree"] = _make_tree(scratch)
    return _made["tree"]


def _make_tree(scratch):
    base = os.path.join(scratch, "serve")
    inputs = os.path.join(base, "inputs")
    root = os.path.join(base, "root")
    os.makedirs(inputs)
    clips = [_clip(os.path.join(inputs, "camera%d.mkv" % c), _SOURCES[c]) for c in range(4)]
    _track(os.path.join(inputs, "track.gpx"))
    _mkrec(os.path.join(root, RECORDING), BEGIN, clips, os.path.join(inputs, "track.gpx"))
    hevc = _clip(os.path.join(inputs, "hevc.mkv"), "testsrc", "libx265")
    _mkrec(os.path.join(root, HEVC_RECORDING), BEGIN + datetime.timedelta(seconds=20), [hevc])
    _mkrec(os.path.join(root, FOLLOWING), BEGIN + datetime.timedelta(seconds=5), clips[1:2])
    os.makedirs(os.path.join(root, "clips"))
    ffmpeg("-i", clips[0], "-c:v", "libx264", "-bf", "2", "-g", str(FPS), "-pix_fmt", "yuv420p",
           os.path.join(root, B_FRAMES))
    # Links: one inside ROOT (followed), two leading out of it (refused).
    secret = os.path.join(base, "outside.grec")
    shutil.copyfile(os.path.join(root, RECORDING), secret)
    os.symlink(os.path.join(root, RECORDING), os.path.join(root, "inside-link.grec"))
    os.symlink(secret, os.path.join(root, "outside-link.grec"))
    os.symlink(base, os.path.join(root, "outside-folder"))
    return root, inputs, clips


class Server:
    """A running trimel serve and an HTTP client that keeps its cookies."""

    def __init__(self, process, url, output, sign_in=True):
        """url as printed; with sign_in the token it carries is given once for the cookie."""
        self.process = process
        self.url, _, self.token = url.partition("?token=")
        self.output = output
        self.cookies = http.cookiejar.CookieJar()
        self.opener = urllib.request.build_opener(
            urllib.request.HTTPCookieProcessor(self.cookies), _NoRedirect()
        )
        if self.token and sign_in:
            assert self.request("/?token=" + self.token)[0] == 302

    def request(self, path, data=None, headers=None):
        """(status, headers, body bytes) of a request; data is sent as JSON when given."""
        body = None if data is None else json.dumps(data).encode()
        request = urllib.request.Request(self.url.rstrip("/") + path, data=body, headers=dict(headers or {}))
        if body is not None:
            request.add_header("Content-Type", "application/json")
        try:
            with self.opener.open(request, timeout=120) as response:
                return response.status, response.headers, response.read()
        except urllib.error.HTTPError as error:
            return error.code, error.headers, error.read()

    def json(self, path, data=None):
        status, _, body = self.request(path, data)
        return status, json.loads(body or b"null")

    def stop(self):
        if self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(timeout=20)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        for pipe in (self.process.stdout, self.process.stderr):
            if pipe is not None:
                pipe.close()


class _NoRedirect(urllib.request.HTTPRedirectHandler):
    def redirect_request(self, *args, **kwargs):
        return None


def start_server(root, *options, env=None):
    """Starts `trimel serve ROOT OPTIONS` on a free port; returns (process, printed URL)."""
    process = subprocess.Popen(
        [os.path.join(BIN_DIR, "trimel"), "serve", root, "--tiles", "none"] + list(options),
        stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, env=env,
    )
    line = process.stdout.readline()
    match = re.search(r" on (http://\S+)", line)
    if not match:
        process.kill()
        _, errors = process.communicate()
        raise AssertionError("trimel serve did not start: %r %r" % (line, errors))
    return process, match.group(1)


@pytest.fixture(scope="session")
def server(serve_tree, scratch):
    root = serve_tree[0]
    if "server" not in _made:
        output = os.path.join(scratch, "serve", "exports")
        process, url = start_server(root, "--listen", "127.0.0.1:0", "--output", output)
        _made["server"] = Server(process, url, output)
    yield _made["server"]
    _made["server"].stop()


def trip_tree(scratch, name):
    """ROOT/tesla: six one-second moments back to back (a trip), front 320x180 and back
    160x120 at 10 pictures a second, both cameras' files of the fourth moment damaged.
    Returns (root, request path of the first front file, {(moment, camera): path})."""
    import camera_layouts  # tests/support: clips named as cameras writing one file per camera

    root = os.path.join(scratch, name)
    written = camera_layouts.write(os.path.join(root, "tesla"), "tesla", moments=6, step=1, seconds=1,
                                   cameras=["front", "back"], sizes={"back": "160x120"},
                                   cache=os.path.join(scratch, "serve-trip-clips"))
    for camera in ("front", "back"):
        with open(written[(3, camera)], "r+b") as f:
            f.truncate(3000)
    return root, "tesla/" + os.path.basename(written[(0, "front")]), written


def quoted(path):
    return urllib.parse.quote(path, safe="")


def trimel_capture(recording, camera, at_ms, target):
    run([os.path.join(BIN_DIR, "trimel"), "capture", "--at", str(at_ms), "--channel", str(camera), "-o", target,
         recording])
    with open(target, "rb") as f:
        return f.read()


def ffprobe(path, *entries):
    out = run(["ffprobe", "-v", "error", "-of", "json", "-count_frames", "-show_entries", ":".join(entries), path])
    return json.loads(out.stdout)
