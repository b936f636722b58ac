"""What the served folder holds: recorder folders with their days and recordings (found through
the plugins' search functions), plain media files a plugin reads, and what each recording is
(begin, length, cameras, codec, GPS).

The search values are those of the .grec plugin's folix_kwn.h (the layout every plugin with
searches uses), passed through the library unchanged. Descriptions are kept per file, keyed by
its size and modification time, so a page shown again does not read the recordings again.

Threads: any thread may call it (the server runs its calls on worker threads); the library
must be initialised for the life of the catalog. One lock guards the description cache.
"""

import ctypes
import datetime
import os
import threading
from dataclasses import asdict, dataclass
from typing import Dict, List, Optional

from .. import _abi, _handles, plugins, track
from .._library import TrimelError, encode_path
from .root_guard import RootGuard

KWN_PATH_MAX = 260
# Walking stops at this depth below ROOT and after this many folders: a page must not hang
# on a huge tree.
MAX_DEPTH = 6
MAX_FOLDERS = 5000
# A recording follows the one before it when it begins at most this long after its end.
FOLLOW_GAP_US = 2_000_000
# Reads the first-GPS check may take before it says "no GPS".
GPS_PROBE_READS = 3000
# Descriptions kept; beyond this the oldest go (a day page describes its recordings again).
MAX_DESCRIPTIONS = 20000


class KwnSearch(ctypes.Structure):
    _fields_ = [
        ("folder", ctypes.c_char_p),
        ("beginUs", ctypes.c_uint64),
        ("endUs", ctypes.c_uint64),
        ("channelMask", ctypes.c_uint32),
        ("reserved", ctypes.c_uint32),
    ]


class KwnFileItem(ctypes.Structure):
    _fields_ = [
        ("path", ctypes.c_char * KWN_PATH_MAX),
        ("channelMask", ctypes.c_uint32),
        ("beginUs", ctypes.c_uint64),
        ("endUs", ctypes.c_uint64),
        ("size", ctypes.c_uint64),
        ("kindMask", ctypes.c_uint32),
        ("reserved", ctypes.c_uint32),
    ]


assert ctypes.sizeof(KwnSearch) == 32 and ctypes.sizeof(KwnFileItem) == 296


_TOO_LONG = "path too long for the library (at most %d bytes)" % (_abi.PATH_SIZE - 1)


@dataclass(frozen=True)
class Description:
    """One recording as the pages show it."""

    path: str  # below ROOT
    name: str
    begin_us: int
    end_us: int
    duration_ms: int
    frame_rate: int
    cameras: List[int]
    codec: str  # "h264" or "h265"
    gps: bool
    device: str

    @property
    def begin(self):
        return track.utc_text(self.begin_us)

    def as_json(self):
        data = asdict(self)
        data["begin"] = self.begin
        data["end"] = track.utc_text(self.end_us)
        return data


@dataclass(frozen=True)
class Found:
    """A recording the search found (or a plain file): where, when, which cameras."""

    path: str  # below ROOT
    begin_us: int
    end_us: int
    cameras: List[int]

    @property
    def day(self):
        return datetime.datetime.utcfromtimestamp(self.begin_us / 1e6).strftime("%Y%m%d")


def _mask_list(mask):
    return [c for c in range(32) if mask & (1 << c)]


class Catalog:
    def __init__(self, guard: RootGuard, library: _handles.Library):
        self.guard = guard
        self.library = library
        self._lock = threading.Lock()
        self._descriptions: Dict[tuple, Description] = {}

    # ---- The tree ----------------------------------------------------------------------

    def sources(self):
        """(recorder folders, plain media files, entries that cannot be read) below ROOT, as
        request paths, sorted; the last with the reason ([(path, reason)]).

        A folder some plugin accepts as a recorder folder is listed with its plugin and not
        walked further; every other file a plugin reads is a plain media file. A path too long
        for the library or a folder that cannot be listed is named with its reason instead of
        failing the listing. Hidden names are left out.
        """
        recorders, files, unreadable = [], [], []
        count = 0
        root_depth = self.guard.root.rstrip("/").count("/")

        def refused(error):
            path = getattr(error, "filename", None)
            if path:
                unreadable.append((self.guard.relative(os.fsdecode(path)), error.strerror or str(error)))

        for folder, dirs, names in os.walk(self.guard.root, followlinks=False, onerror=refused):
            count += 1
            dirs[:] = sorted(d for d in dirs if not d.startswith("."))
            if count > MAX_FOLDERS or folder.count("/") - root_depth >= MAX_DEPTH:
                dirs[:] = []
            try:
                checked = self.library.check_folder(folder)
            except ValueError:
                unreadable.append((self.guard.relative(folder), _TOO_LONG))
                dirs[:] = []
                continue
            if checked is not None:
                recorders.append((self.guard.relative(folder), checked[1]))
                dirs[:] = []
                continue
            for name in sorted(names):
                if name.startswith("."):
                    continue
                relative = self.guard.relative(os.path.join(folder, name))
                real = self.guard.resolve_file(relative)
                try:
                    readable = real and self.library.check_file(real)
                except ValueError:
                    unreadable.append((relative, _TOO_LONG))
                    continue
                if readable:
                    files.append(relative)
        return recorders, files, sorted(unreadable)

    def recorder_plugin(self, folder_real) -> Optional[str]:
        checked = self.library.check_folder(folder_real)
        return checked[1] if checked else None

    def search(self, folder_real, plugin, begin_us=0, end_us=0) -> List[Found]:
        """The recordings of a recorder folder overlapping begin..end (0: no end), by begin."""
        folder = encode_path(folder_real)
        query = KwnSearch(folder=folder, beginUs=begin_us, endUs=end_us)
        raw = self.library.raw
        count = ctypes.c_uint32(0)
        name = plugin.encode("utf-8")
        code = raw.TRIMEL_SearchFile(ctypes.addressof(query), name, 0, ctypes.addressof(count))
        if code != 0:
            raise TrimelError("TRIMEL_SearchFile", code, folder_real)
        if count.value == 0:
            return []
        items = (KwnFileItem * count.value)()
        capacity = ctypes.c_uint32(count.value)
        code = raw.TRIMEL_SearchFile(
            ctypes.addressof(query), name, ctypes.addressof(items), ctypes.addressof(capacity)
        )
        if code != 0:
            raise TrimelError("TRIMEL_SearchFile", code, folder_real)
        found = []
        for item in items[: min(capacity.value, count.value)]:
            real = os.path.realpath(item.path.decode("utf-8", "replace"))
            if not self.guard.contains(real):
                continue  # a plugin must not lead the pages out of ROOT
            found.append(Found(self.guard.relative(real), item.beginUs, item.endUs, _mask_list(item.channelMask)))
        return sorted(found, key=lambda f: (f.begin_us, f.path))

    def days(self, folder_real, plugin) -> Dict[str, List[Found]]:
        by_day: Dict[str, List[Found]] = {}
        for found in self.search(folder_real, plugin):
            by_day.setdefault(found.day, []).append(found)
        return by_day

    def day(self, folder_real, plugin, day) -> List[Found]:
        begin = datetime.datetime.strptime(day, "%Y%m%d").replace(tzinfo=datetime.timezone.utc)
        begin_us = int(begin.timestamp()) * 1_000_000
        return [f for f in self.search(folder_real, plugin, begin_us, begin_us + 86_400_000_000) if f.day == day]

    # ---- Recordings ----------------------------------------------------------------------

    def describe(self, real) -> Description:
        """The description of a recording (raises TrimelError when no plugin reads it)."""
        st = os.stat(real)
        key = (real, st.st_size, st.st_mtime_ns)
        with self._lock:
            known = self._descriptions.get(key)
        if known is not None:
            return known
        with self.guard.pin(real) as pinned:
            with _handles.Playback([pinned]) as playback:
                info = playback.info()
                try:
                    playback.first_gps(0, GPS_PROBE_READS)
                    gps = True
                except TrimelError:
                    gps = False
            codec = video_codec(pinned, info.video_codec)
        cameras = list(range(info.value20)) if info.value20 > 0 else [0]
        description = Description(
            path=self.guard.relative(real),
            name=os.path.basename(real),
            begin_us=info.begin_us,
            end_us=info.end_us,
            duration_ms=info.duration_ms,
            frame_rate=info.frame_rate,
            cameras=cameras,
            codec=codec,
            gps=gps,
            device=info.device,
        )
        with self._lock:
            self._descriptions[key] = description
            while len(self._descriptions) > MAX_DESCRIPTIONS:
                del self._descriptions[next(iter(self._descriptions))]
        return description

    def next_recording(self, real) -> Optional[str]:
        """The recording of the same recorder folder and day that begins within 2 s of this
        one's end, as a request path; None when there is none."""
        day_folder = os.path.dirname(real)
        recorder = os.path.dirname(day_folder)
        if not self.guard.contains(recorder):
            return None
        plugin = self.recorder_plugin(recorder)
        if not plugin:
            return None
        this = self.describe(real)
        for found in self.day(recorder, plugin, os.path.basename(day_folder)):
            if found.path == this.path:
                continue
            if this.end_us <= found.begin_us <= this.end_us + FOLLOW_GAP_US:
                return found.path
        return None


def video_codec(real, codec_value) -> str:
    """"h264" or "h265": the file information's codec, or when it leaves that to the plugin,
    the first network unit of the first key frame."""
    if codec_value in (3, 4):
        return "h265"
    if codec_value != 0:
        return "h264"
    try:
        with plugins.find(real).open(real, 0) as recording:
            for frame in recording.frames():
                if frame.type in plugins.VIDEO_TYPES:
                    return nal_codec(ctypes.string_at(frame.data, min(frame.length, 64)))
    except TrimelError:
        pass
    return "h264"


def nal_codec(data: bytes) -> str:
    """The codec of Annex-B data by its first network unit header."""
    start = data.find(b"\x00\x00\x01")
    if start < 0 or start + 3 >= len(data):
        return "h264"
    header = data[start + 3]
    # An H.265 unit header is two bytes, the second (layer 0, temporal id 0) almost always 1.
    second = data[start + 4] if start + 4 < len(data) else 0
    if (header >> 1) & 0x3F in (19, 20, 21, 32, 33, 34, 35, 39) and second == 1:
        return "h265"
    return "h264"
