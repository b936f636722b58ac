"""Frame-mark audits: recordings made by `trimel mkrec` with a key, one of them tampered with
after writing, checked through the plugin with the key configured beside it."""

import csv
import json
import os
import shutil
import struct
import subprocess

import pytest

import trimel
from trimel import fleet
from conftest import BEGIN, BIN_DIR, make_recording, recording_path, run
from test_fleet import _damaged_copy, _files

KEY = "00112233445566778899aabbccddeeff"
OTHER_KEY = "ffeeddccbbaa99887766554433221100"
REF_DIR = os.path.join(os.environ.get("TRIMEL_SOURCE_DIR", ""), "tests", "ref", "python")


def _write(path, text):
    with open(path, "w") as f:
        f.write(text)
    return path


@pytest.fixture(scope="module")
def keyed_library(scratch):
    """A copy of the built library and its plugins whose frame-mark key is KEY.

    The key is read from a settings file beside the plugin; a copy keeps the build tree's
    plugin folder as the other tests expect it (no key)."""
    lib = os.path.join(scratch, "keyed-lib")
    shutil.rmtree(lib, ignore_errors=True)
    shutil.copytree(os.path.dirname(os.path.realpath(trimel.library_path())), lib, symlinks=True)
    key = _write(os.path.join(scratch, "audit.key"), KEY + "\n")
    _write(os.path.join(lib, "plugin", "folix_kwn", "libfolix_kwn.ini"), "[WATERMARK]\nKEYFILE=%s\n" % key)
    return os.path.join(lib, "libtrimel.so")


def _video_payloads(path):
    """(camera, timestamp, payload offset, length) of each video frame record of a .grec file."""
    found = []
    with open(path, "rb") as f:
        data = f.read()
    index = struct.unpack_from("<Q", data, 40)[0] or len(data)
    offset = 1024
    while offset + 24 <= index:
        sync, camera, kind, timestamp, length = struct.unpack_from("<4sBBxxQI", data, offset)
        assert sync == b"GFRM"
        if kind in (0, 1):
            found.append((camera, timestamp, offset + 24, length))
        offset += 24 + length
    return found


def _flip_byte(path, offset):
    with open(path, "r+b") as f:
        f.seek(offset)
        byte = f.read(1)[0]
        f.seek(offset)
        f.write(bytes([byte ^ 0x01]))


def _marked(path, camera_file, begin, key, cameras=1):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    key_file = _write(path + ".key", key + "\n")
    run([os.path.join(BIN_DIR, "trimel"), "mkrec", "-o", path, "--begin", begin.strftime("%Y-%m-%dT%H:%M:%SZ"),
         "--watermark-key-file", key_file] + [camera_file] * cameras)
    os.unlink(key_file)
    return path


@pytest.fixture(scope="module")
def audit_root(scratch, camera_file):
    """Two cameras marked; one marked camera with its 8th video frame changed after writing;
    one marked under another key; one unmarked; one with a damaged header."""
    import datetime

    root = os.path.join(scratch, "audit")
    shutil.rmtree(root, ignore_errors=True)
    at = [BEGIN + datetime.timedelta(minutes=10 * i) for i in range(5)]
    _marked(recording_path(root, at[0]), camera_file, at[0], KEY, cameras=2)
    tampered = _marked(recording_path(root, at[1]), camera_file, at[1], KEY)
    camera, timestamp, offset, length = _video_payloads(tampered)[7]
    _flip_byte(tampered, offset + length - 1)
    _marked(recording_path(root, at[2]), camera_file, at[2], OTHER_KEY)
    make_recording(recording_path(root, at[3]), camera_file, at[3], gps=False)
    _damaged_copy(recording_path(root, at[0]), recording_path(root, at[4]))
    return root, timestamp


def _fleet_cli(env_library, *args):
    env = dict(os.environ, TRIMEL_LIBRARY=env_library)
    return subprocess.run([os.path.join(BIN_DIR, "trimel-fleet"), *args], stdin=subprocess.DEVNULL,
                          capture_output=True, text=True, timeout=300, env=env)


def _matches_reference(name, text):
    path = os.path.join(REF_DIR, name)
    if os.environ.get("TRIMEL_REF_UPDATE"):
        os.makedirs(REF_DIR, exist_ok=True)
        _write(path, text)
    assert os.path.isfile(path), "no stored %s: run once with TRIMEL_REF_UPDATE=1" % path
    with open(path) as f:
        assert text == f.read(), "output differs from %s" % path


def test_audit_verdicts_on_two_workers_equal_one_process_and_the_stored_output(keyed_library, audit_root, tmp_path):
    root, tampered_at = audit_root
    single = _fleet_cli(keyed_library, "audit", root, "-o", str(tmp_path / "single"), "--workers", "0")
    spread = _fleet_cli(keyed_library, "audit", root, "-o", str(tmp_path / "spread"), "--workers", "2")
    assert single.returncode == spread.returncode == 1, single.stderr  # the damaged recording
    assert "5 recordings found, 5 done now, 0 done before, 1 with errors, 2 with frames not valid" in spread.stderr
    assert _files(str(tmp_path / "single")) == _files(str(tmp_path / "spread"))

    with open(tmp_path / "spread" / "summary.csv") as f:
        rows = {r["recording"]: r for r in csv.DictReader(f)}
    marks = {name: (r["marks"], r["error"].split(":")[0]) for name, r in rows.items()}
    assert marks == {
        "20261215_060000.grec": ("valid 30/30", ""),
        "20261215_061000.grec": ("not valid 14/15", ""),
        "20261215_062000.grec": ("not valid 0/15", ""),
        "20261215_063000.grec": ("unmarked", ""),
        "20261215_064000.grec": ("", "TrimelError"),
    }
    assert rows["20261215_060000.grec"]["cameras"] == "2"
    with open(tmp_path / "spread" / "audit" / "20261215_061000.grec.json") as f:
        tampered = json.load(f)
    assert tampered["cameras"][0]["not_valid_runs"] == [{"first_us": tampered_at, "last_us": tampered_at, "frames": 1}]
    assert not os.path.exists(tmp_path / "spread" / "audit" / "20261215_064000.grec.json")

    with open(tmp_path / "spread" / "summary.csv") as summary:
        with open(tmp_path / "spread" / "audit" / "20261215_061000.grec.json") as report:
            _matches_reference("fleet_audit.log", (summary.read() + report.read()).replace(root, "ROOT"))

    # Run again: only the recording with an error is tried again.
    again = _fleet_cli(keyed_library, "audit", root, "-o", str(tmp_path / "spread"), "--workers", "0")
    assert "5 recordings found, 1 done now, 4 done before" in again.stderr


def test_missing_and_unreadable_recordings_give_error_rows_beside_the_verdicts(audit_root, tmp_path):
    root, _ = audit_root
    paths = [os.path.join(root, "20261215", name) for name in ("063000.grec", "064000.grec", "065000.grec")]
    summary = fleet.audit(paths, str(tmp_path / "out"), root=root, workers=0)
    rows = {r["recording"]: r for r in summary.rows}
    assert rows["20261215_063000.grec"]["marks"] == "unmarked" and not rows["20261215_063000.grec"]["error"]
    assert rows["20261215_064000.grec"]["error"].startswith("TrimelError: FOLIX_")
    assert rows["20261215_065000.grec"]["error"].startswith("FileNotFoundError: no such recording")
    assert sorted(os.listdir(tmp_path / "out" / "audit")) == ["20261215_063000.grec.json"]


def test_without_a_key_marked_recordings_are_unchecked_not_invalid(audit_root, tmp_path):
    """The build tree's plugin has no key: a mark cannot be checked, which says nothing
    against the recording."""
    root, _ = audit_root
    done = _fleet_cli(trimel.library_path(), "audit", root, "-o", str(tmp_path / "out"), "--workers", "0")
    assert done.returncode == 1, done.stderr  # the damaged recording's error row
    with open(tmp_path / "out" / "summary.csv") as f:
        marks = {r["recording"]: r["marks"] for r in csv.DictReader(f) if not r["error"]}
    assert marks == {
        "20261215_060000.grec": fleet.UNCHECKED,
        "20261215_061000.grec": fleet.UNCHECKED,
        "20261215_062000.grec": fleet.UNCHECKED,
        "20261215_063000.grec": "unmarked",
    }
    assert "0 with frames not valid, 3 unchecked (no key)" in done.stderr


@pytest.fixture(scope="module")
def settings_library(scratch):
    """A copy of the built library whose kwn settings file the test rewrites case by case."""
    lib = os.path.join(scratch, "settings-lib")
    shutil.rmtree(lib, ignore_errors=True)
    shutil.copytree(os.path.dirname(os.path.realpath(trimel.library_path())), lib, symlinks=True)
    return os.path.join(lib, "plugin", "folix_kwn")


def test_the_fleet_reads_the_key_settings_as_the_plugin_does(settings_library, camera_file, scratch):
    """For each settings file the fleet says a key is configured exactly when the plugin then
    verifies a frame marked with that key: the two read the same rule."""
    from trimel import plugins

    folder = settings_library
    recording = _marked(os.path.join(scratch, "settings", "marked.grec"), camera_file, BEGIN, KEY)
    absolute = _write(os.path.join(scratch, "settings", "absolute.key"), KEY + "\n")
    _write(os.path.join(folder, "hex.key"), "  " + KEY.upper() + "\r\n")
    with open(os.path.join(folder, "raw.key"), "wb") as f:
        f.write(bytes.fromhex(KEY))
    _write(os.path.join(folder, "garbage.key"), "not a key\n")
    _write(os.path.join(folder, "long.key"), KEY * 7)
    cases = [
        ("relative hex key file", "[WATERMARK]\nKEYFILE=hex.key\n", True),
        ("raw key file", "[WATERMARK]\nKEYFILE = raw.key\n", True),
        ("absolute key file", "[WATERMARK]\nKEYFILE=%s\n" % absolute, True),
        ("missing key file", "[WATERMARK]\nKEYFILE=none.key\n", False),
        ("key file wins over the key", "[WATERMARK]\nKEYFILE=none.key\nKEY=%s\n" % KEY, False),
        ("key file that holds no key", "[WATERMARK]\nKEYFILE=garbage.key\n", False),
        ("key file too long", "[WATERMARK]\nKEYFILE=long.key\n", False),
        ("key in hex", "[WATERMARK]\nKEY=%s\n" % KEY, True),
        ("names in any case", "[watermark]\nkey=%s\n" % KEY, True),
        ("colon after the name", "[WATERMARK]\nKEY: %s\n" % KEY, True),
        ("empty key file name", "[WATERMARK]\nKEYFILE=\nKEY=%s\n" % KEY, True),
        ("comment after the key", "[WATERMARK]\nKEY=%s ; fleet key\n" % KEY, True),
        ("commented out", "[WATERMARK]\n;KEY=%s\n" % KEY, False),
        ("key too short", "[WATERMARK]\nKEY=%s\n" % KEY[:30], False),
        ("key not hex", "[WATERMARK]\nKEY=%s\n" % ("zz" + KEY[2:]), False),
        ("key in another section", "[CONFIG]\nKEY=%s\n" % KEY, False),
        ("no settings file", None, False),
    ]
    ini = os.path.join(folder, "libfolix_kwn.ini")
    plugin = plugins.load(os.path.join(folder, "libfolix_kwn.so"))
    stamp = 1_700_000_000 * 10**9
    for what, text, configured in cases:
        if text is None:
            os.unlink(ini)
        else:
            _write(ini, text)
            stamp += 10**9  # the plugin reads its settings again when their time or size changes
            os.utime(ini, ns=(stamp, stamp))
        with plugin.open(recording, 0) as opened:
            frame = next(f for f in opened.frames() if f.type in plugins.VIDEO_TYPES)
            verified = plugin.check_mark(frame)
        assert (verified, fleet.key_configured(plugin)) == (configured, configured), what
