"""The C interface of libtrimel.so as ctypes sees it.

The argument and result types of every export and callback are read from trimel.h itself,
so the header stays the one list of the interface: a function added there is bound here
without a second spelling of its name or types. Only the records (whose layouts live in
folix.h) are written out below, each with its size checked at import.
"""

import ctypes
import os
import re
from enum import EnumMeta, IntEnum
from typing import TYPE_CHECKING, Any, Dict, List, Optional, Tuple, Type, TypeVar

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


class HeaderError(Exception):
    """trimel.h holds a declaration this module cannot map to ctypes."""


def header_path(name: str = "trimel.h") -> str:
    """A header of include/ beside this package (build and install trees) or in the source tree."""
    here = os.path.dirname(os.path.abspath(__file__))
    for candidate in (
        os.path.join(here, name),
        os.path.join(here, "..", "..", "include", name),
    ):
        if os.path.isfile(candidate):
            return os.path.normpath(candidate)
    raise FileNotFoundError("%s is neither beside the trimel package nor in the source tree" % name)


def _header_text() -> str:
    with open(header_path(), encoding="utf-8") as f:
        return f.read()


# The constants of trimel.h become IntEnums by the prefix of their names, the first prefix
# that matches choosing the enum; the member is the name without the prefix
# (TRIMEL_FRAME_KEY is FrameType.KEY). A constant no prefix takes stops the import.
ENUM_PREFIXES = (
    ("FrameType", "TRIMEL_FRAME_"),
    ("ConvertEvent", "CONVERT_EVENT_"),
    ("ConvertResult", "TRIMEL_CONVERT_"),
    ("InfoFlag", "TRIMEL_INFO_HAS_"),
    ("MotionKind", "TRIMEL_MOTION_"),
    ("OverlayItem", "TRIMEL_OVERLAY_"),
    ("Limit", "TRIMEL_"),
)


def parse_constants(text: str) -> Dict[str, Tuple[int, str]]:
    """Every #define of a whole number in a header: name -> (value, its comment).

    The comment is the one after the value, else the comment block just above the line.
    Definitions without a number (include guards, attributes) are left out.
    """
    lines = text.replace("\\\n", " ").splitlines()
    constants: Dict[str, Tuple[int, str]] = {}
    above: List[str] = []
    closed = True
    for line in lines:
        stripped = line.strip()
        found = re.match(r"#\s*define\s+(\w+)\s+(.*)$", stripped)
        if found:
            value_text, _, comment = found.group(2).partition("/*")
            number = re.fullmatch(r"\(?\s*(-?(?:0[xX][0-9a-fA-F]+|\d+))[uU]?\s*\)?", value_text.strip())
            if number:
                note = comment.split("*/")[0] if comment else " ".join(above)
                closed = True
                constants[found.group(1)] = (int(number.group(1), 0), " ".join(note.split()))
            above = []
        elif stripped.startswith("/*") or (above and not closed):
            above.append(stripped)
            closed = stripped.endswith("*/")
        else:
            above = []
    return {name: (value, " ".join(_comment_words(note))) for name, (value, note) in constants.items()}


def _comment_words(comment: str) -> List[str]:
    words = [w for w in comment.split() if w not in ("/*", "*", "*/")]
    if words and words[0].startswith("/*"):
        words[0] = words[0][2:]
    if words and words[-1].endswith("*/"):
        words[-1] = words[-1][:-2]
    return [w for w in words if w]


CONSTANTS = parse_constants(_header_text())
# The comment of each constant in trimel.h, by its full name: the meaning of a result code.
CONSTANT_NOTES = {name: note for name, (_, note) in CONSTANTS.items()}


def _enum_members(constants: Dict[str, Tuple[int, str]]) -> Dict[str, Dict[str, int]]:
    members: Dict[str, Dict[str, int]] = {enum: {} for enum, _ in ENUM_PREFIXES}
    for name, (value, _) in constants.items():
        for enum, prefix in ENUM_PREFIXES:
            if name.startswith(prefix):
                members[enum][name[len(prefix) :]] = value
                break
        else:
            raise HeaderError("constant %s of trimel.h has no enum" % name)
    return members


_make_enum: Any = IntEnum
_MEMBERS = _enum_members(CONSTANTS)

if TYPE_CHECKING:
    # What a type checker sees: the members are read from the header at import.
    _E = TypeVar("_E", bound=IntEnum)

    class _HeaderMembers(EnumMeta):
        # Each enum's members are of that enum (mypy takes the self type, though it warns).
        def __getattr__(cls: Type[_E], name: str) -> _E: ...  # type: ignore[misc]

    class FrameType(IntEnum, metaclass=_HeaderMembers): ...

    class ConvertEvent(IntEnum, metaclass=_HeaderMembers): ...

    class ConvertResult(IntEnum, metaclass=_HeaderMembers): ...

    class InfoFlag(IntEnum, metaclass=_HeaderMembers): ...

    class MotionKind(IntEnum, metaclass=_HeaderMembers): ...

    class OverlayItem(IntEnum, metaclass=_HeaderMembers): ...

    class Limit(IntEnum, metaclass=_HeaderMembers): ...

else:
    FrameType = _make_enum("FrameType", _MEMBERS["FrameType"], module="trimel")
    ConvertEvent = _make_enum("ConvertEvent", _MEMBERS["ConvertEvent"], module="trimel")
    ConvertResult = _make_enum("ConvertResult", _MEMBERS["ConvertResult"], module="trimel")
    InfoFlag = _make_enum("InfoFlag", _MEMBERS["InfoFlag"], module="trimel")
    MotionKind = _make_enum("MotionKind", _MEMBERS["MotionKind"], module="trimel")
    OverlayItem = _make_enum("OverlayItem", _MEMBERS["OverlayItem"], module="trimel")
    Limit = _make_enum("Limit", _MEMBERS["Limit"], module="trimel")

PATH_SIZE = int(Limit["PATH_SIZE"])
INFO_TEXT_SIZE = int(Limit["INFO_TEXT_SIZE"])
FILEINFO_TEXT_SIZE = int(Limit["FILEINFO_TEXT_SIZE"])
MAX_CHANNELS = int(Limit["MAX_CHANNELS"])
MAX_LIST_ITEMS = int(Limit["MAX_LIST_ITEMS"])
FRAME_KEY, FRAME_VIDEO, FRAME_AUDIO, FRAME_INFO = (FrameType[n] for n in ("KEY", "VIDEO", "AUDIO", "INFO"))
CONVERT_EVENT_POSITION, CONVERT_EVENT_FINISHED, CONVERT_EVENT_PROGRESS, CONVERT_EVENT_FAILED, CONVERT_EVENT_CUT = (
    ConvertEvent[n] for n in ("POSITION", "FINISHED", "PROGRESS", "FAILED", "CUT")
)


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


class MARKVERDICT(Structure):
    _fields_ = [
        ("marked", c_int32),
        ("frames", c_uint32),
        ("good", c_uint32),
        ("missing", c_uint32),
        ("bad", c_uint32),
        ("text", c_char * 240),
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
_SCALARS: Dict[str, Any] = {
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
    "TRIMEL_MARKVERDICT": MARKVERDICT,
    "TRIMEL_GPSRECORD": GPSRECORD,
    "TRIMEL_OPENPARAM": OPENPARAM,
}
_CONSTANTS = {name: value for name, (value, _) in CONSTANTS.items()}


def _strip_comments(text: str) -> str:
    text = re.sub(r"/\*.*?\*/", " ", text, flags=re.S)
    return re.sub(r"//[^\n]*", " ", text)


def _parameter_type(decl: str, callbacks: Dict[str, Any], scalars: Optional[Dict[str, Any]] = None) -> Any:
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
    ctype: Any = scalars[base]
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


def _split_parameters(text: str) -> List[str]:
    text = text.strip()
    return [] if text in ("", "void") else text.split(",")


def _map_parameter(decl: str, callbacks: Dict[str, Any], scalars: Optional[Dict[str, Any]] = None) -> Any:
    # Texts: const char * goes in as bytes, char * is an out buffer (a c_char array).
    compact = " ".join(decl.replace("*", " * ").split())
    if re.match(r"^const char \*( \w+)?$", compact):
        return ctypes.c_char_p
    if re.match(r"^char \*( \w+)?$", compact):
        return POINTER(c_char)
    return _parameter_type(decl, callbacks, scalars)


def parse_header(text: str) -> Tuple[Dict[str, Any], Dict[str, Tuple[Any, List[Any]]]]:
    """Callback types and exports of trimel.h.

    Returns (callbacks, exports): callbacks maps each callback type name to its CFUNCTYPE;
    exports maps each TRIMEL_ function name to (result type, [argument types]) in header order.
    """
    text = _strip_comments(text)
    callbacks: Dict[str, Any] = {}
    for m in re.finditer(r"typedef\s+void\s*\(\s*\*\s*(\w+)\s*\)\s*\(([^)]*)\)\s*;", text):
        args = [_map_parameter(p, callbacks) for p in _split_parameters(m.group(2))]
        callbacks[m.group(1)] = ctypes.CFUNCTYPE(None, *args)
    exports: Dict[str, Tuple[Any, List[Any]]] = {}
    for m in re.finditer(r"TRIMEL_API\s+(\w+)\s+(TRIMEL_\w+)\s*\(([^)]*)\)\s*;", text):
        restype = _SCALARS.get(m.group(1))
        if m.group(1) not in _SCALARS:
            raise HeaderError("unknown result type %r of %s" % (m.group(1), m.group(2)))
        args = [_map_parameter(p, callbacks) for p in _split_parameters(m.group(3))]
        exports[m.group(2)] = (restype, args)
    if not exports:
        raise HeaderError("no TRIMEL_API declarations found")
    return callbacks, exports


def _load_tables() -> Tuple[Dict[str, Any], Dict[str, Tuple[Any, List[Any]]]]:
    return parse_header(_header_text())


CALLBACKS, EXPORTS = _load_tables()


def bind(cdll: ctypes.CDLL) -> ctypes.CDLL:
    """Sets argtypes and restype of every export on a loaded libtrimel.so."""
    for name, (restype, args) in EXPORTS.items():
        function = getattr(cdll, name)
        function.restype = restype
        function.argtypes = args
    return cdll
