"""Python binding of libtrimel.so.

    import trimel
    with trimel.Library() as lib:
        print(lib.check_file("20261215/060000.grec"))
        with lib.separation("20261215/060000.grec") as sep:
            for fix in sep.fixes():
                print(fix.time, fix.latitude, fix.longitude)

Every export of trimel.h is reachable as ``trimel.raw().TRIMEL_Name`` with its C types; the
classes here wrap them. The constants of trimel.h are IntEnums read from the header:
FrameType (TRIMEL_FRAME_*), ConvertEvent (CONVERT_EVENT_*), ConvertResult (TRIMEL_CONVERT_*),
InfoFlag (TRIMEL_INFO_HAS_*: info frame flag bits), OverlayItem (TRIMEL_OVERLAY_*: telemetry drawn
into converted pictures), MotionKind (TRIMEL_MOTION_*: the kinds of
motion samples) and Limit (the other TRIMEL_* sizes and limits). A failing call raises TrimelError with the
export, its result code, what the code means (reason) and what the call was about or the
library's own reason (detail).
"""

import ctypes

from ._abi import (
    CONVERT_EVENT_CUT,
    CONVERT_EVENT_FAILED,
    CONVERT_EVENT_FINISHED,
    CONVERT_EVENT_POSITION,
    CONVERT_EVENT_PROGRESS,
    FILEINFO,
    FRAME_AUDIO,
    FRAME_INFO,
    FRAME_KEY,
    FRAME_VIDEO,
    GPSRECORD,
    OPENPARAM,
    TERMINALINFO,
    ConvertEvent,
    ConvertResult,
    FrameType,
    HeaderError,
    InfoFlag,
    Limit,
    MotionKind,
    OverlayItem,
)
from ._library import TrimelError, library_path, meaning
from ._handles import CallbackError, Conversion, Library, Picture, Playback, RecordingInfo, Separation, SoundFrame
from .track import GpsFix, InfoRecord


def raw() -> ctypes.CDLL:
    """The loaded libtrimel.so, every TRIMEL_* export typed from trimel.h."""
    from ._library import cdll

    return cdll()


__all__ = [
    "CONVERT_EVENT_CUT",
    "CONVERT_EVENT_FAILED",
    "CONVERT_EVENT_FINISHED",
    "CONVERT_EVENT_POSITION",
    "CONVERT_EVENT_PROGRESS",
    "CallbackError",
    "Conversion",
    "ConvertEvent",
    "ConvertResult",
    "FILEINFO",
    "FRAME_AUDIO",
    "FRAME_INFO",
    "FRAME_KEY",
    "FRAME_VIDEO",
    "FrameType",
    "GPSRECORD",
    "HeaderError",
    "GpsFix",
    "InfoFlag",
    "InfoRecord",
    "Library",
    "Limit",
    "MotionKind",
    "OverlayItem",
    "OPENPARAM",
    "Picture",
    "Playback",
    "RecordingInfo",
    "Separation",
    "SoundFrame",
    "TERMINALINFO",
    "TrimelError",
    "library_path",
    "meaning",
    "raw",
]
