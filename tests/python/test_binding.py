"""The ctypes binding: the whole header bound with its types, the records' layouts, and the
library's answers through the Pythonic classes equal to what the C tests see."""

import collections
import ctypes
import datetime
import gc
import hashlib
import os
import re
import shutil
import subprocess
import sys
import threading
import time
import weakref
import zlib

import pytest

import trimel
from trimel import _abi
from conftest import BEGIN, BIN_DIR, needs

SOURCE = os.environ.get("TRIMEL_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", ".."))


def test_every_export_of_the_interface_is_bound_with_the_header_types():
    with open(os.path.join(SOURCE, "src", "api", "libtrimel.map")) as f:
        exported = set(re.findall(r"\b(TRIMEL_\w+);", f.read()))
    assert set(_abi.EXPORTS) == exported
    raw = trimel.raw()
    for name, (restype, argtypes) in _abi.EXPORTS.items():
        function = getattr(raw, name)
        assert function.restype is restype and function.argtypes == argtypes, name
    pointer_sized = ctypes.sizeof(ctypes.c_void_p)
    cases = [
        # (function, argument index, what the header says, expected ctypes type)
        ("TRIMEL_CheckFolder", 0, "uintptr_t a", ctypes.c_size_t),
        ("TRIMEL_OpenFile", 1, "const char fileNames[][260]", ctypes.POINTER(ctypes.c_char * 260)),
        ("TRIMEL_OpenFile", 3, "const TRIMEL_WINDOW *", ctypes.POINTER(ctypes.c_size_t)),
        ("TRIMEL_OpenFile", 8, "TRIMEL_HANDLE *handle", ctypes.POINTER(ctypes.c_void_p)),
        ("TRIMEL_StartConvert", 4, "intptr_t value", ctypes.c_ssize_t),
        ("TRIMEL_SetZoom", 2, "TRIMEL_VALUE a", ctypes.c_ssize_t),
        ("TRIMEL_SetMsgInitDraw", 2, "uint32_t message", ctypes.c_uint32),
        ("TRIMEL_ShowOSDText", 7, "uint32_t colour", ctypes.c_uint32),
        ("TRIMEL_ReadFirstGPSInfo", 3, "TRIMEL_GPSRECORD *", ctypes.POINTER(_abi.GPSRECORD)),
    ]
    for name, index, _, expected in cases:
        assert _abi.EXPORTS[name][1][index] is expected, (name, index)
    assert ctypes.sizeof(ctypes.c_size_t) == pointer_sized
    frame = _abi.CALLBACKS["TRIMEL_GPSDataFrameCallBack"]
    assert frame._argtypes_[3] is ctypes.c_uint64 and frame._argtypes_[4] is ctypes.c_size_t
    assert len(_abi.CALLBACKS["TRIMEL_DecCallBack"]._argtypes_) == 12


def test_every_constant_of_the_header_is_an_enum_member_with_the_compilers_value(scratch):
    # The C compiler is the reference: the macros trimel.h defines and the values they have.
    include = os.path.join(SOURCE, "include")
    macros = subprocess.run(["cc", "-dM", "-E", "-I", include, "-x", "c", os.path.join(include, "trimel.h")],
                            capture_output=True, text=True, check=True).stdout
    names = sorted(m for m in re.findall(r"^#define ((?:TRIMEL|CONVERT)_\w+) \S", macros, re.M)
                   if m not in ("TRIMEL_H", "TRIMEL_API"))
    program = os.path.join(scratch, "constants.c")
    with open(program, "w") as f:
        f.write("#include <stdio.h>\n#include \"trimel.h\"\nint main(void) {\n")
        f.writelines('    printf("%%s %%lld\\n", "%s", (long long)(%s));\n' % (n, n) for n in names)
        f.write("    return 0;\n}\n")
    subprocess.run(["cc", "-I", include, program, "-o", program[:-2]], check=True)
    compiled = dict(line.split() for line in subprocess.run([program[:-2]], capture_output=True, text=True,
                                                             check=True).stdout.splitlines())
    exposed = {}
    for enum, prefix in _abi.ENUM_PREFIXES:
        for member in getattr(trimel, enum):
            assert member.name not in exposed
            exposed[prefix + member.name] = member
    assert sorted(exposed) == names and len(names) >= 16
    for name, member in exposed.items():
        assert int(member) == int(compiled[name]), name
    assert trimel.ConvertEvent.FAILED == trimel.CONVERT_EVENT_FAILED == 3
    assert trimel.ConvertEvent.CUT == trimel.CONVERT_EVENT_CUT == 4
    assert trimel.Limit.ALL_CHANNELS == -1 and trimel.ConvertResult.COPY_SEVERAL == -201
    assert "one video stream cannot hold" in _abi.CONSTANT_NOTES["TRIMEL_CONVERT_COPY_SEVERAL"]
    with pytest.raises(_abi.HeaderError):
        _abi._enum_members({"OTHER_THING": (1, "")})


def test_header_declarations_the_binding_cannot_map_are_refused():
    with pytest.raises(_abi.HeaderError):
        _abi.parse_header("TRIMEL_API int TRIMEL_New(struct unknown *x);")
    with pytest.raises(_abi.HeaderError):
        _abi.parse_header("/* no declarations */")
    _, exports = _abi.parse_header(
        "TRIMEL_API int TRIMEL_A(void);\n// TRIMEL_API int TRIMEL_Gone(void);\n"
        "TRIMEL_API int TRIMEL_B(const char *p, /* x */ int32_t n);"
    )
    assert exports == {"TRIMEL_A": (ctypes.c_int, []), "TRIMEL_B": (ctypes.c_int, [ctypes.c_char_p, ctypes.c_int32])}


@pytest.mark.parametrize(
    "record, field, offset",
    [
        (_abi.FILEINFO, "durationMs", 16),
        (_abi.FILEINFO, "beginTimestamp", 28),
        (_abi.FILEINFO, "endTimestamp", 36),
        (_abi.FILEINFO, "frameRate", 44),
        (_abi.TERMINALINFO, "serial", 64),
        (_abi.TERMINALINFO, "watermark", 90),
        (_abi.GPSRECORD, "speed100", 10),
        (_abi.GPSRECORD, "longitude", 12),
        (_abi.GPSRECORD, "latitude", 20),
        (_abi.GPSRECORD, "extra", 28),
    ],
)
def test_record_layouts_match_the_plugin_boundary(record, field, offset):
    assert getattr(record, field).offset == offset


def test_check_and_copy_answer_as_the_library_does(one_recording, camera_file, scratch):
    folder = os.path.dirname(os.path.dirname(one_recording))
    with trimel.Library() as lib:
        assert lib.check_file(one_recording) == "libfolix_kwn.so"
        assert lib.check_file(camera_file) == "libfolix_mp4.so"
        assert lib.check_file(__file__) is None
        assert lib.check_folder(folder) == (0, "libfolix_kwn.so")
        assert lib.check_folder(scratch + "/no-such-folder") is None

        copy = os.path.join(scratch, "copied.grec")
        if os.path.exists(copy):
            os.unlink(copy)
        lib.copy_file(one_recording, copy)
        with open(one_recording, "rb") as a, open(copy, "rb") as b:
            assert hashlib.sha256(a.read()).digest() == hashlib.sha256(b.read()).digest()
        with pytest.raises(trimel.TrimelError) as failure:
            lib.copy_file(one_recording, copy, fail_if_exists=True)
        assert failure.value.code != 0 and failure.value.function == "TRIMEL_CopyFile"
        with pytest.raises(ValueError):
            lib.check_file("x" * 300)
        with pytest.raises(ValueError):
            lib.check_file("a\0b")


def test_a_fifo_a_device_or_a_folder_is_no_recording_and_never_waits(scratch):
    # In a child process, so that a hang ends at the timeout instead of holding the suite.
    fifo = os.path.join(scratch, "camera.fifo")
    if not os.path.exists(fifo):
        os.mkfifo(fifo)
    probe = (
        "import sys, trimel\n"
        "with trimel.Library() as lib:\n"
        "    print([lib.check_file(p) for p in sys.argv[1:]])\n"
    )
    done = subprocess.run([sys.executable, "-c", probe, fifo, "/dev/zero", scratch],
                          capture_output=True, text=True, timeout=60, stdin=subprocess.DEVNULL)
    assert done.returncode == 0, done.stderr
    assert done.stdout.strip() == "[None, None, None]"


def test_library_contexts_nest_and_the_process_keeps_working():
    with trimel.Library() as outer:
        with trimel.Library():
            pass
        # Still initialised: the plugins answer.
        assert outer.check_file(__file__) is None
    assert trimel.Library._users == 0


def _package_copy(prefix, location=None):
    """The package as pip lays it into PREFIX (no _location.py), or with one naming location."""
    site = os.path.join(prefix, "lib", "python3.11", "site-packages")
    package = os.path.join(site, "trimel")
    shutil.rmtree(prefix, ignore_errors=True)
    shutil.copytree(os.path.dirname(trimel.__file__), package,
                    ignore=shutil.ignore_patterns("_location.py", "__pycache__", "serve"))
    if location is not None:
        with open(os.path.join(package, "_location.py"), "w") as f:
            f.write("LIBRARY_DIR = %r\n" % location)
    return site


def test_the_library_is_found_in_the_documented_order(scratch):
    built = os.path.dirname(os.path.realpath(trimel.library_path()))
    prefix = os.path.join(scratch, "lookup", "prefix")
    other = os.path.join(scratch, "lookup", "other")
    os.makedirs(os.path.dirname(other), exist_ok=True)
    if not os.path.islink(other):
        os.symlink(built, other)
    cases = [
        # (what, _location.py, library in PREFIX/lib/trimel, environment, expected file or error)
        ("the package's prefix", None, True, {}, os.path.join(prefix, "lib", "trimel", "libtrimel.so")),
        ("TRIMEL_LIBRARY, a folder, before all", None, True, {"TRIMEL_LIBRARY": other},
         os.path.join(other, "libtrimel.so")),
        ("TRIMEL_LIBRARY, a file", other, True, {"TRIMEL_LIBRARY": os.path.join(other, "libtrimel.so.1")},
         os.path.join(other, "libtrimel.so.1")),
        ("_location.py before the prefix", other, True, {}, os.path.join(other, "libtrimel.so")),
        ("the system's library path last", None, False, {"LD_LIBRARY_PATH": built},
         os.path.join(built, "libtrimel.so.1.0.0")),
        ("a TRIMEL_LIBRARY that is not there stops the search", None, True,
         {"TRIMEL_LIBRARY": os.path.join(other, "none.so")}, "FileNotFoundError: libtrimel.so not found"),
        ("nowhere", None, False, {}, "set TRIMEL_LIBRARY to the library or its folder"),
    ]
    script = ("import os, trimel\n"
              "try:\n"
              "    path = trimel.library_path()\n"
              "    with trimel.Library() as lib: assert lib.check_file(trimel.__file__) is None\n"
              "    print(path if 'LD_LIBRARY_PATH' not in os.environ else os.path.realpath(path))\n"
              "except FileNotFoundError as e: print('FileNotFoundError:', e)\n")
    for what, location, library, extra, expected in cases:
        site = _package_copy(prefix, location)
        if library:
            os.symlink(built, os.path.join(prefix, "lib", "trimel"))
        env = {k: v for k, v in os.environ.items() if k not in ("TRIMEL_LIBRARY", "LD_LIBRARY_PATH")}
        env.update(extra, PYTHONPATH=site)
        out = subprocess.run([sys.executable, "-c", script], env=env, capture_output=True, text=True,
                             cwd=scratch, timeout=120)
        assert out.returncode == 0, (what, out.stderr)
        if expected.startswith("/"):
            assert out.stdout.strip() == expected, what
        else:
            assert expected in out.stdout, (what, out.stdout)


def _threads():
    return len(os.listdir("/proc/self/task"))


@needs("separation")
def test_separation_delivers_the_track_and_the_sound_in_order(one_recording):
    with trimel.Library() as lib:
        with lib.separation(one_recording) as separation:
            items = list(separation)
    fixes = [i.fix for i in items if isinstance(i, trimel.InfoRecord)]
    sounds = [i for i in items if isinstance(i, trimel.SoundFrame)]
    begin_us = int((BEGIN - datetime.datetime(1970, 1, 1)).total_seconds()) * 1000000
    assert [f.timestamp_us for f in fixes] == [begin_us + s * 1000000 for s in range(len(fixes))]
    assert len(fixes) >= 2
    for i, fix in enumerate(fixes):
        assert fix.latitude == pytest.approx(22.5 + 0.0002 * i, abs=1e-6)
        assert fix.longitude == pytest.approx(113.25 + 0.0003 * i, abs=1e-6)
        assert fix.speed_kmh == pytest.approx((8.0 + i) * 3.6, abs=0.2)
        assert fix.course == 45 + i
    assert sounds and all(len(s.data) == 160 for s in sounds)
    times = [s.timestamp_us for s in sounds]
    assert times == sorted(times)


def _thread_states():
    """The interpreter's thread states, those of library threads in a callback included."""
    api = ctypes.pythonapi
    api.PyInterpreterState_Get.restype = ctypes.c_void_p
    api.PyInterpreterState_ThreadHead.restype = ctypes.c_void_p
    api.PyInterpreterState_ThreadHead.argtypes = [ctypes.c_void_p]
    api.PyThreadState_Next.restype = ctypes.c_void_p
    api.PyThreadState_Next.argtypes = [ctypes.c_void_p]
    count, state = 0, api.PyInterpreterState_ThreadHead(api.PyInterpreterState_Get())
    while state:
        count, state = count + 1, api.PyThreadState_Next(state)
    return count


@needs("separation")
def test_separation_without_sound_and_with_the_thread_kept_gives_the_same_track(one_recording):
    with trimel.Library() as lib:
        with lib.separation(one_recording) as separation:
            plain = list(separation)
        before = _thread_states()
        for _ in range(3):
            with lib.separation(one_recording, sound=False, keep_thread=True) as separation:
                kept = list(separation)
            # Given back at the end message: no thread state outlives its separation.
            assert _thread_states() == before
    assert kept == [i for i in plain if isinstance(i, trimel.InfoRecord)] and kept


@needs("separation")
def test_a_raising_callback_is_reported_on_the_host_thread_and_leaves_nothing(one_recording, monkeypatch):
    def failing(*args):
        raise RuntimeError("host fault")

    with trimel.Library() as lib:
        before = _threads()
        with monkeypatch.context() as patch:
            patch.setattr(trimel._handles._SeparationFeed, "frame", failing)
            for _ in range(3):
                with pytest.raises(trimel._handles.CallbackError) as failure:
                    with trimel.Separation(one_recording) as separation:
                        list(separation)
                assert isinstance(failure.value.__cause__, RuntimeError)
        assert _threads() == before
        with lib.separation(one_recording) as separation:
            assert len(list(separation.fixes())) >= 2


def _open_files(path):
    """How many descriptors of this process are open on path."""
    real = os.path.realpath(path)
    count = 0
    for fd in os.listdir("/proc/self/fd"):
        try:
            count += os.readlink(os.path.join("/proc/self/fd", fd)) == real
        except OSError:
            pass
    return count


def _within(seconds, condition):
    deadline = time.monotonic() + seconds
    while not condition():
        if time.monotonic() > deadline:
            return False
        time.sleep(0.01)
    return True


@needs("separation")
def test_an_abandoned_separation_ends_its_thread_and_closes_its_file(one_recording):
    """A loop left early, the iterator dropped: the separation thread was waiting for room in
    a full queue. Its object is not in a reference cycle, so dropping it closes the handle
    (no garbage collection needed), and the close lets the waiting thread go."""
    with trimel.Library() as lib:
        threads, files = _threads(), _open_files(one_recording)
        gc.disable()
        try:
            for _ in range(3):
                separation = lib.separation(one_recording, queue_size=1)
                watch = weakref.ref(separation)
                items = iter(separation)
                next(items)
                assert _within(1, lambda: _open_files(one_recording) > files)
                del separation, items
                assert watch() is None
                assert _within(1, lambda: _threads() == threads and _open_files(one_recording) == files)
        finally:
            gc.enable()
        # Stopped with a full queue, the items on their way are kept and the rest follows.
        with lib.separation(one_recording, queue_size=1) as separation:
            whole = list(separation)
        with lib.separation(one_recording, queue_size=1) as separation:
            items = iter(separation)
            parts = [next(items)]
            time.sleep(0.2)
            separation.stop()
            parts.extend(items)
            assert list(separation) == []  # read to its end: nothing more, no wait
        assert parts == whole


@needs("playback")
def test_a_picture_callback_replaced_while_four_channels_play(one_recording):
    """Each replaced callback may still be running on a channel thread; the binding keeps it
    until the close, so replacing it again and again while pictures arrive never frees one the
    library is calling. (A replacement takes the library some 100 ms while the handle plays,
    so the test makes 100 of them, not thousands.)"""
    counts = collections.Counter()
    with trimel.Library() as lib:
        playback = lib.playback([one_recording] * 4, channels=[0, 1, 0, 1])
        watch = weakref.ref(playback)
        ended = threading.Event()
        playback.on_end(lambda reason: ended.set())
        playback.play()
        replaced = 0
        deadline = time.monotonic() + 120
        while replaced < 100 or not ended.is_set():
            assert time.monotonic() < deadline, "play did not end"
            playback.on_picture(lambda picture, n=replaced: counts.update([n]))
            replaced += 1
            time.sleep(0.005)  # a replacement can be quick; this keeps the count of kept ones modest
        playback.on_picture(None)
        playback.close()
        del playback
        assert watch() is None
    assert sum(counts) > 0


_CLOSE_MISUSE = r"""
import sys, threading, time, trimel

path = sys.argv[1]
with trimel.Library() as lib:
    # close() inside the handle's own picture callback: refused, the handle goes on.
    seen, closed = [], threading.Event()
    playback = lib.playback([path])

    def close_here(picture):
        try:
            playback.close()
        except trimel.TrimelError as error:
            seen.append(str(error))
        closed.set()

    playback.on_picture(close_here)
    playback.play()
    assert closed.wait(30), "no picture"
    assert not playback.closed and "inside a callback" in seen[0], seen
    playback.close()
    assert playback.closed

    # The bare form: the refusal surfaces as the callback's error on this thread.
    playback = lib.playback([path])
    playback.on_picture(lambda picture: playback.close())
    playback.play()
    time.sleep(0.5)
    try:
        playback.close()
        raise AssertionError("close gave no CallbackError")
    except trimel.CallbackError as error:
        assert isinstance(error.__cause__, trimel.TrimelError), repr(error.__cause__)
    assert playback.closed

    # close() while four threads call the handle: each call either completes or raises
    # "handle is closed"; nothing else.
    for round in range(5):
        playback = lib.playback([path, path], channels=[0, 1])
        playback.play()
        started, failures, refused = threading.Barrier(5), [], []

        def use():
            started.wait()
            try:
                while True:
                    playback.position()
                    playback.info()
                    playback.video_size(1)
                    playback.seek(500)
                    playback.paused
            except trimel.TrimelError as error:
                (refused if str(error).endswith("handle is closed") else failures).append(str(error))
            except BaseException as error:
                failures.append(repr(error))

        users = [threading.Thread(target=use) for _ in range(4)]
        for t in users:
            t.start()
        started.wait()
        time.sleep(0.05 * round)
        playback.close()
        for t in users:
            t.join()
        assert failures == [] and len(refused) == 4, (failures, refused)
print("ok")
"""


@needs("playback")
def test_close_inside_a_callback_or_against_other_threads_never_crashes(one_recording):
    # A child process: a crash shows as its signal and a hang ends at the timeout.
    done = subprocess.run([sys.executable, "-c", _CLOSE_MISUSE, one_recording], capture_output=True,
                          text=True, timeout=180, stdin=subprocess.DEVNULL)
    assert done.returncode == 0 and done.stdout.strip() == "ok", (done.returncode, done.stderr[-3000:])


@needs("playback")
def test_playback_information_pictures_and_end(one_recording):
    begin_us = int((BEGIN - datetime.datetime(1970, 1, 1)).total_seconds()) * 1000000
    with trimel.Library() as lib:
        info = lib.info(one_recording)
        assert (info.begin_us, info.value20, info.frame_rate) == (begin_us, 2, 5)
        assert info.begin == "2026-12-15T06:00:00Z" and info.model == "GREC-10"
        pictures, infos, ended = [], [], threading.Event()
        with lib.playback([one_recording, one_recording], channels=[0, 1]) as playback:
            playback.on_picture(pictures.append)
            playback.on_info_frame(lambda channel, data, timestamp: infos.append(timestamp))
            playback.on_end(lambda reason: ended.set())
            assert playback.info_text().startswith("20261215600,")
            playback.play()
            assert ended.wait(30)
            assert playback.video_size(1) == (64, 48)
    assert {p.channel for p in pictures} == {0, 1}
    assert all(len(p.y) == 64 * 48 and len(p.u) == len(p.v) == 32 * 24 for p in pictures)
    assert infos == [begin_us + s * 1000000 for s in range(len(infos))] and len(infos) >= 2


@needs("convert")
def test_conversion_reports_progress_and_writes_an_avi(one_recording, scratch):
    events = []
    output = os.path.join(scratch, "one.avi")
    with trimel.Library() as lib:
        with lib.conversion([one_recording]) as conversion:
            conversion.start(output, progress=lambda e, v: events.append(e))
            assert conversion.wait(120)
            conversion.stop()
    with open(output, "rb") as f:
        head = f.read(12)
    assert head[:4] == b"RIFF" and head[8:12] == b"AVI "
    assert trimel.CONVERT_EVENT_FINISHED in events


@needs("convert", "playback")
def test_errors_carry_the_code_its_meaning_and_the_librarys_reason(one_recording, camera_file, scratch):
    damaged = os.path.join(scratch, "damaged.mp4")
    with open(camera_file, "rb") as f:
        data = f.read()
    with open(damaged, "wb") as f:
        f.write(data[: len(data) // 2])  # the index (moov) is at the end: cut off
    missing = os.path.join(scratch, "missing.mp4")
    cases = [
        # (what fails, export, code, reason begins, detail holds)
        (lambda: trimel.Playback([missing]), "TRIMEL_OpenFile", 1, "no plugin reads it", missing),
        (lambda: trimel.Playback([damaged]), "TRIMEL_OpenFile", 2, "its plugin cannot read it", damaged),
        (lambda: trimel.Separation(damaged), "TRIMEL_OpenGPSDataSeparation", 2, "its plugin cannot read it", damaged),
        (lambda: trimel.Conversion([one_recording, one_recording], encode=False), "TRIMEL_OpenConvert",
         trimel.ConvertResult.COPY_SEVERAL, "TRIMEL_OpenConvert's result for a copy", one_recording),
    ]
    with trimel.Library():
        for fails, function, code, reason, detail in cases:
            with pytest.raises(trimel.TrimelError) as failure:
                fails()
            error = failure.value
            assert (error.function, error.code) == (function, code), str(error)
            assert error.reason.startswith(reason) and detail in error.detail, str(error)
            assert str(error).startswith("%s failed with %d (%s" % (function, code, reason)), str(error)
        # The library's own reason for a conversion that cannot start.
        nowhere = os.path.join(scratch, "no-such-folder", "out.avi")
        with trimel.Conversion([one_recording]) as conversion:
            first, last = conversion.durations()
            assert first > 0 and first == last
            conversion.set_pause(0)
            with pytest.raises(trimel.TrimelError) as failure:
                conversion.start(nowhere)
            error = failure.value
            assert error.function == "TRIMEL_StartConvert" and error.code == 1
            assert error.detail.startswith(nowhere + ": ") and error.detail != nowhere + ": not started"


def test_plugins_are_bound_from_folix_h_and_read_as_the_library_reads(one_recording):
    from trimel import _folix, plugins

    with open(os.path.join(SOURCE, "include", "folix.h")) as f:
        listed = re.search(r"#define FOLIX_FUNCTIONS\(X\)(.*?)clang-format on", f.read(), re.S).group(1)
    assert list(_folix.FUNCTIONS) == re.findall(r"X\((\w+)\)", listed)
    assert _folix.FUNCTIONS["FEOpenFile"][1][5] is ctypes.POINTER(ctypes.c_size_t)
    assert _folix.FUNCTIONS["CheckWaterMark"] == (ctypes.c_int, [ctypes.POINTER(ctypes.c_uint8), ctypes.c_uint32])
    assert [os.path.basename(p) for p in plugins.installed()] == [
        "libfolix_kwn.so", "libfolix_mp4.so", "libfolix_pemu.so"]

    plugin = plugins.find(one_recording)
    assert plugin.name == "libfolix_kwn.so" and plugin is plugins.by_name("libfolix_kwn.so")
    # Camera 1, record by record, as `trimel framelog` prints what the plugin hands the library.
    log = subprocess.run([os.path.join(BIN_DIR, "trimel"), "framelog", "--channel", "1", one_recording],
                         check=True, capture_output=True, text=True).stdout
    expected = [line for line in log.splitlines() if not line.startswith("#")]
    with plugin.open(one_recording, channel=1) as recording:
        assert recording.file_info().value20 == 2 and recording.terminal_info().watermark == 0
        seen = ["%d, %d, %d, 0x%08x" % (f.type, f.timestamp, f.length,
                                         zlib.crc32(ctypes.string_at(f.data, f.length)))
                for f in recording.frames()]
    assert seen == expected and len(seen) > 15
    with pytest.raises(trimel.TrimelError) as error:
        plugin.open(one_recording, channel=5)
    assert error.value.function == "FOLIX_FEOpenFile" and error.value.code == 2


def test_plugin_header_layouts_and_lists_are_checked():
    from trimel import _folix

    listed = "#define FOLIX_FUNCTIONS(X) \\\n    X(CheckFileName) \\\n    X(FEReadFrame)\n"
    declared = ("typedef int FOLIX_CheckFileName_fn(const char *path);\n"
                "typedef int FOLIX_FEReadFrame_fn(FOLIX_HANDLE h, FOLIX_FRAME *a, FOLIX_FRAME *b);\n")
    functions, _ = _folix.parse_header(listed + declared)
    assert list(functions) == ["CheckFileName", "FEReadFrame"]
    assert functions["FEReadFrame"][1] == [ctypes.c_size_t, ctypes.POINTER(_abi.FRAME), ctypes.POINTER(_abi.FRAME)]
    for broken in (
        listed + declared.splitlines()[0],  # a listed function without its declaration
        listed + declared + "FOLIX_STATIC_ASSERT(sizeof(FOLIX_FRAME) == 32, \"\");",
        listed + declared + "FOLIX_STATIC_ASSERT(offsetof(FOLIX_TERMINALINFO, watermark) == 91, \"\");",
        declared,  # no list
    ):
        with pytest.raises(_abi.HeaderError):
            _folix.parse_header(broken)
