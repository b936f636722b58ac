"""Each camera of a recording as a fragmented MP4 file a browser plays in a <video> element.

The frames come from the recording's plugin (the binding's plugin access), one camera channel
at a time, and are muxed with PyAV without decoding: H.264 (and H.265) frames are copied as
they are, their Annex-B parameter sets becoming the track's decoder configuration. Times in the
file are those of the frames from the camera's first key frame; with that frame's time
(camera_start_us) the page puts every camera on the recording's one time line. For what a browser cannot play, a transcode to H.264 at the recording's size
is made instead, but only when a page asks for it. Frames stored out of presentation order
(B-frames, rare in recorders) carry no presentation times a copy could use; such a camera is
transcoded too, so that its pictures are shown in order.

Files are written into a private cache folder (never into the served folder) under a
temporary name and renamed when complete; the cache keeps at most `limit_bytes`, dropping the
least recently used files first. The folder (trimel-serve-video-XXXXXXXX in the temporary
folder) holds a lock file its server keeps locked while it runs: a server killed without
cleaning up leaves a folder nobody holds, which the next server removes when it starts
(remove_abandoned).

Threads: get() may be called from any thread; a file being made is made once, other callers
of the same file wait for it. `_lock` guards `_files` and `_making`; a maker's own Event is set
when its file is complete or failed.
"""

import collections
import contextlib
import ctypes
import fcntl
import heapq
import os
import shutil
import stat
import tempfile
import threading
import time
from fractions import Fraction
from typing import Dict

import av

from .. import groups, plugins
from .._library import TrimelError
from .root_guard import Refused

TIME_BASE = Fraction(1, 90000)
FRAGMENTED = {"movflags": "frag_keyframe+empty_moov+default_base_moof"}
class VideoError(Exception):
    """The camera cannot be made into a video file (no frames, no key frame, a mux error)."""


class Reordered(Exception):
    """The camera's frames are not shown in the order they are stored (B-frames): the frames'
    timestamps then give no presentation times, so a copy would show them out of order."""


def _frames(real, camera, data=True):
    """(timestamp_us, key, data) of the camera's video frames, in reading order. A trip list
    file gives its recordings' frames one after another (their own timestamps, so the trip is
    one time line); a recording of it that no plugin reads is passed over, its time a gap."""
    parts = groups.read_list(real)
    if parts is None:
        yield from _file_frames(real, camera, data)
        return
    for part in parts:
        try:
            yield from _file_frames(part, camera, data)
        except TrimelError:
            continue


def _file_frames(real, camera, data):
    with plugins.find(real).open(real, camera) as recording:
        for frame in recording.frames():
            if frame.type in plugins.VIDEO_TYPES and frame.length:
                payload = ctypes.string_at(frame.data, frame.length) if data else None
                yield frame.timestamp, frame.type == plugins.FRAME_KEY, payload


def _from_first_key(frames):
    keyed = False
    for timestamp, key, data in frames:
        keyed = keyed or key
        if keyed:
            yield timestamp, key, data


class _FrameStream:
    """The camera's frames as one Annex-B byte stream for FFmpeg's raw H.264/H.265 reader.

    The reader's parser finds each frame's key flag and the decoder configuration; the
    frames' own timestamps are queued as their bytes are read, one per frame, since the raw
    reader knows none. Frames before the first key frame are left out.
    """

    def __init__(self, frames):
        self._frames = frames
        self._buffer = memoryview(b"")
        self.times = collections.deque()
        self._keyed = False

    def read(self, size=-1):
        while not self._buffer:
            item = next(self._frames, None)
            if item is None:
                return b""
            timestamp, key, data = item
            self._keyed = self._keyed or key
            if self._keyed:
                self.times.append(timestamp)
                self._buffer = memoryview(data)
        size = len(self._buffer) if size is None or size < 0 else size
        chunk, self._buffer = self._buffer[:size], self._buffer[size:]
        return bytes(chunk)


class _Clock:
    """Packet times from frame timestamps: from the camera's first key frame, never going back.

    Every camera's file starts at 0 (browsers disagree on honouring a file's start offset);
    the page places each camera on the recording's time line with its start (camera_start_us).
    """

    def __init__(self, frame_rate):
        self.first_us = None
        self.step = int(90000 / max(frame_rate, 1))
        self.last = None

    def pts(self, timestamp_us):
        if self.first_us is None:
            self.first_us = timestamp_us
        pts = max(0, (timestamp_us - self.first_us) * 9 // 100)
        if self.last is not None and pts <= self.last:
            pts = self.last + 1
        self.last = pts
        return pts


def camera_start_us(real, camera):
    """The timestamp of the camera's first key frame (where its file begins); None without one."""
    for timestamp, key, _ in _frames(real, camera, data=False):
        if key:
            return timestamp
    return None


def remux(real, camera, codec, frame_rate, target):
    """Copies the camera's frames into a fragmented MP4 at target."""
    frames = _FrameStream(_frames(real, camera))
    clock = _Clock(frame_rate)
    try:
        source = av.open(frames, "r", format="hevc" if codec == "h265" else "h264")
    except av.AVError as error:
        raise VideoError("camera %d: %s" % (camera, error)) from error
    with source, av.open(target, "w", format="mp4", options=FRAGMENTED) as output:
        if not source.streams.video:
            raise VideoError("camera %d has no video" % camera)
        template = source.streams.video[0]
        if template.codec_context.has_b_frames:
            raise Reordered()
        stream = output.add_stream(template=template)
        if codec == "h265":
            stream.codec_tag = "hvc1"
        count = 0
        for packet in source.demux(template):
            if packet.size == 0:
                continue  # the reader's end marker
            timestamp = frames.times.popleft() if frames.times else None
            pts = clock.pts(timestamp) if timestamp is not None else clock.last + clock.step
            clock.last = pts
            # The packet keeps the reader's time base (its duration, one frame, is given in it).
            in_base = packet.time_base
            packet.pts = packet.dts = int(Fraction(pts) * TIME_BASE / in_base)
            packet.stream = stream
            output.mux(packet)
            count += 1
        if count == 0:
            raise VideoError("camera %d has no key frame" % camera)


def transcode(real, camera, codec, frame_rate, target):
    """Decodes the camera's frames and encodes them as H.264 at the same size.

    Pictures leave the decoder in presentation order; each gets the earliest frame time not
    yet given, so frames stored out of order (B-frames) are shown in order.
    """
    decoder = av.CodecContext.create("hevc" if codec == "h265" else "h264", "r")
    clock = _Clock(frame_rate)
    times = []
    with av.open(target, "w", format="mp4", options=FRAGMENTED) as output:
        stream = None
        for timestamp, key, data in _from_first_key(_frames(real, camera)):
            packet = av.Packet(data)
            packet.pts = clock.pts(timestamp)
            packet.time_base = TIME_BASE
            heapq.heappush(times, packet.pts)
            for picture in decoder.decode(packet):
                stream = _encode(output, stream, picture, _earliest(times, clock), frame_rate)
        for picture in decoder.decode(None):
            stream = _encode(output, stream, picture, _earliest(times, clock), frame_rate)
        if stream is None:
            raise VideoError("camera %d has no picture that decodes" % camera)
        for packet in stream.encode(None):
            output.mux(packet)


def _earliest(times, clock):
    if times:
        return heapq.heappop(times)
    clock.last += clock.step  # a picture more than frames read: one frame after the last
    return clock.last


def _encode(output, stream, picture, pts, frame_rate):
    if stream is None:
        stream = output.add_stream("libx264", rate=frame_rate)
        stream.width, stream.height = picture.width, picture.height
        stream.pix_fmt = "yuv420p"
        stream.time_base = TIME_BASE
        stream.codec_context.time_base = TIME_BASE
        stream.options = {"preset": "veryfast", "tune": "zerolatency"}
    frame = picture.reformat(format="yuv420p")
    frame.pts = pts
    frame.pict_type = "NONE"  # the encoder chooses its own frame types
    frame.time_base = TIME_BASE
    for packet in stream.encode(frame):
        output.mux(packet)
    return stream


CACHE_PREFIX = "trimel-serve-video-"
# Free space the cache leaves on its disk (or a twentieth of the disk when that is less).
RESERVE_BYTES = 1 << 30
OWNER_LOCK = ".owner.lock"
# A cache folder without its lock file may be one a server is still setting up.
_SETTING_UP_S = 60


def _held_by_a_live_server(folder):
    """False when no process holds the folder's lock (its server is gone)."""
    try:
        fd = os.open(os.path.join(folder, OWNER_LOCK), os.O_RDONLY | os.O_NOFOLLOW | os.O_CLOEXEC)
    except FileNotFoundError:
        try:
            return time.time() - os.lstat(folder).st_mtime < _SETTING_UP_S
        except OSError:
            return True
    except OSError:
        return True
    try:
        fcntl.flock(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
    except OSError:
        return True
    finally:
        os.close(fd)
    return False


def remove_abandoned(parent=None):
    """Removes this user's cache folders in parent (the temporary folder) whose server is gone;
    the names of those removed."""
    parent = parent or tempfile.gettempdir()
    removed = []
    try:
        entries = list(os.scandir(parent))
    except OSError:
        return removed
    for entry in entries:
        if not entry.name.startswith(CACHE_PREFIX):
            continue
        try:
            st = entry.stat(follow_symlinks=False)
        except OSError:
            continue
        if not stat.S_ISDIR(st.st_mode) or st.st_uid != os.getuid():
            continue
        if not _held_by_a_live_server(entry.path):
            shutil.rmtree(entry.path, ignore_errors=True)
            removed.append(entry.name)
    return removed


class VideoCache:
    def __init__(self, limit_bytes=2 << 30):
        self.folder = tempfile.mkdtemp(prefix=CACHE_PREFIX)
        # Held until this process ends, however it ends.
        self._owner = os.open(os.path.join(self.folder, OWNER_LOCK), os.O_RDWR | os.O_CREAT | os.O_CLOEXEC, 0o600)
        fcntl.flock(self._owner, fcntl.LOCK_EX)
        self.limit_bytes = limit_bytes
        self._lock = threading.Lock()
        self._files: Dict[tuple, tuple] = {}  # key -> (path, size, last use)
        self._making: Dict[tuple, threading.Event] = {}
        self._failures: Dict[tuple, str] = {}

    def get(self, real, camera, codec, frame_rate, transcoded=False, pin=None) -> str:
        """The path of the camera's MP4 file, made now when not cached (raises VideoError).
        pin(real), when given, is a context giving the name to read real by."""
        st = os.stat(real)
        key = (real, st.st_size, st.st_mtime_ns, camera, transcoded)
        while True:
            with self._lock:
                known = self._files.get(key)
                if known and os.path.exists(known[0]):
                    self._files[key] = (known[0], known[1], time.monotonic())
                    return known[0]
                failure = self._failures.get(key)
                if failure:
                    raise VideoError(failure)
                waiting = self._making.get(key)
                if waiting is None:
                    done = self._making[key] = threading.Event()
                    break
            waiting.wait()
        try:
            with (pin(real) if pin else contextlib.nullcontext(real)) as source:
                path = self._make(key, source, camera, codec, frame_rate, transcoded)
        except Refused:
            raise  # the file is not there inside ROOT (any more): not a failure to keep
        except OSError as error:
            # The disk or the system (disk full, too many open files): not the recording's
            # fault, so the next request tries again, with room made meanwhile.
            with self._lock:
                self._trim()
            raise VideoError(str(error) or type(error).__name__) from error
        except (VideoError, TrimelError, av.AVError, ValueError) as error:
            # The recording's own (keyed by its size and time): failed again until it changes.
            with self._lock:
                self._failures[key] = str(error) or type(error).__name__
            raise VideoError(str(error)) from error
        finally:
            with self._lock:
                self._making.pop(key, None)
            done.set()
        return path

    def _make(self, key, real, camera, codec, frame_rate, transcoded):
        fd, temp = tempfile.mkstemp(suffix=".mp4.part", dir=self.folder)
        os.close(fd)
        try:
            if transcoded:
                transcode(real, camera, codec, frame_rate, temp)
            else:
                try:
                    remux(real, camera, codec, frame_rate, temp)
                except Reordered:
                    # Rare in recorders; shown in order only when decoded and encoded again.
                    transcode(real, camera, codec, frame_rate, temp)
            path = temp[: -len(".part")]
            os.replace(temp, path)
        finally:
            if os.path.exists(temp):
                os.unlink(temp)
        size = os.path.getsize(path)
        with self._lock:
            self._files[key] = (path, size, time.monotonic())
            self._trim()
        return path

    def _limit(self, total):
        """The bytes the cache may keep: limit_bytes, and less when its disk is filling (it
        leaves RESERVE_BYTES, or a twentieth of the disk when smaller, free)."""
        try:
            st = os.statvfs(self.folder)
        except OSError:
            return self.limit_bytes
        free = st.f_bavail * st.f_frsize
        reserve = min(RESERVE_BYTES, st.f_blocks * st.f_frsize // 20)
        return min(self.limit_bytes, max(0, total + free - reserve))

    def _trim(self):
        """Drops least recently used files while the cache is over its limit (the newest stays)."""
        total = sum(size for _, size, _ in self._files.values())
        limit = self._limit(total)
        for key, (path, size, _) in sorted(self._files.items(), key=lambda kv: kv[1][2])[:-1]:
            if total <= limit:
                break
            self._files.pop(key)
            total -= size
            try:
                os.unlink(path)
            except OSError:
                pass

    def close(self):
        shutil.rmtree(self.folder, ignore_errors=True)
        if self._owner >= 0:
            os.close(self._owner)
            self._owner = -1
