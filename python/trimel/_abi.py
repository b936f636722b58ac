"""The C interface of libtrimel.so as ctypes sees it.

The argument and result types of every export and callback are read from trimel.h itself,
so the header stays the one list of the interface: a function added there is bound here
without a second spelling of its name or types. Only the records (whose layouts live in
folix.h) are written out below, each with its size checked at import.
"""

import ctypes
import os
import re

from ctypes import (
    POINTER,
    Structure,
    c_char,
    c_double,
    c_int,
    c_int8,
    c_int16,
    c_int32,
    c_size_t,
    c_ssize_t,
    c_uint8,
    c_uint16,
    c_uint32,
    c_uint64,
    c_void_p,
)

PATH_SIZE = 260
INFO_TEXT_SIZE = 432
FILEINFO_TEXT_SIZE = 109
MAX_CHANNELS = 10
MAX_LIST_ITEMS = 16

FRAME_KEY, FRAME_VIDEO, FRAME_AUDIO, FRAME_INFO = 0, 1, 2, 3
CONVERT_EVENT_POSITION, CONVERT_EVENT_FINISHED, CONVERT_EVENT_PROGRESS = 0, 1, 2
CONVERT_EVENT_FAILED, CONVERT_EVENT_CUT = 3, 4


class SYSTEMTIME(Structure):
    _fields_ = [
        (name, c_uint16)
        for name in (
            "wYear",
            "wMonth",
            "wDayOfWeek",
            "wDay",
            "wHour",
            "wMinute",
            "wSecond",
            "wMilliseconds",
        )
    ]


class FILEINFO(Structure):
    _pack_ = 4
    _fields_ = [
        ("beginTime", SYSTEMTIME),
        ("durationMs", c_int32),
        ("value20", c_uint32),
        ("value24", c_uint32),
        ("beginTimestamp", c_uint64),
        ("endTimestamp", c_uint64),
        ("frameRate", c_uint8),
        ("videoCodec", c_uint8),
        ("frameRateNtsc", c_uint8),
        ("reserved", c_uint8),
    ]


class TERMINALINFO(Structure):
    _fields_ = [
        ("deviceName", c_char * 32),
        ("model", c_char * 32),
        ("serial", c_char * 24),
        ("reserved1", c_uint8 * 2),
        ("watermark", c_int8),
        ("reserved2", c_uint8 * 9),
    ]


class GPSRECORD(Structure):
    _pack_ = 4
    _fields_ = [
        ("fix", c_int32),
        ("speedUnit", c_int32),
        ("course", c_uint16),
        ("speed100", c_uint16),
        ("longitude", c_double),
        ("latitude", c_double),
        ("extra", c_uint8 * 16),
    ]


class OPENPARAM(Structure):
    _fields_ = [("text", c_char * 40)]


class FRAME(Structure):
    """One frame record of a plugin read; data stays the plugin's until its next call."""

    _pack_ = 4
    _fields_ = [
        ("timestamp", c_uint64),
        ("data", POINTER(c_uint8)),
        ("length", c_uint32),
        ("reserved", c_uint32),
        ("type", c_uint32),
    ]


class WAVEFORMATEX(Structure):
    _pack_ = 2
    _fields_ = [
        ("wFormatTag", c_uint16),
        ("nChannels", c_uint16),
        ("nSamplesPerSec", c_uint32),
        ("nAvgBytesPerSec", c_uint32),
        ("nBlockAlign", c_uint16),
        ("wBitsPerSample", c_uint16),
        ("cbSize", c_uint16),
    ]


for _record, _size in (
    (FILEINFO, 48),
    (TERMINALINFO, 100),
    (GPSRECORD, 44),
    (OPENPARAM, 40),
    (FRAME, 28),
    (WAVEFORMATEX, 18),
):
    assert ctypes.sizeof(_record) == _size, (_record.__name__, ctypes.sizeof(_record))

# The scalar and record names the header uses, as ctypes types.
_SCALARS = {
    "void": None,
    "char": c_char,
    "int": c_int,
    "int32_t": c_int32,
    "uint32_t": c_uint32,
    "int16_t": c_int16,
    "uint8_t": c_uint8,
    "uint64_t": c_uint64,
    "intptr_t": c_ssize_t,
    "uintptr_t": c_size_t,
    "TRIMEL_HANDLE": c_void_p,
    "TRIMEL_WINDOW": c_size_t,
    "TRIMEL_USER": c_size_t,
    "TRIMEL_VALUE": c_ssize_t,
    "TRIMEL_FILEINFO": FILEINFO,
    "TRIMEL_TERMINALINFO": TERMINALINFO,
    "TRIMEL_GPSRECORD": GPSRECORD,
    "TRIMEL_OPENPARAM": OPENPARAM,
}
_CONSTANTS = {"TRIMEL_PATH_SIZE": PATH_SIZE}


class HeaderError(Exception):
    """trimel.h holds a declaration this module cannot map to ctypes."""


def _strip_comments(text):
    text = re.sub(r"/\*.*?\*/", " ", text, flags=re.S)
    return re.sub(r"//[^\n]*", " ", text)


def _parameter_type(decl, callbacks, scalars=None):
    """The ctypes type of one parameter declaration such as 'const char *path'."""
    scalars = _SCALARS if scalars is None else scalars
    decl = decl.strip()
    if decl == "void":
        return None
    arrays = re.findall(r"\[([^\]]*)\]", decl)
    decl = re.sub(r"\[[^\]]*\]", "", decl)
    decl = re.sub(r"\bconst\b", "", decl)
    stars = decl.count("*")
    words = decl.replace("*", " ").split()
    # A single word is an unnamed parameter; otherwise the last word is the name.
    base = words[0] if len(words) == 1 else " ".join(words[:-1])
    if base in callbacks and not stars and not arrays:
        return callbacks[base]
    if base not in scalars:
        raise HeaderError("unknown type %r" % base)
    ctype = scalars[base]
    if arrays:
        # 'name[][N]': a pointer to rows of N elements.
        for size in reversed(arrays[1:]):
            size = size.strip()
            ctype = ctype * (int(size) if size.isdigit() else _CONSTANTS[size])
        return POINTER(ctype)
    if stars == 0:
        return ctype
    if stars == 1 and base == "void":
        return c_void_p
    return POINTER(ctype) if stars == 1 else POINTER(POINTER(ctype))


def _split_parameters(text):
    text = text.strip()
    return [] if text in ("", "void") else text.split(",")


def _map_parameter(decl, callbacks, scalars=None):
    # Texts: const char * goes in as bytes, char * is an out buffer (a c_char array).
    compact = " ".join(decl.replace("*", " * ").split())
    if re.match(r"^const char \*( \w+)?$", compact):
        return ctypes.c_char_p
    if re.match(r"^char \*( \w+)?$", compact):
        return POINTER(c_char)
    return _parameter_type(decl, callbacks, scalars)


def parse_header(text):
    """Callback types and exports of trimel.h.

    Returns (callbacks, exports): callbacks maps each callback type name to its CFUNCTYPE;
    exports maps each TRIMEL_ function name to (result type, [argument types]) in header order.
    """
    text = _strip_comments(text)
    callbacks = {}
    for m in re.finditer(r"typedef\s+void\s*\(\s*\*\s*(\w+)\s*\)\s*\(([^)]*)\)\s*;", text):
        args = [_map_parameter(p, callbacks) for p in _split_parameters(m.group(2))]
        callbacks[m.group(1)] = ctypes.CFUNCTYPE(None, *args)
    exports = {}
    for m in re.finditer(r"TRIMEL_API\s+(\w+)\s+(TRIMEL_\w+)\s*\(([^)]*)\)\s*;", text):
        restype = _SCALARS.get(m.group(1))
        if m.group(1) not in _SCALARS:
            raise HeaderError("unknown result type %r of %s" % (m.group(1), m.group(2)))
        args = [_map_parameter(p, callbacks) for p in _split_parameters(m.group(3))]
        exports[m.group(2)] = (restype, args)
    if not exports:
        raise HeaderError("no TRIMEL_API declarations found")
    return callbacks, exports


def header_path(name="trimel.h"):
    """A header of include/ beside this package (build and install trees) or in the source tree."""
    here = os.path.dirname(os.path.abspath(__file__))
    for candidate in (
        os.path.join(here, name),
        os.path.join(here, "..", "..", "include", name),
    ):
        if os.path.isfile(candidate):
            return os.path.normpath(candidate)
    raise FileNotFoundError("%s is neither beside the trimel package nor in the source tree" % name)


def _load_tables():
    with open(header_path(), encoding="utf-8") as f:
        return parse_header(f.read())


CALLBACKS, EXPORTS = _load_tables()


def bind(cdll):
    """Sets argtypes and restype of every export on a loaded libtrimel.so."""
    for name, (restype, args) in EXPORTS.items():
        function = getattr(cdll, name)
        function.restype = restype
        function.argtypes = args
    return cdll
