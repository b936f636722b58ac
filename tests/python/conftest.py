"""Shared fixtures of the Python tests: the built command, and recorder folder trees made by
`trimel mkrec` from a small camera file that ffmpeg makes at test time.

The tests run under Debian's /usr/bin/python3 (see CMakeLists.txt) with PYTHONPATH at the
build tree's copy of the package.
"""

import datetime
import os
import shutil
import subprocess

import pytest
from make_input import ffmpeg  # tests/support (on PYTHONPATH): encoded test inputs

BIN_DIR = os.environ.get("TRIMEL_BIN_DIR", "")
SCRATCH = os.environ.get("TRIMEL_TEST_TMP", "")
# Exports still answered by a stand-in in this tree, as the build found them.
PENDING = set(filter(None, os.environ.get("TRIMEL_PENDING", "").split(",")))

BEGIN = datetime.datetime(2026, 12, 15, 6, 0, 0)


def needs(*parts):
    missing = sorted(PENDING.intersection(parts))
    return pytest.mark.skipif(
        bool(missing), reason="stand-in exports in this tree: %s" % ", ".join(missing)
    )


def run(args, **kwargs):
    return subprocess.run(args, check=True, stdin=subprocess.DEVNULL, capture_output=True, **kwargs)


@pytest.fixture(scope="session")
def scratch(tmp_path_factory):
    if not SCRATCH:
        yield str(tmp_path_factory.mktemp("trimel"))
        return
    base = os.path.join(SCRATCH, "python")
    shutil.rmtree(base, ignore_errors=True)
    os.makedirs(base)
    yield base
    shutil.rmtree(base, ignore_errors=True)


@pytest.fixture(scope="session")
def camera_file(scratch):
    """3 s of 64x48 video at 5 fps (a key frame a second) with 8 kHz sound."""
    path = os.path.join(scratch, "camera.mp4")
    return ffmpeg("-f", "lavfi", "-i", "testsrc=size=64x48:rate=5",
                  "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=8000",
                  "-t", "3", "-c:v", "libx264", "-g", "5", "-pix_fmt", "yuv420p",
                  "-c:a", "aac", "-shortest", path)


def gpx_track(path, begin, lat, lon, points=3):
    """A GPX track of `points` fixes a second apart, heading north-east."""
    rows = []
    for i in range(points):
        t = (begin + datetime.timedelta(seconds=i)).strftime("%Y-%m-%dT%H:%M:%SZ")
        rows.append(
            '<trkpt lat="%.6f" lon="%.6f"><time>%s</time><speed>%.1f</speed><course>%d</course></trkpt>'
            % (lat + 0.0002 * i, lon + 0.0003 * i, t, 8.0 + i, 45 + i)
        )
    with open(path, "w") as f:
        f.write('<?xml version="1.0"?>\n<gpx version="1.1"><trk><trkseg>\n%s\n</trkseg></trk></gpx>\n'
                % "\n".join(rows))


def make_recording(path, camera_file, begin, cameras=1, gps=True, lat=22.5, lon=113.25):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    args = [os.path.join(BIN_DIR, "trimel"), "mkrec", "-o", path, "--audio", "alaw",
            "--begin", begin.strftime("%Y-%m-%dT%H:%M:%SZ")]
    if gps:
        track = path + ".gpx"
        gpx_track(track, begin, lat, lon)
        args += ["--gps", track]
    run(args + [camera_file] * cameras)
    if gps:
        os.unlink(track)
    return path


def recording_path(root, begin):
    return os.path.join(root, begin.strftime("%Y%m%d"), begin.strftime("%H%M%S") + ".grec")


@pytest.fixture(scope="session")
def fleet_root(scratch, camera_file):
    """A recorder folder tree of 40 recordings (one or two cameras, each its own track)."""
    root = os.path.join(scratch, "fleet")
    for i in range(40):
        begin = BEGIN + datetime.timedelta(minutes=7 * i)
        make_recording(recording_path(root, begin), camera_file, begin, cameras=1 + i % 2,
                       lat=22.5 + 0.01 * i, lon=113.25 - 0.01 * i)
    return root


@pytest.fixture(scope="session")
def one_recording(scratch, camera_file):
    """Two cameras with sound and a three-fix track."""
    return make_recording(os.path.join(scratch, "one", "20261215", "060000.grec"), camera_file, BEGIN,
                          cameras=2)
