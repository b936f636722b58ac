"""Python binding of libtrimel.so.

    import trimel
    with trimel.Library() as lib:
        print(lib.check_file("20261215/060000.grec"))
        with lib.separation("20261215/060000.grec") as sep:
            for fix in sep.fixes():
                print(fix.time, fix.latitude, fix.longitude)

Every export of trimel.h is reachable as ``trimel.raw().TRIMEL_Name`` with its C types; the
classes here wrap them. A failing call raises TrimelError with the result code.
"""

from ._abi import (
    CONVERT_EVENT_FINISHED,
    CONVERT_EVENT_POSITION,
    CONVERT_EVENT_PROGRESS,
    FILEINFO,
    FRAME_AUDIO,
    FRAME_INFO,
    GPSRECORD,
    OPENPARAM,
    TERMINALINFO,
)
from ._library import TrimelError, library_path
from ._handles import Conversion, Library, Picture, Playback, RecordingInfo, Separation, SoundFrame
from .track import GpsFix, InfoRecord


def raw():
    """The loaded libtrimel.so, every TRIMEL_* export typed from trimel.h."""
    from ._library import cdll

    return cdll()


__all__ = [
    "CONVERT_EVENT_FINISHED",
    "CONVERT_EVENT_POSITION",
    "CONVERT_EVENT_PROGRESS",
    "Conversion",
    "FILEINFO",
    "FRAME_AUDIO",
    "FRAME_INFO",
    "GPSRECORD",
    "GpsFix",
    "InfoRecord",
    "Library",
    "OPENPARAM",
    "Picture",
    "Playback",
    "RecordingInfo",
    "Separation",
    "SoundFrame",
    "TERMINALINFO",
    "TrimelError",
    "library_path",
    "raw",
]
