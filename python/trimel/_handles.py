"""Pythonic classes over the library's handles.

Callbacks: every C function object handed to the library for a handle is kept until the
handle is closed, also one that was replaced or removed since: the library may still be
calling the old one on its own thread while the new one is being set, and only the close
(which ends the handle's threads) says that none of them will run again. The callbacks the
classes register themselves reach their object through weak references, so a handle nobody
holds any more is finalized (and closed) as soon as it is dropped instead of living on in a
reference cycle. A Python callback that raises never unwinds into the library: the first
exception is kept and raised again on the host's thread at the next wait, iteration or close,
as CallbackError.

Threads: the library calls callbacks on its own worker threads. As in C, a callback must not
control the handle that called it; close() inside one of the handle's own callbacks (or inside
a call of its own on the same thread) raises TrimelError and leaves the handle open, since the
close would wait for that very thread. Every call of a handle counts as a use while it runs:
close() from another thread lets no new call in (they raise TrimelError "handle is closed"),
waits for the calls under way, and only then closes the library's handle and lets go of the
callbacks. A handle dropped inside a callback of its own library thread is closed from a
short-lived helper thread instead.
"""

import collections
import contextlib
import ctypes
import datetime
import queue
import threading
import weakref
from ctypes import byref, c_char, c_int32, c_size_t, c_void_p
from dataclasses import dataclass
import os
from typing import Any, Callable, Dict, Iterator, List, Optional, Sequence, Tuple, TypeVar, Union

from . import _abi
from ._library import PathText, TrimelError, cdll, check, encode_path
from .track import GpsFix, InfoRecord, parse_info_record

_H = TypeVar("_H", bound="_Handle")

_TEXT_ENCODING = "utf-8"

_gil_ensure = ctypes.pythonapi.PyGILState_Ensure
_gil_ensure.restype = ctypes.c_int
_gil_release = ctypes.pythonapi.PyGILState_Release
_gil_release.argtypes = [ctypes.c_int]


class _Busy(threading.local):
    """Per thread: the handles (by their _Callbacks' id) this thread is calling or running a
    callback of, with how deep."""

    def __init__(self) -> None:
        self.depth: Dict[int, int] = {}

    def enter(self, key: int) -> None:
        self.depth[key] = self.depth.get(key, 0) + 1

    def leave(self, key: int) -> None:
        left = self.depth[key] - 1
        if left:
            self.depth[key] = left
        else:
            del self.depth[key]


_busy = _Busy()


class _ThreadPin:
    """Keeps the interpreter's state of a library thread between callbacks.

    A callback on a thread the interpreter does not own makes a thread state on entry and
    deletes it on return; for the thousands of frames of a separation that is most of the
    time spent. Taking one more reference at the first callback keeps the state alive, and
    giving it back in a callback on the same thread lets the last return delete it. The
    reference lives in a thread-local of the interpreter, so a new thread that happens to get
    a finished thread's id starts afresh. A thread that ends without giving it back (a
    separation stopped before its end) leaves its state behind, a few kilobytes.
    """

    def __init__(self) -> None:
        self._local = threading.local()

    def hold(self) -> None:
        if getattr(self._local, "state", None) is None:
            self._local.state = _gil_ensure()

    def let_go(self) -> None:
        state = getattr(self._local, "state", None)
        if state is not None:
            self._local.state = None
            _gil_release(state)


class CallbackError(TrimelError):
    """A Python callback raised while the library called it."""

    def __init__(self, where: str, error: BaseException) -> None:
        Exception.__init__(self, "callback %s raised %r" % (where, error))
        self.function = where
        self.code = None
        self.reason = ""
        self.detail = repr(error)
        self.__cause__ = error


class _Callbacks:
    """Keeps registered C callbacks alive and catches what Python callbacks raise.

    Every C function made here stays referenced until clear(), which runs only after the
    handle was closed: replacing a callback does not free the one the library may be running.
    """

    def __init__(self) -> None:
        self._kept: List[Any] = []
        self._lock = threading.Lock()
        self._error: Optional[Tuple[str, BaseException]] = None

    def make(self, slot: str, ctype: Any, fn: Optional[Callable[..., None]]) -> Any:
        if fn is None:
            return ctype()  # a null function pointer unregisters
        call = fn
        key = id(self)

        def guarded(*args: Any) -> None:
            _busy.enter(key)
            try:
                call(*args)
            except BaseException as error:  # nothing may unwind into C
                with self._lock:
                    if self._error is None:
                        self._error = (slot, error)
            finally:
                _busy.leave(key)

        cfunc = ctype(guarded)
        with self._lock:
            self._kept.append(cfunc)
        return cfunc

    def raise_pending(self) -> None:
        with self._lock:
            pending, self._error = self._error, None
        if pending:
            raise CallbackError(*pending)

    def clear(self) -> None:
        with self._lock:
            self._kept.clear()


def _text(value: Optional[str]) -> Optional[bytes]:
    return None if value is None else value.encode(_TEXT_ENCODING)


def _params(params: Optional[Sequence[str]]) -> Tuple[Any, int]:
    """(pointer, count) of OpenParam records from a list of texts (at most 39 bytes each)."""
    if not params:
        return None, 0
    records = (_abi.OPENPARAM * len(params))()
    for record, text in zip(records, params):
        data = text.encode(_TEXT_ENCODING)
        if len(data) >= 40:
            raise ValueError("open parameter longer than 39 bytes: %r" % text)
        record.text = data
    return records, len(params)


def _name_slots(paths: Sequence[PathText]) -> Any:
    if not 1 <= len(paths) <= _abi.MAX_CHANNELS:
        raise ValueError("1 to %d recordings, not %d" % (_abi.MAX_CHANNELS, len(paths)))
    slots = ((c_char * _abi.PATH_SIZE) * len(paths))()
    for slot, path in zip(slots, paths):
        slot.value = encode_path(path)
    return slots


def _systemtime_text(st: _abi.SYSTEMTIME) -> str:
    return "%04d-%02d-%02dT%02d:%02d:%02d.%03d" % (
        st.wYear,
        st.wMonth,
        st.wDay,
        st.wHour,
        st.wMinute,
        st.wSecond,
        st.wMilliseconds,
    )


@dataclass(frozen=True)
class RecordingInfo:
    """File information of a playback handle, and its recorder information when known."""

    begin_us: int
    end_us: int
    duration_ms: int
    frame_rate: int
    video_codec: int
    value20: int
    value24: int
    begin_time: str
    device: str = ""
    model: str = ""
    serial: str = ""
    watermarked: bool = False

    @property
    def begin(self) -> str:
        moment = datetime.datetime(1970, 1, 1) + datetime.timedelta(microseconds=self.begin_us)
        return moment.strftime("%Y-%m-%dT%H:%M:%SZ")

    @classmethod
    def from_records(cls, info: _abi.FILEINFO, terminal: Optional[_abi.TERMINALINFO] = None) -> "RecordingInfo":
        extra: Dict[str, Any] = {}
        if terminal is not None:
            extra = dict(
                device=terminal.deviceName.decode(_TEXT_ENCODING, "replace"),
                model=terminal.model.decode(_TEXT_ENCODING, "replace"),
                serial=terminal.serial.decode(_TEXT_ENCODING, "replace"),
                watermarked=terminal.watermark != 0,
            )
        return cls(
            begin_us=info.beginTimestamp,
            end_us=info.endTimestamp,
            duration_ms=info.durationMs,
            frame_rate=info.frameRate or 25,
            video_codec=info.videoCodec,
            value20=info.value20,
            value24=info.value24,
            begin_time=_systemtime_text(info.beginTime),
            **extra,
        )


@dataclass(frozen=True)
class SoundFrame:
    timestamp_us: int
    data: bytes


@dataclass(frozen=True)
class Picture:
    """A decoded picture, planes packed without padding: Y width x height, U and V at half
    width and height."""

    channel: int
    width: int
    height: int
    timestamp_us: int
    y: bytes
    u: bytes
    v: bytes


def _plane(pointer: Any, pitch: int, width: int, height: int) -> bytes:
    if height <= 0 or width <= 0:
        return b""
    data = ctypes.string_at(pointer, pitch * (height - 1) + width)
    if pitch == width:
        return data
    return b"".join(data[row * pitch : row * pitch + width] for row in range(height))


class Library:
    """The library's life: initialise on entering, uninitialise on leaving.

    Contexts may nest (also from several objects); the library is initialised by the first
    and uninitialised by the last, on the thread that uses them.
    """

    _users = 0
    _users_lock = threading.Lock()

    def __init__(self) -> None:
        self.raw = cdll()

    def __enter__(self) -> "Library":
        with Library._users_lock:
            if Library._users == 0:
                check("TRIMEL_Initialize", self.raw.TRIMEL_Initialize())
            Library._users += 1
        return self

    def __exit__(self, *exc: object) -> None:
        with Library._users_lock:
            Library._users -= 1
            if Library._users == 0:
                self.raw.TRIMEL_UnInitialize()

    def check_file(self, path: PathText) -> Optional[str]:
        """The plugin that reads path, or None when none does."""
        name = ctypes.create_string_buffer(_abi.PATH_SIZE)
        if self.raw.TRIMEL_CheckFileName(encode_path(path), name) != 0:
            return None
        return name.value.decode(_TEXT_ENCODING)

    def check_folder(self, folder: PathText) -> Optional[Tuple[int, str]]:
        """(code, plugin) of the first plugin that accepts a recorder folder, or None."""
        name = ctypes.create_string_buffer(_abi.PATH_SIZE)
        text = ctypes.create_string_buffer(encode_path(folder))
        code = self.raw.TRIMEL_CheckFolder(ctypes.addressof(text), 0, 0, 0, name, 0, 0)
        if code not in (0, 3):
            return None
        return code, name.value.decode(_TEXT_ENCODING)

    def copy_file(
        self, source: PathText, destination: PathText, plugin: Optional[str] = None, fail_if_exists: bool = True
    ) -> None:
        """Copies a recording with its plugin (the one that reads it, unless named)."""
        if plugin is None:
            plugin = self.check_file(source)
            if plugin is None:
                raise TrimelError("TRIMEL_CheckFileName", 1, "no plugin reads %s" % os.fsdecode(source))
        check(
            "TRIMEL_CopyFile",
            self.raw.TRIMEL_CopyFile(
                _text(plugin), encode_path(source), encode_path(destination), int(fail_if_exists)
            ),
        )

    def set_video_param(self, value: int) -> None:
        check("TRIMEL_SetVideoParam", self.raw.TRIMEL_SetVideoParam(int(value)))

    def set_watermark(self, enable: bool) -> None:
        check("TRIMEL_SetCorvaneWatermark", self.raw.TRIMEL_SetCorvaneWatermark(int(enable)))

    def info(self, path: PathText, plugin: Optional[str] = None, channel: int = 0) -> RecordingInfo:
        with Playback([path], channels=[channel], plugin=plugin) as playback:
            return playback.info()

    def playback(self, paths: Sequence[PathText], **options: Any) -> "Playback":
        return Playback(paths, **options)

    def separation(self, path: PathText, **options: Any) -> "Separation":
        return Separation(path, **options)

    def conversion(self, paths: Sequence[PathText], **options: Any) -> "Conversion":
        return Conversion(paths, **options)


class _Handle:
    """One library handle: the export family's close function and the callbacks it holds."""

    _close_name = ""

    def __init__(self) -> None:
        self.raw = cdll()
        self._handle = c_void_p()
        self._callbacks = _Callbacks()
        # Lock order: _state before _Callbacks._lock. _users counts the calls under way; once
        # _closing is set no new call starts.
        self._state = threading.Condition()
        self._users = 0
        self._closing = False

    @contextlib.contextmanager
    def _use(self, name: str) -> Iterator[c_void_p]:
        """The library's handle for one call; TrimelError "handle is closed" once a close began."""
        with self._state:
            if self._closing or not self._handle:
                raise TrimelError(name, 1, "handle is closed")
            self._users += 1
        key = id(self._callbacks)
        _busy.enter(key)
        try:
            yield self._handle
        finally:
            _busy.leave(key)
            with self._state:
                self._users -= 1
                if self._users == 0:
                    self._state.notify_all()

    def _call(self, name: str, *args: Any) -> int:
        with self._use(name) as handle:
            code: int = getattr(self.raw, name)(handle, *args)
        check(name, code)
        return code

    @property
    def closed(self) -> bool:
        return not self._handle

    def _release(self) -> None:
        """Lets go of whatever the library's threads may be waiting on before a close."""

    def close(self) -> None:
        """Closes the handle once the calls other threads make on it have returned; calls
        after that raise TrimelError "handle is closed". Inside the handle's own callback (or
        a call of its own on this thread) it raises TrimelError and leaves the handle open."""
        if id(self._callbacks) in _busy.depth:
            raise TrimelError(self._close_name, 1, "close() inside a callback or call of the same handle; close it from another thread")
        with self._state:
            if self._closing:  # another thread is closing it: done when that close is
                self._state.wait_for(lambda: not self._closing)
            if not self._handle:
                handle = None
            else:
                handle = self._handle
                self._closing = True
        if handle is not None:
            try:
                self._release()
                with self._state:
                    self._state.wait_for(lambda: self._users == 0)
            except BaseException:  # interrupted while waiting: the handle stays usable
                with self._state:
                    self._closing = False
                    self._state.notify_all()
                raise
            # The library frees the handle whatever its close answers (it refuses only a close
            # inside the handle's own callback, which was ruled out above).
            getattr(self.raw, self._close_name)(handle)
            with self._state:
                self._handle = c_void_p()
                self._closing = False
                self._state.notify_all()
            # The close ended the handle's threads: no callback runs any more.
            self._callbacks.clear()
        self._callbacks.raise_pending()

    def __enter__(self: _H) -> _H:
        return self

    def __exit__(self, *exc: object) -> None:
        self.close()

    def __del__(self) -> None:
        handle = getattr(self, "_handle", None)
        if not handle:
            return
        self._handle = c_void_p()
        try:
            self._release()
            close = getattr(self.raw, self._close_name)
        except Exception:
            return
        callbacks = self._callbacks

        def finish() -> None:
            close(handle)
            callbacks.clear()

        try:
            if isinstance(threading.current_thread(), threading._DummyThread):
                # Dropped on a library thread (inside a callback): the close would wait for
                # this thread itself.
                threading.Thread(target=finish, name="trimel-close", daemon=True).start()
                return
        except Exception:  # the interpreter is shutting down
            pass
        finish()


class Playback(_Handle):
    """A playback handle of 1-10 recordings; headless (window 0) unless windows are given."""

    _close_name = "TRIMEL_CloseFile"

    def __init__(
        self,
        paths: Sequence[PathText],
        channels: Optional[Sequence[int]] = None,
        plugin: Optional[str] = None,
        windows: Optional[Sequence[int]] = None,
        params: Optional[Sequence[str]] = None,
        open_flag: int = 0,
    ) -> None:
        super().__init__()
        paths = list(paths)
        count = len(paths)
        names = _name_slots(paths)
        channel_list = (c_int32 * count)(*(channels or [0] * count))
        window_list = (c_size_t * count)(*(windows or [0] * count))
        records, record_count = _params(params)
        check(
            "TRIMEL_OpenFile",
            self.raw.TRIMEL_OpenFile(
                _text(plugin),
                names,
                channel_list,
                window_list,
                count,
                records,
                record_count,
                open_flag,
                byref(self._handle),
            ),
            ", ".join(os.fsdecode(p) for p in paths),
        )

    def play(self) -> None:
        self._call("TRIMEL_Play")

    def stop(self) -> None:
        self._call("TRIMEL_Stop")

    def pause(self, paused: bool = True) -> None:
        self._call("TRIMEL_Pause", int(paused))

    @property
    def paused(self) -> bool:
        try:
            with self._use("TRIMEL_IsPause") as handle:
                return bool(self.raw.TRIMEL_IsPause(handle))
        except TrimelError:
            return False

    def set_rate(self, code: int) -> None:
        self._call("TRIMEL_SetPlayRate", code)

    def seek(self, ms: int) -> None:
        self._call("TRIMEL_SetPlayTime", ms)

    def position(self) -> int:
        ms = c_int32()
        self._call("TRIMEL_GetPlayTime", byref(ms))
        return ms.value

    def first_frame(self) -> None:
        self._call("TRIMEL_PlayFirstFrame")

    def step(self, backward: bool = False, key_only: bool = False) -> None:
        # The library answers 1 for a step whatever happens; nothing to check.
        with self._use("TRIMEL_PlayOneFrame") as handle:
            self.raw.TRIMEL_PlayOneFrame(handle, int(backward), int(key_only))

    def step_back_picture(self) -> None:
        """Exactly one picture back in display order (each channel); pauses."""
        if not self._handle:
            raise TrimelError("TRIMEL_PlayOneFrame", 1, "handle is closed")
        self.raw.TRIMEL_PlayOneFrame(self._handle, int(_abi.Limit["STEP_BACK_PICTURE"]), 0)

    def set_frame_mode(self, mode: int) -> None:
        self._call("TRIMEL_SetFrameMode", mode)

    def set_play_mode(self, channel: int, value: int) -> None:
        self._call("TRIMEL_SetPlayMode", channel, value)

    def read_info_frames(self) -> None:
        """Delivers the remaining info frames to on_info_frame on this thread."""
        self._call("TRIMEL_ReadInfoFrame")
        self._callbacks.raise_pending()

    def info(self) -> RecordingInfo:
        record = _abi.FILEINFO()
        terminal = _abi.TERMINALINFO()
        with self._use("TRIMEL_GetFileInfo") as handle:
            check("TRIMEL_GetFileInfo", self.raw.TRIMEL_GetFileInfo(handle, byref(record)))
            known = self.raw.TRIMEL_GetTerminalInfo(handle, byref(terminal)) == 0
        return RecordingInfo.from_records(record, terminal if known else None)

    def info_text(self) -> str:
        text = ctypes.create_string_buffer(_abi.FILEINFO_TEXT_SIZE)
        self._call("TRIMEL_GetFileInfoEx", text)
        return text.value.decode(_TEXT_ENCODING)

    def terminal_info(self) -> _abi.TERMINALINFO:
        record = _abi.TERMINALINFO()
        self._call("TRIMEL_GetTerminalInfo", byref(record))
        return record

    def io_names(self, size: int = 4096) -> bytes:
        """The plugin's I/O name buffer as bytes (its layout belongs to the plugin)."""
        buffer = ctypes.create_string_buffer(size)
        self._call("TRIMEL_GetIOName", buffer)
        return buffer.raw

    def video_size(self, channel: int = 0) -> Tuple[int, int]:
        width, height = c_int32(0), c_int32(0)
        self._call("TRIMEL_GetVideoSize", channel, byref(width), byref(height))
        return width.value, height.value

    def first_gps(self, channel: int = 0, max_reads: int = 1000) -> _abi.GPSRECORD:
        record = _abi.GPSRECORD()
        self._call("TRIMEL_ReadFirstGPSInfo", channel, max_reads, byref(record))
        return record

    def play_sound(self, channel: int) -> None:
        self._call("TRIMEL_PlaySound", channel)

    def stop_sound(self) -> None:
        self._call("TRIMEL_StopSound")

    def set_volume(self, volume: int) -> None:
        self._call("TRIMEL_SetVolume", volume)

    def osd_text(
        self, channel: int, line: int, text: str, x: int = 0, y: int = 0, value: int = 0, colour: int = 0xFFFFFF
    ) -> None:
        self._call("TRIMEL_ShowOSDText", channel, line, _text(text), x, y, value, colour)

    def capture_bmp(self, channel: int, path: PathText) -> None:
        self._call("TRIMEL_CaptureBMP", channel, encode_path(path))

    def capture_jpeg(self, channel: int, path: PathText) -> None:
        self._call("TRIMEL_CaptureJPEG", channel, encode_path(path))

    def on_end(self, fn: Optional[Callable[[int], None]]) -> None:
        """fn(reason) once per end condition, on the clock thread; None unregisters."""
        ctype = _abi.CALLBACKS["TRIMEL_EndCallBack"]
        deliver = None if fn is None else (lambda reason, user: fn(reason))
        cfunc = self._callbacks.make("end", ctype, deliver)
        self._call("TRIMEL_SetEndCallBack", 0, cfunc)

    def on_info_frame(self, fn: Optional[Callable[[int, bytes, int], None]]) -> None:
        """fn(channel, data bytes, timestamp_us) once per info-frame timestamp."""
        ctype = _abi.CALLBACKS["TRIMEL_BFrameCallBack"]

        def deliver(channel: int, data: Any, length: int, timestamp: int, user: int) -> None:
            assert fn is not None
            fn(channel, ctypes.string_at(data, length), timestamp)

        self._call("TRIMEL_SetBFrameCallBack", 0, self._callbacks.make("info", ctype, deliver if fn else None))

    def on_picture(self, fn: Optional[Callable[["Picture"], None]]) -> None:
        """fn(Picture) for every decoded picture, on the channel's thread."""
        ctype = _abi.CALLBACKS["TRIMEL_DecCallBack"]

        def deliver(
            channel: int, y: Any, y_pitch: int, u: Any, v: Any, uv_pitch: int, width: int, height: int,
            low: int, high: int, reserved: int, user: int,
        ) -> None:
            assert fn is not None
            fn(
                Picture(
                    channel=channel,
                    width=width,
                    height=height,
                    timestamp_us=(high << 32) | low,
                    y=_plane(y, y_pitch, width, height),
                    u=_plane(u, uv_pitch, width // 2, height // 2),
                    v=_plane(v, uv_pitch, width // 2, height // 2),
                )
            )

        self._call("TRIMEL_SetDecCallBack", 0, self._callbacks.make("picture", ctype, deliver if fn else None))

    def raise_pending(self) -> None:
        """Raises what a callback raised since the last check."""
        self._callbacks.raise_pending()


_END = object()


class _SeparationFeed:
    """The separation thread's side of a Separation: its callbacks and the queue they fill."""

    def __init__(self, queue_size: int, sound: bool, pin: Optional[_ThreadPin]) -> None:
        self.queue: "queue.Queue[object]" = queue.Queue(maxsize=queue_size)
        self.closing = threading.Event()
        self.sound = sound
        self.pin = pin

    def put(self, item: object) -> None:
        # The separation thread waits here while the reader is behind; a close lets it go.
        while not self.closing.is_set():
            try:
                self.queue.put(item, timeout=0.1)
                return
            except queue.Full:
                continue

    def frame(self, frame_type: int, data: Any, length: int, timestamp: int, user: int) -> None:
        if self.pin:
            self.pin.hold()
        if frame_type == _abi.FRAME_AUDIO and not self.sound:
            return
        payload = ctypes.string_at(data, length)
        if frame_type == _abi.FRAME_INFO:
            self.put(parse_info_record(payload, timestamp))
        elif frame_type == _abi.FRAME_AUDIO:
            self.put(SoundFrame(timestamp, payload))

    def message(self, message: int, value: int, user: int) -> None:
        if message == 1:
            try:
                self.put(_END)
            finally:
                # The end message is the separation thread's last callback.
                if self.pin:
                    self.pin.let_go()


class Separation(_Handle):
    """The sound frames and info records of one recording, in reading order, as an iterator.

    Iterating starts the separation thread; it ends when the library reports the end of the
    recording. Items are SoundFrame and InfoRecord; fixes() yields only the GPS fixes. With
    sound=False the sound frames are dropped as they arrive, before any copy: a track alone
    then costs the interpreter one call per sound frame instead of a copy and a queue pass.
    With keep_thread=True the interpreter keeps its state of the separation thread from the
    first frame to the end message (see _ThreadPin): several times faster for long recordings,
    for callers that read each separation to its end.
    """

    _close_name = "TRIMEL_CloseSeparation"

    def __init__(
        self,
        path: PathText,
        plugin: Optional[str] = None,
        channel: int = 0,
        param: Optional[str] = None,
        queue_size: int = 1024,
        sound: bool = True,
        keep_thread: bool = False,
    ) -> None:
        super().__init__()
        self.path = path
        # What the separation thread uses; it holds no reference to this object, so dropping
        # the object (an abandoned iteration) closes the handle.
        self._feed = _SeparationFeed(queue_size, sound, _ThreadPin() if keep_thread else None)
        self._queue = self._feed.queue
        self._held: "collections.deque[object]" = collections.deque()  # taken out of the queue by stop(), delivered first
        self._started = False
        self._ended = False
        record = None
        if param is not None:
            record, _ = _params([param])
        check(
            "TRIMEL_OpenGPSDataSeparation",
            self.raw.TRIMEL_OpenGPSDataSeparation(
                _text(plugin), encode_path(path), channel, record, byref(self._handle)
            ),
            os.fsdecode(path),
        )
        self._call(
            "TRIMEL_SetGPSDataFrameCallBack",
            0,
            self._callbacks.make("frame", _abi.CALLBACKS["TRIMEL_GPSDataFrameCallBack"], self._feed.frame),
        )
        self._call(
            "TRIMEL_SetGPSDataMsgCallBack",
            0,
            self._callbacks.make("message", _abi.CALLBACKS["TRIMEL_GPSDataMsgCallBack"], self._feed.message),
        )

    def _release(self) -> None:
        self._feed.closing.set()

    def start(self) -> None:
        if not self._started:
            self._call("TRIMEL_StartSeparation")
            self._started = True

    def stop(self) -> None:
        """Stops the thread; iterating again (or start) goes on where it stopped.

        The stop waits for the separation thread, which may itself wait for room in the full
        queue: this thread keeps taking the items out meanwhile (they are delivered first
        when the iteration goes on), so nothing is lost and nothing waits for ever.
        """
        with self._use("TRIMEL_StopSeparation") as handle:
            done = threading.Event()
            result: List[int] = []

            def run() -> None:
                result.append(self.raw.TRIMEL_StopSeparation(handle))
                done.set()

            threading.Thread(target=run, name="trimel-stop", daemon=True).start()
            while not done.is_set() or not self._queue.empty():
                try:
                    self._held.append(self._queue.get(timeout=0.05))
                except queue.Empty:
                    pass
        self._started = False
        check("TRIMEL_StopSeparation", result[0])

    def __iter__(self) -> Iterator[Union[SoundFrame, InfoRecord]]:
        while not self._ended:
            if not self._held and not self._started:
                self.start()  # the first item, or going on after a stop
            try:
                item = self._held.popleft() if self._held else self._queue.get(timeout=0.2)
            except queue.Empty:
                # A raising callback may have dropped the end message: report it.
                self._callbacks.raise_pending()
                continue
            if item is _END:
                self._ended = True  # iterating again gives nothing instead of waiting
                self._callbacks.raise_pending()
                return
            yield item  # type: ignore[misc]  # the queue holds only these and _END

    def fixes(self) -> Iterator[GpsFix]:
        for item in self:
            if isinstance(item, InfoRecord) and item.fix is not None:
                yield item.fix



class Conversion(_Handle):
    """A conversion of recordings into one AVI file.

    paths side by side (1-10, the default), or joined one after another with merge=True.
    With fit=True, recordings side by side of different picture sizes each fit their tile with
    their aspect kept (TRIMEL_OpenConvertFit) instead of being refused.
    """

    _close_name = "TRIMEL_CloseConvert"

    def __init__(
        self,
        paths: Sequence[PathText],
        channels: Optional[Sequence[int]] = None,
        encode: bool = True,
        sound_index: int = 0,
        plugin: Optional[str] = None,
        params: Optional[Sequence[str]] = None,
        merge: bool = False,
        channel: int = 0,
        fit: bool = False,
    ) -> None:
        super().__init__()
        paths = list(paths)
        count = len(paths)
        records, record_count = _params(params)
        self._finished = threading.Event()
        self.last_position_ms: Optional[int] = None
        self.cut = False
        if merge:
            names = ((c_char * _abi.PATH_SIZE) * count)()
            for slot, path in zip(names, paths):
                slot.value = encode_path(path)
            code = self.raw.TRIMEL_OpenConvertMerge(
                _text(plugin), names, channel, count, int(encode), records, record_count,
                byref(self._handle),
            )
            self.sizes: List[Tuple[int, int]] = []
            check("TRIMEL_OpenConvertMerge", code, ", ".join(os.fsdecode(p) for p in paths))
            return
        names = _name_slots(paths)
        channel_list = (c_int32 * count)(*(channels or [0] * count))
        widths, heights = (c_int32 * count)(), (c_int32 * count)()
        name = "TRIMEL_OpenConvertFit" if fit else "TRIMEL_OpenConvert"
        code = getattr(self.raw, name)(
            _text(plugin), names, channel_list, count, int(encode), sound_index, records,
            record_count, widths, heights, byref(self._handle),
        )
        check(name, code, ", ".join(os.fsdecode(p) for p in paths))
        self.sizes = list(zip(widths, heights))

    def start(
        self,
        output: PathText,
        start_ms: int = 0,
        end_ms: int = 0x7FFFFFFF,
        progress: Optional[Callable[[int, int], None]] = None,
    ) -> None:
        """Converts start_ms..end_ms into output; progress(event, value) gets every notice."""

        owner, finished = weakref.ref(self), self._finished

        def notice(event: int, value: int, user: int) -> None:
            # A failure or a cut at the file's size limit ends the conversion as well; stop()
            # then tells which.
            if event in (_abi.CONVERT_EVENT_FINISHED, _abi.CONVERT_EVENT_FAILED, _abi.CONVERT_EVENT_CUT):
                conversion = owner()
                if conversion is not None:
                    conversion.last_position_ms = value
                    conversion.cut = event == _abi.CONVERT_EVENT_CUT
                    del conversion  # were it the last reference, its finalizer closes elsewhere
                finished.set()
            if progress is not None:
                progress(event, value)

        ctype = _abi.CALLBACKS["TRIMEL_ConvertCallBack"]
        self._call("TRIMEL_SetConvertCallBack", 0, self._callbacks.make("convert", ctype, notice))
        self._finished.clear()
        target = encode_path(output)
        with self._use("TRIMEL_StartConvert") as handle:
            code = self.raw.TRIMEL_StartConvert(handle, start_ms, end_ms, target, 0)
        if code != 0:
            raise TrimelError("TRIMEL_StartConvert", code, "%s: %s" % (os.fsdecode(output), self.error() or "not started"))

    def set_pause(self, pause_ms: int) -> None:
        """The worker's short pause every 200 steps from the next start() on: 0 none (hosts
        without an interface), a negative value the library settings file's (5 ms unless set)."""
        self._call("TRIMEL_SetConvertPause", pause_ms)

    def durations(self) -> Tuple[int, int]:
        """Durations in ms of the first and the last recording (side by side: the first)."""
        first, last = c_int32(), c_int32()
        self._call("TRIMEL_GetConvertDurations", byref(first), byref(last))
        return first.value, last.value

    def wait(self, timeout: Optional[float] = None) -> bool:
        """True once the conversion ended (all input converted, a failure, or the file's size
        limit: stop() tells which); raises what the progress callback raised."""
        done = self._finished.wait(timeout)
        self._callbacks.raise_pending()
        return done

    def set_overlay(self, items: int) -> None:
        """Telemetry drawn into the pictures of the following starts: TRIMEL_OVERLAY_* bits
        (0 for none); only re-encoded pictures get it."""
        self._call("TRIMEL_SetConvertOverlay", items)

    def verdict(self) -> Dict[str, Any]:
        """The frame-mark verdict of the last conversion (complete after stop()): marked,
        frames, good, missing, bad and its text."""
        verdict = _abi.MARKVERDICT()
        self._call("TRIMEL_GetConvertVerdict", ctypes.byref(verdict))
        return {"marked": bool(verdict.marked), "frames": verdict.frames, "good": verdict.good,
                "missing": verdict.missing, "bad": verdict.bad,
                "text": verdict.text.decode(_TEXT_ENCODING, "replace")}

    def error(self) -> str:
        """Why the last conversion failed or was cut ("disk full", ...); "" when neither."""
        text = ctypes.create_string_buffer(256)
        self._call("TRIMEL_GetConvertError", text, len(text))
        return text.value.decode(_TEXT_ENCODING, "replace")

    def stop(self) -> None:
        """Stops and completes the output file; raises TrimelError with the reason when the
        conversion failed or the file could not be completed. A file cut at its size limit is
        complete (self.cut is then true, last_position_ms where it ends)."""
        with self._use("TRIMEL_StopConvert") as handle:
            code = self.raw.TRIMEL_StopConvert(handle)
        if code != 0:
            raise TrimelError("TRIMEL_StopConvert", code, self.error())
