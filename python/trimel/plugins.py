"""The recording plugins beside libtrimel.so, called directly through their own interface.

    from trimel import plugins
    plugin = plugins.find("/storage/bus-0412/20261215/060000.grec")
    with plugin.open(path, channel=0) as recording:
        print(recording.terminal_info().watermark)
        for frame in recording.frames():
            if frame.type in plugins.VIDEO_TYPES:
                print(frame.timestamp, plugin.check_mark(frame))

The plugins are those the library loads: every plugin/folix_*/libfolix_*.so beside the
libtrimel.so this process uses, in file-name order, the first of a name counting. A plugin is
loaded once per process and kept (as the library keeps its own); when the library has
loaded the same file, both share it.

Threads: a RecordingFile is used by one thread at a time; different ones may be read at once.
"""

import ctypes
import glob
import os
import threading
from ctypes import byref
from typing import Any, Dict, Iterator, List, Optional, Tuple, Union

from . import _abi, _folix
from ._library import PathText, TrimelError, check, encode_path, loaded_library_path

FRAME_KEY = _folix.CONSTANTS["FOLIX_FRAME_KEY"]
FRAME_VIDEO = _folix.CONSTANTS["FOLIX_FRAME_VIDEO"]
FRAME_AUDIO = _folix.CONSTANTS["FOLIX_FRAME_AUDIO"]
FRAME_INFO = _folix.CONSTANTS["FOLIX_FRAME_INFO"]
VIDEO_TYPES = (FRAME_KEY, FRAME_VIDEO)
REQUEST_PLAIN = _folix.CONSTANTS["FOLIX_REQUEST_PLAIN"]

# A read that hands out no frame is allowed (a plugin may pass over a damaged record), but
# a plugin that keeps doing so without ever reporting the end would hold a task for ever.
_MAX_EMPTY_READS = 100000

_lock = threading.Lock()
_loaded: Dict[str, "Plugin"] = {}


class Plugin:
    """One loaded plugin library; functions it lacks are None in `functions`."""

    def __init__(self, path: str) -> None:
        self.path = path
        self.name = os.path.basename(path)
        self._cdll = ctypes.CDLL(path, mode=os.RTLD_NOW | os.RTLD_LOCAL)
        self.functions = _folix.bind(self._cdll)
        # A plugin is initialised right after loading; for a file the library has loaded too
        # this only repeats what the library did at its own load.
        if self.functions["Initialize"]:
            self.functions["Initialize"]()

    def __repr__(self) -> str:
        return "Plugin(%r)" % self.path

    def accepts(self, path: PathText) -> bool:
        """True when the plugin says it reads the file (FOLIX_CheckFileName gives 0)."""
        function = self.functions["CheckFileName"]
        return bool(function) and int(function(encode_path(path))) == 0

    def open(self, path: PathText, channel: int = 0) -> "RecordingFile":
        function = self.functions["FEOpenFile"]
        if not function:
            raise TrimelError("FOLIX_FEOpenFile", 1, "%s cannot open files" % self.name)
        handle = ctypes.c_size_t(0)
        code = function(encode_path(path), int(channel), None, 0, 0, byref(handle))
        check("FOLIX_FEOpenFile", code, "%s, channel %d, by %s" % (os.fsdecode(path), channel, self.name))
        return RecordingFile(self, handle.value)

    def check_mark(self, frame: Union[_abi.FRAME, Tuple[Any, int]]) -> bool:
        """True when the plugin verifies the frame's mark (FOLIX_CheckWaterMark gives 0).

        frame: a FRAME record as frames() hands it out, or (data, length).
        """
        function = self.functions["CheckWaterMark"]
        if not function:
            return False
        data, length = (frame.data, frame.length) if isinstance(frame, _abi.FRAME) else frame
        if isinstance(data, (bytes, bytearray)):
            data = (ctypes.c_uint8 * len(data)).from_buffer_copy(data)
        return int(function(data, length)) == 0


class RecordingFile:
    """An open recording of a plugin: one camera channel, closed by close() or `with`."""

    def __init__(self, plugin: Plugin, handle: int) -> None:
        self.plugin = plugin
        self._handle = handle
        self._open = True

    def _function(self, name: str) -> Any:
        if not self._open:
            raise TrimelError("FOLIX_" + name, 1, "recording is closed")
        function = self.plugin.functions[name]
        if not function:
            raise TrimelError("FOLIX_" + name, 1, "%s lacks it" % self.plugin.name)
        return function

    def file_info(self) -> _abi.FILEINFO:
        record = _abi.FILEINFO()
        check("FOLIX_FEGetFileInfo", self._function("FEGetFileInfo")(self._handle, byref(record)))
        return record

    def terminal_info(self) -> _abi.TERMINALINFO:
        """The terminal information record; all zero when the plugin cannot tell it."""
        record = _abi.TERMINALINFO()
        function = self.plugin.functions["FEGetTerminalInfo"]
        if self._open and function and function(self._handle, byref(record)) != 0:
            record = _abi.TERMINALINFO()
        return record

    def frames(self) -> Iterator[_abi.FRAME]:
        """Every frame record from the read position to the end, in the plugin's order.

        Each record (and the data it points to) is valid until the next one is taken.
        """
        read = self._function("FEReadFrame")
        first, second = _abi.FRAME(), _abi.FRAME()
        empty = 0
        while True:
            first.length = second.length = 0
            second.type = REQUEST_PLAIN
            if read(self._handle, byref(first), byref(second)) != 0:
                return
            if not first.length and not second.length:
                empty += 1
                if empty > _MAX_EMPTY_READS:
                    raise TrimelError("FOLIX_FEReadFrame", 1, "%s reads on without frames or end" % self.plugin.name)
                continue
            empty = 0
            for record in (first, second):
                if record.length:
                    yield record

    def close(self) -> None:
        if self._open:
            self._open = False
            function = self.plugin.functions["FECloseFile"]
            if function:
                function(self._handle)

    def __enter__(self) -> "RecordingFile":
        return self

    def __exit__(self, *exc: object) -> None:
        self.close()

    def __del__(self) -> None:
        try:
            self.close()
        except Exception:
            pass


def plugin_folder() -> str:
    """The plugin folder of the library this process uses (loading the library if needed)."""
    return os.path.join(os.path.dirname(os.path.realpath(loaded_library_path())), "plugin")


def installed() -> List[str]:
    """The plugin files the library loads, in the order it tries them."""
    by_name: Dict[str, str] = {}
    for folder in sorted(glob.glob(os.path.join(glob.escape(plugin_folder()), "folix_*"))):
        if not os.path.isdir(folder):
            continue
        for path in sorted(glob.glob(os.path.join(glob.escape(folder), "libfolix_*.so"))):
            by_name.setdefault(os.path.basename(path), path)
    return [by_name[name] for name in sorted(by_name)]


def load(path: str) -> Plugin:
    """The plugin of that file, loaded once per process."""
    with _lock:
        plugin = _loaded.get(path)
        if plugin is None:
            plugin = _loaded[path] = Plugin(path)
        return plugin


def by_name(name: str) -> Plugin:
    """The installed plugin of that file name (libfolix_kwn.so)."""
    for path in installed():
        if os.path.basename(path) == name:
            return load(path)
    raise TrimelError("FOLIX_Initialize", 1, "no plugin %s in %s" % (name, plugin_folder()))


def find(path: PathText, name: Optional[str] = None) -> Plugin:
    """The named plugin, or the first installed plugin that says it reads the file."""
    if name:
        return by_name(name)
    for candidate in installed():
        plugin = load(candidate)
        if plugin.accepts(path):
            return plugin
    raise TrimelError("FOLIX_CheckFileName", 1, "no plugin reads %s" % os.fsdecode(path))
