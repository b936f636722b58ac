"""Camera groups and trips through the plugins' searches.

The search values and records are those of the .grec plugin's folix_kwn.h, passed through the
library unchanged: a plugin with camera groups answers KwnGroupItem records when the query asks
for them (KWN_SEARCH_GROUPS), others their plain KwnFileItem records. A trip is a run of
consecutive recordings of one camera group (whose files keep their folders) or of one recorder
folder, each beginning at most a gap after the one before ends; the library reads a trip as one
recording from a trip list file ("Trips" in trimel.h), one per camera.

Threads: any thread, with the library initialised.
"""

import ctypes
import os
from dataclasses import dataclass, field
from typing import List, Optional

from ._library import TrimelError, encode_path

KWN_PATH_MAX = 260
KWN_SEARCH_GROUPS = 1
KWN_GROUP_FILES = 10
KWN_CAMERA_NAME = 32
TRIP_LIST_MAGIC = "#trimel-trip"
DEFAULT_GAP_US = 2_000_000


class KwnSearch(ctypes.Structure):
    _fields_ = [
        ("folder", ctypes.c_char_p),
        ("beginUs", ctypes.c_uint64),
        ("endUs", ctypes.c_uint64),
        ("channelMask", ctypes.c_uint32),
        ("flags", ctypes.c_uint32),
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


class KwnGroupFile(ctypes.Structure):
    _fields_ = [
        ("path", ctypes.c_char * KWN_PATH_MAX),
        ("camera", ctypes.c_char * KWN_CAMERA_NAME),
        ("slot", ctypes.c_uint32),
        ("reserved", ctypes.c_uint32),
        ("beginUs", ctypes.c_uint64),
        ("endUs", ctypes.c_uint64),
        ("size", ctypes.c_uint64),
    ]


class KwnGroupItem(ctypes.Structure):
    _fields_ = [
        ("item", KwnFileItem),
        ("fileCount", ctypes.c_uint32),
        ("reserved", ctypes.c_uint32),
        ("files", KwnGroupFile * KWN_GROUP_FILES),
    ]


assert ctypes.sizeof(KwnSearch) == 32 and ctypes.sizeof(KwnFileItem) == 296
assert ctypes.sizeof(KwnGroupFile) == 328 and ctypes.sizeof(KwnGroupItem) == 3584


@dataclass
class Recording:
    """One recording a search found: a camera group's files by slot, or one file with all
    its cameras (files empty)."""

    path: str
    begin_us: int
    end_us: int
    mask: int
    files: List[str] = field(default_factory=list)
    slots: List[int] = field(default_factory=list)
    cameras: List[str] = field(default_factory=list)


@dataclass
class Trip:
    begin_us: int
    end_us: int
    recordings: List[Recording]

    def cameras(self):
        """[(slot, name)] of a group trip's cameras; [] for multi-camera files."""
        named = {}
        for r in self.recordings:
            for slot, name in zip(r.slots, r.cameras):
                named.setdefault(slot, name)
        return sorted(named.items())

    def lists(self):
        """[(camera name, [paths])] of the trip list files to write: one per camera of a
        group, or one for multi-camera files (read with each of their channels)."""
        cameras = self.cameras()
        if not cameras:
            return [("", [r.path for r in self.recordings])]
        return [(name, [f for r in self.recordings for f, s in zip(r.files, r.slots) if s == slot])
                for slot, name in cameras]


def _items(library, folder, plugin, flags, item_type):
    query = KwnSearch(folder=encode_path(folder), beginUs=0, endUs=0, flags=flags)
    raw = library.raw
    count = ctypes.c_uint32(0)
    name = plugin.encode("utf-8")
    code = raw.TRIMEL_SearchFile(ctypes.addressof(query), name, 0, ctypes.addressof(count))
    if code != 0 or count.value == 0:
        return code, []
    items = (item_type * count.value)()
    capacity = ctypes.c_uint32(count.value)
    code = raw.TRIMEL_SearchFile(ctypes.addressof(query), name, ctypes.addressof(items),
                                 ctypes.addressof(capacity))
    return code, list(items[: min(capacity.value, count.value)]) if code == 0 else []


def search(library, folder, plugin) -> List[Recording]:
    """Every recording of a folder a plugin accepts, by begin time (raises TrimelError)."""
    code, groups = _items(library, folder, plugin, KWN_SEARCH_GROUPS, KwnGroupItem)
    if code == 1:  # a plugin without group records
        code, plain = _items(library, folder, plugin, 0, KwnFileItem)
        groups = [None] * len(plain)
    else:
        plain = [g.item for g in groups]
    if code != 0:
        raise TrimelError("TRIMEL_SearchFile", code, folder)
    found = []
    for item, group in zip(plain, groups):
        text = lambda raw: raw.decode("utf-8", "replace")  # noqa: E731
        recording = Recording(text(item.path), item.beginUs, item.endUs, item.channelMask)
        if group is not None:
            for entry in group.files[: min(group.fileCount, KWN_GROUP_FILES)]:
                recording.files.append(text(entry.path))
                recording.slots.append(entry.slot)
                recording.cameras.append(text(entry.camera))
        found.append(recording)
    return sorted(found, key=lambda r: (r.begin_us, r.path))


def trips(recordings: List[Recording], gap_us: int = DEFAULT_GAP_US) -> List[Trip]:
    """The trips of a search's recordings: a recording joins the trip whose last end lies
    within gap_us of its begin and whose files have the same folders."""
    made: List[Trip] = []
    folders: List[frozenset] = []
    for r in sorted(recordings, key=lambda r: r.begin_us):
        mine = frozenset(os.path.dirname(f) for f in r.files)
        joined: Optional[Trip] = None
        for trip, theirs in zip(made, folders):
            if abs(r.begin_us - trip.end_us) <= gap_us and theirs == mine:
                joined = trip
                break
        if joined is None:
            joined = Trip(r.begin_us, r.end_us, [])
            made.append(joined)
            folders.append(mine)
        joined.recordings.append(r)
        joined.end_us = max(joined.end_us, r.end_us)
    return sorted(made, key=lambda t: t.begin_us)


def write_list(path, paths):
    """Writes a trip list file naming paths (absolute), under a temporary name, then renamed."""
    temp = path + ".part"
    with open(temp, "w", encoding="utf-8") as f:
        f.write(TRIP_LIST_MAGIC + "\n")
        for p in paths:
            f.write(os.path.abspath(p) + "\n")
    os.replace(temp, path)
    return path


def read_list(path) -> Optional[List[str]]:
    """The recordings a trip list file names, in order (relative paths from the list's folder;
    empty lines and '#' lines passed over); None when path is not a trip list file."""
    try:
        with open(path, "rb") as f:
            if not f.read(len(TRIP_LIST_MAGIC)) == TRIP_LIST_MAGIC.encode():
                return None
            text = f.read().decode("utf-8", "surrogateescape")
    except OSError:
        return None
    folder = os.path.dirname(os.path.abspath(path))
    lines = [line.strip("\r") for line in text.split("\n")[1:]]
    return [os.path.join(folder, line) for line in lines if line and not line.startswith("#")]
