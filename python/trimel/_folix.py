"""The recording-plugin interface (folix.h) as ctypes sees it.

A plugin is a shared library exporting some of the FOLIX_* functions. The function set is
the header's FOLIX_FUNCTIONS list, and each function's result and argument types come from
its FOLIX_<name>_fn declaration, so a function added to the header is bound here without a
second spelling. The record layouts (written out in _abi) are checked at import against
the sizes and offsets the header itself asserts.
"""

import ctypes
import re
from typing import Any, Dict, List, Tuple
from ctypes import c_char, c_int, c_int32, c_size_t, c_uint8, c_uint16, c_uint32, c_uint64

from . import _abi
from ._abi import HeaderError

# The scalar and record names folix.h uses, as ctypes types.
_SCALARS = {
    "void": None,
    "char": c_char,
    "int": c_int,
    "int32_t": c_int32,
    "uint32_t": c_uint32,
    "uint16_t": c_uint16,
    "uint8_t": c_uint8,
    "uint64_t": c_uint64,
    "FOLIX_HANDLE": c_size_t,
    "FOLIX_VALUE": c_size_t,
    "FOLIX_FRAME": _abi.FRAME,
    "FOLIX_FILEINFO": _abi.FILEINFO,
    "FOLIX_WAVEFORMATEX": _abi.WAVEFORMATEX,
    "FOLIX_OPENPARAM": _abi.OPENPARAM,
}
_RECORDS = {
    "FOLIX_FRAME": _abi.FRAME,
    "FOLIX_SYSTEMTIME": _abi.SYSTEMTIME,
    "FOLIX_FILEINFO": _abi.FILEINFO,
    "FOLIX_WAVEFORMATEX": _abi.WAVEFORMATEX,
    "FOLIX_TERMINALINFO": _abi.TERMINALINFO,
    "FOLIX_OPENPARAM": _abi.OPENPARAM,
    "FOLIX_GPSRECORD": _abi.GPSRECORD,
}


def _function_list(text: str) -> List[str]:
    m = re.search(r"#define\s+FOLIX_FUNCTIONS\s*\(\s*X\s*\)((?:[^\n]*\\\n)*[^\n]*)", text)
    if not m:
        raise HeaderError("no FOLIX_FUNCTIONS list found")
    return re.findall(r"\bX\s*\(\s*(\w+)\s*\)", m.group(1))


def _constants(text: str) -> Dict[str, int]:
    """Integer #defines and enumerators named FOLIX_*."""
    found: Dict[str, int] = {}
    for name, value in re.findall(r"#define\s+(FOLIX_\w+)\s+(0[xX][0-9A-Fa-f]+|\d+)[uU]?\b", text):
        found[name] = int(value, 0)
    for body in re.findall(r"\benum\s*\{([^}]*)\}", text):
        for name, value in re.findall(r"(FOLIX_\w+)\s*=\s*(-?\d+)", body):
            found[name] = int(value)
    return found


def _check_layouts(text: str) -> None:
    """Compares each record known here with the sizes and offsets the header asserts."""
    for record, size in re.findall(r"FOLIX_STATIC_ASSERT\(\s*sizeof\((\w+)\)\s*==\s*(\d+)", text):
        if record in _RECORDS and ctypes.sizeof(_RECORDS[record]) != int(size):
            raise HeaderError("%s is %d bytes here, %s in folix.h" % (record, ctypes.sizeof(_RECORDS[record]), size))
    for record, member, offset in re.findall(
        r"FOLIX_STATIC_ASSERT\(\s*offsetof\((\w+),\s*(\w+)\)\s*==\s*(\d+)", text
    ):
        if record in _RECORDS and getattr(_RECORDS[record], member).offset != int(offset):
            raise HeaderError("%s.%s is not at offset %s as in folix.h" % (record, member, offset))


def parse_header(text: str) -> Tuple[Dict[str, Tuple[Any, List[Any]]], Dict[str, int]]:
    """(functions, constants) of folix.h.

    functions maps each name of the FOLIX_FUNCTIONS list, in list order, to (result type,
    [argument types]) of its FOLIX_<name>_fn declaration; constants holds the FOLIX_* integers.
    """
    text = _abi._strip_comments(text)
    _check_layouts(text)
    declared: Dict[str, Tuple[Any, List[Any]]] = {}
    for m in re.finditer(r"typedef\s+(\w+)\s+FOLIX_(\w+)_fn\s*\(([^)]*)\)\s*;", text):
        if m.group(1) not in _SCALARS:
            raise HeaderError("unknown result type %r of FOLIX_%s" % (m.group(1), m.group(2)))
        args = [_abi._map_parameter(p, {}, _SCALARS) for p in _abi._split_parameters(m.group(3))]
        declared[m.group(2)] = (_SCALARS[m.group(1)], args)
    functions: Dict[str, Tuple[Any, List[Any]]] = {}
    for name in _function_list(text):
        if name not in declared:
            raise HeaderError("FOLIX_%s is listed without a FOLIX_%s_fn declaration" % (name, name))
        functions[name] = declared[name]
    return functions, _constants(text)


def _load_tables() -> Tuple[Dict[str, Tuple[Any, List[Any]]], Dict[str, int]]:
    with open(_abi.header_path("folix.h"), encoding="utf-8") as f:
        return parse_header(f.read())


FUNCTIONS, CONSTANTS = _load_tables()


def bind(cdll: ctypes.CDLL) -> Dict[str, Any]:
    """{name: typed function or None} for every function of the list on a loaded plugin."""
    bound: Dict[str, Any] = {}
    for name, (restype, args) in FUNCTIONS.items():
        try:
            function = getattr(cdll, "FOLIX_" + name)
        except AttributeError:
            bound[name] = None
            continue
        function.restype = restype
        function.argtypes = args
        bound[name] = function
    return bound
