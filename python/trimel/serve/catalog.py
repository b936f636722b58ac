"""What the served folder holds: recorder folders with their days and recordings (found through
the plugins' search functions), plain media files a plugin reads, and what each recording is
(begin, length, cameras, codec, GPS).

The search values are those of the .grec plugin's folix_kwn.h (the layout every plugin with
searches uses), passed through the library unchanged. Descriptions are kept per file, keyed by
its size and modification time, so a page shown again does not read the recordings again.

Threads: any thread may call it (the server runs its calls on worker threads); the library
must be initialised for the life of the catalog. One lock guards the description cache.
"""

import contextlib
import ctypes
import datetime
import hashlib
import os
import shutil
import tempfile
import threading
from dataclasses import asdict, dataclass, field
from typing import Dict, List, Optional

from .. import _abi, _handles, groups as trip_groups, plugins, track
from ..groups import KWN_GROUP_FILES, KWN_SEARCH_GROUPS, KwnFileItem, KwnGroupItem, KwnSearch
from .._library import TrimelError, encode_path
from .root_guard import RootGuard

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
    # A camera group's cameras by name (the files of one moment, one per camera); empty for a
    # recording that holds its cameras in one file.
    camera_names: List[str] = field(default_factory=list)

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
    # A camera group's files (real paths) and camera names, by slot; empty for one file.
    files: List[str] = field(default_factory=list)
    camera_names: List[str] = field(default_factory=list)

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
        # First file of a camera group -> (its files, its camera names); guarded by _lock.
        self._groups: Dict[str, tuple] = {}
        # Recording -> the trip list file of its trip's first camera, and that list -> the
        # trip (request path of its first recording, gaps); guarded by _lock. The lists are
        # written into a private folder, never into ROOT.
        self._trip_of: Dict[str, str] = {}
        self._trips: Dict[str, tuple] = {}
        self._lists_folder = tempfile.mkdtemp(prefix="trimel-serve-trips-")
        # The server writes the lists itself: they are read by their own names.
        guard.own(self._lists_folder)

    def close(self):
        shutil.rmtree(self._lists_folder, ignore_errors=True)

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

    def _search_items(self, folder_real, plugin, begin_us, end_us, flags, item_type):
        folder = encode_path(folder_real)
        query = KwnSearch(folder=folder, beginUs=begin_us, endUs=end_us, flags=flags)
        raw = self.library.raw
        count = ctypes.c_uint32(0)
        name = plugin.encode("utf-8")
        code = raw.TRIMEL_SearchFile(ctypes.addressof(query), name, 0, ctypes.addressof(count))
        if code != 0:
            return code, []
        if count.value == 0:
            return 0, []
        items = (item_type * count.value)()
        capacity = ctypes.c_uint32(count.value)
        code = raw.TRIMEL_SearchFile(
            ctypes.addressof(query), name, ctypes.addressof(items), ctypes.addressof(capacity)
        )
        return code, list(items[: min(capacity.value, count.value)]) if code == 0 else []

    def search(self, folder_real, plugin, begin_us=0, end_us=0) -> List[Found]:
        """The recordings of a recorder folder overlapping begin..end (0: no end), by begin.

        The plugin's camera groups when it has them (one recording per moment, one file per
        camera), else its plain records."""
        code, groups = self._search_items(folder_real, plugin, begin_us, end_us, KWN_SEARCH_GROUPS, KwnGroupItem)
        if code == 1:
            code, plain = self._search_items(folder_real, plugin, begin_us, end_us, 0, KwnFileItem)
            groups = [None] * len(plain)
        else:
            plain = [g.item for g in groups]
        if code != 0:
            raise TrimelError("TRIMEL_SearchFile", code, folder_real)
        found = []
        for item, group in zip(plain, groups):
            real = os.path.realpath(item.path.decode("utf-8", "replace"))
            if not self.guard.contains(real):
                continue  # a plugin must not lead the pages out of ROOT
            files, names = [], []
            if group is not None:
                for entry in group.files[: min(group.fileCount, KWN_GROUP_FILES)]:
                    file_real = os.path.realpath(entry.path.decode("utf-8", "replace"))
                    if self.guard.contains(file_real):
                        files.append(file_real)
                        names.append(entry.camera.decode("utf-8", "replace"))
                if not files:
                    continue
                real = files[0]
                with self._lock:
                    self._groups[real] = (files, names, folder_real, plugin)
            cameras = list(range(len(files))) if files else _mask_list(item.channelMask)
            found.append(Found(self.guard.relative(real), item.beginUs, item.endUs, cameras, files, names))
        return sorted(found, key=lambda f: (f.begin_us, f.path))

    def group_of(self, real):
        """(files, camera names, folder searched, plugin) of the camera group whose first file
        is real, or None.

        Groups met by a search are remembered; otherwise the file's folder and the one above
        are searched (a folder per camera keeps its camera folders in the one above)."""
        with self._lock:
            known = self._groups.get(real)
        if known is not None:
            return known
        folder = os.path.dirname(real)
        for _ in range(2):
            if self.guard.contains(folder):
                checked = self.library.check_folder(folder)
                if checked is not None:
                    try:
                        self.search(folder, checked[1])
                    except TrimelError:
                        pass
                    with self._lock:
                        known = self._groups.get(real)
                    if known is not None:
                        return known
            folder = os.path.dirname(folder)
        return None

    def playable_group(self, real):
        """(files, camera names) of the group whose first file is real, without the files no
        plugin reads (a damaged file leaves the other cameras playing); None for no group."""
        group = self.group_of(real)
        if group is None:
            return None
        kept = [(path, name) for path, name in zip(group[0], group[1]) if self.library.check_file(path)]
        return [p for p, _ in kept], [n for _, n in kept]

    def camera_sources(self, real, cameras):
        """(file, in-file channel) of each camera of a recording: a group's readable files,
        channel 0 each, or the recording's own channels."""
        group = self.playable_group(real)
        if group is not None:
            return [(path, 0) for path in group[0]]
        return [(real, camera) for camera in cameras]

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
        group = self.playable_group(real)
        if group is not None and not group[0]:
            raise TrimelError("TRIMEL_OpenFile", 2, real)  # no camera of the group is readable
        # Every file is read by the name of the file opened beneath ROOT now.
        with contextlib.ExitStack() as stack:
            files = [stack.enter_context(self.guard.pin(path)) for path in (group[0] if group else [real])]
            with _handles.Playback(files) as playback:
                info = playback.info()
                gps = False
                for channel in range(len(files)):
                    try:
                        playback.first_gps(channel, GPS_PROBE_READS)
                        gps = True
                        break
                    except TrimelError:
                        pass
            codec = video_codec(files[0], info.video_codec)
        if group:
            cameras = list(range(len(group[0])))
        else:
            cameras = list(range(info.value20)) if info.value20 > 0 else [0]
        description = Description(
            path=self.request_path(real),
            name=os.path.basename(real),
            begin_us=info.begin_us,
            end_us=info.end_us,
            duration_ms=info.duration_ms,
            frame_rate=info.frame_rate,
            cameras=cameras,
            codec=codec,
            gps=gps,
            device=info.device,
            camera_names=list(group[1]) if group else [],
        )
        with self._lock:
            self._descriptions[key] = description
            while len(self._descriptions) > MAX_DESCRIPTIONS:
                del self._descriptions[next(iter(self._descriptions))]
        return description

    # ---- Trips ---------------------------------------------------------------------------

    def trip(self, real) -> Optional[str]:
        """The trip holding recording real as the library reads it: the trip list file of its
        first camera, whose cameras' lists stand as a group's files do (describe, camera
        sources, videos, captures and exports take them as they take a group's). None when
        real lies in no recorder folder or in no trip the search finds."""
        with self._lock:
            known = self._trip_of.get(real)
        if known is not None:
            return known
        where = self._recorder_of(real)
        if where is None:
            return None
        found = trip_groups.search(self.library, where[0], where[1])
        for trip in trip_groups.trips(found):
            if any(real in self._recording_files(r) for r in trip.recordings):
                return self._register_trip(real, trip)
        return None

    def day_trips(self, folder_real, plugin, day):
        """[(request path of its first recording, begin us, end us, recordings)] of the trips
        of more than one recording that begin on that day (UTC), by begin."""
        listed = []
        for trip in trip_groups.trips(trip_groups.search(self.library, folder_real, plugin)):
            first = trip.recordings[0]
            real = os.path.realpath(first.files[0] if first.files else first.path)
            begin_day = datetime.datetime.utcfromtimestamp(trip.begin_us / 1e6).strftime("%Y%m%d")
            if len(trip.recordings) > 1 and begin_day == day and self.guard.contains(real):
                listed.append((self.guard.relative(real), trip.begin_us, trip.end_us, len(trip.recordings)))
        return listed

    def trip_gaps(self, key, begin_us):
        """[(from ms, to ms)] of the trip's time no camera has a readable file for (a damaged
        minute), from begin_us; [] for anything but a trip."""
        with self._lock:
            known = self._trips.get(key)
        if known is None:
            return []
        return [(max(0, a - begin_us) // 1000, max(0, b - begin_us) // 1000) for a, b in known[1]]

    def request_path(self, real):
        """The request path of a recording, for a trip that of its first recording."""
        with self._lock:
            known = self._trips.get(real)
        return known[0] if known is not None else self.guard.relative(real)

    def _recorder_of(self, real):
        """(folder, plugin) searched for the recording's trip: its group's folder, or the
        recorder folder above its day folder."""
        group = self.group_of(real)
        if group is not None and group[2]:
            return group[2], group[3]
        recorder = os.path.dirname(os.path.dirname(real))
        plugin = self.recorder_plugin(recorder) if self.guard.contains(recorder) else None
        return (recorder, plugin) if plugin else None

    @staticmethod
    def _recording_files(recording):
        return {os.path.realpath(p) for p in (recording.files or [recording.path])}

    def _readable(self, recording):
        return any(self.library.check_file(p) for p in self._recording_files(recording))

    def _register_trip(self, real, trip):
        """Writes the trip's lists (named by their content, so the same trip gets the same
        files and the video cache keeps its videos) and remembers them."""
        lists = []
        for n, (_, paths) in enumerate(trip.lists()):
            paths = [os.path.realpath(p) for p in paths if self.guard.contains(os.path.realpath(p))]
            digest = hashlib.sha1("\n".join(paths).encode("utf-8", "surrogateescape")).hexdigest()[:16]
            target = os.path.join(self._lists_folder, "trip-%s.%d.trip" % (digest, n))
            if not os.path.exists(target):
                trip_groups.write_list(target, paths)
            lists.append(target)
        names = [name for name, _ in trip.lists()]
        first = trip.recordings[0]
        first_real = os.path.realpath(first.files[0] if first.files else first.path)
        with self._lock:
            if trip.cameras():
                self._groups[lists[0]] = (lists, names, None, None)
            self._trips[lists[0]] = (self.guard.relative(first_real), self._gaps(trip))
            for r in trip.recordings:
                for path in self._recording_files(r):
                    self._trip_of[path] = lists[0]
        return lists[0]

    def _gaps(self, trip):
        """(begin, end) in microseconds of each run of unreadable recordings between readable
        ones: the time the trip has no pictures for."""
        gaps, last_end, skipped = [], None, False
        for r in trip.recordings:
            if not self._readable(r):
                skipped = True
                continue
            if skipped and last_end is not None and r.begin_us > last_end:
                gaps.append((last_end, r.begin_us))
            last_end, skipped = max(last_end or 0, r.end_us), False
        return gaps

    def next_recording(self, real) -> Optional[str]:
        """The recording of the same recorder folder and day that begins within 2 s of this
        one's end, as a request path; None when there is none."""
        group = self.group_of(real)
        this = self.describe(real)
        if group is not None:
            candidates = self.search(group[2], group[3], this.end_us, this.end_us + FOLLOW_GAP_US + 1)
        else:
            day_folder = os.path.dirname(real)
            recorder = os.path.dirname(day_folder)
            day_name = os.path.basename(day_folder)
            if not self.guard.contains(recorder) or len(day_name) != 8 or not day_name.isdigit():
                return None
            plugin = self.recorder_plugin(recorder)
            if not plugin:
                return None
            candidates = self.day(recorder, plugin, day_name)
        for found in candidates:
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
