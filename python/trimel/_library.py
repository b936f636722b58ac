"""Finding and loading libtrimel.so once per process, and the error every failure raises."""

import ctypes
import ctypes.util
import os
import sysconfig
import threading
from typing import List, Optional, Tuple, Union

from . import _abi

# A path as the functions take it: text, bytes or a path object.
PathText = Union[str, bytes, "os.PathLike[str]"]

_lock = threading.Lock()
_cdll: Optional[ctypes.CDLL] = None
_cdll_path: Optional[str] = None


# The functions that open recordings pass the plugin's open result on; what the results of
# the recording plugins mean (docs/plugins-media.md).
_OPEN_FUNCTIONS = frozenset(
    (
        "TRIMEL_OpenFile",
        "TRIMEL_OpenFileEx",
        "TRIMEL_OpenConvert",
        "TRIMEL_OpenConvertEx",
        "TRIMEL_OpenConvertFit",
        "TRIMEL_OpenConvertMerge",
        "TRIMEL_OpenGPSDataSeparation",
    )
)
_OPEN_RESULTS = {
    1: "no plugin reads it: a missing file, a folder, another kind of file, or no such camera in it",
    2: "its plugin cannot read it: damaged, without H.264 or H.265 video, or without that camera",
}


def meaning(function: str, code: int) -> str:
    """What a function's result code means: a result of trimel.h (its comment there), an open's
    result as the plugins give it, or "" when nothing more is known."""
    for name, (value, note) in _abi.CONSTANTS.items():
        if name.startswith("TRIMEL_CONVERT_") and value == code:
            return note
    if function in _OPEN_FUNCTIONS:
        return _OPEN_RESULTS.get(code, "the plugin's own result")
    return ""


class TrimelError(Exception):
    """A TRIMEL_* function returned a failure code.

    function and code are the export and its result; reason what the code means (see
    meaning()); detail what the call was about or the library's own reason (a conversion's
    TRIMEL_GetConvertError text)."""

    def __init__(self, function: str, code: Optional[int], detail: str = "") -> None:
        self.function = function
        self.code = code
        self.detail = detail
        self.reason = meaning(function, code) if code is not None else ""
        text = "%s failed with %s" % (function, code)
        if self.reason:
            text += " (%s)" % self.reason
        super().__init__(text + (": " + detail if detail else ""))


LIBRARY_ENV = "TRIMEL_LIBRARY"
LIBRARY_FILE = "libtrimel.so"


def _package_prefix(here: str) -> Optional[str]:
    """The prefix a package folder was installed under (PREFIX/lib/python3.X/site-packages/trimel,
    PREFIX/lib/python3/dist-packages/trimel), or None for another layout."""
    site = os.path.dirname(here)
    lib = os.path.dirname(os.path.dirname(site))
    if os.path.basename(site) in ("site-packages", "dist-packages") and os.path.basename(lib) in ("lib", "lib64"):
        return os.path.dirname(lib)
    return None


def library_candidates() -> List[str]:
    """The files libtrimel.so is looked for at, in order (the system's loader comes after them):

    1. TRIMEL_LIBRARY: the library file, or a folder holding libtrimel.so; when set, nothing else;
    2. the folder the build or `cmake --install` wrote into trimel/_location.py;
    3. the package's own install prefix: PREFIX/lib/trimel (also lib/MULTIARCH and lib64), where
       `pip install` put the package into a prefix or venv the library was installed into, and
       build/lib beside the source tree's python/.
    """
    explicit = os.environ.get(LIBRARY_ENV)
    if explicit:
        return [os.path.join(explicit, LIBRARY_FILE) if os.path.isdir(explicit) else explicit]
    here = os.path.dirname(os.path.abspath(__file__))
    found: List[str] = []
    try:
        from ._location import LIBRARY_DIR  # type: ignore[import]  # written by the build

        found.append(os.path.join(str(LIBRARY_DIR), LIBRARY_FILE))
    except ImportError:
        pass
    prefix = _package_prefix(here)
    if prefix is not None:
        multiarch = str(sysconfig.get_config_var("MULTIARCH") or "")
        for lib in ["lib"] + (["lib/" + multiarch] if multiarch else []) + ["lib64"]:
            found.append(os.path.join(prefix, lib, "trimel", LIBRARY_FILE))
    found.append(os.path.normpath(os.path.join(here, "..", "..", "build", "lib", LIBRARY_FILE)))
    return found


def _system_names() -> List[str]:
    """4. the system's library path: the name the loader's cache knows (the Debian package,
    /usr/local after ldconfig), then the development link as LD_LIBRARY_PATH finds it."""
    if os.environ.get(LIBRARY_ENV):
        return []
    names: List[str] = []
    cached = ctypes.util.find_library("trimel")
    if cached:
        names.append(cached)
    names.append(LIBRARY_FILE)
    return names


def _found_file() -> Optional[str]:
    for candidate in library_candidates():
        if os.path.isfile(candidate):
            return candidate
    return None


class _DlInfo(ctypes.Structure):
    _fields_ = [
        ("dli_fname", ctypes.c_char_p),
        ("dli_fbase", ctypes.c_void_p),
        ("dli_sname", ctypes.c_char_p),
        ("dli_saddr", ctypes.c_void_p),
    ]


def _file_of(loaded: ctypes.CDLL) -> str:
    """The file the loader took a library from, as dladdr names it."""
    dladdr = ctypes.CDLL(None).dladdr
    dladdr.argtypes = [ctypes.c_void_p, ctypes.POINTER(_DlInfo)]
    info = _DlInfo()
    if not dladdr(ctypes.cast(loaded.TRIMEL_Initialize, ctypes.c_void_p), ctypes.byref(info)) or not info.dli_fname:
        raise OSError("the loader does not say where libtrimel.so was loaded from")
    return os.fsdecode(info.dli_fname)


def _not_found() -> FileNotFoundError:
    looked = library_candidates() + ["%s on the system's library path" % name for name in _system_names()]
    return FileNotFoundError(
        "libtrimel.so not found (looked at %s); set %s to the library or its folder" % (", ".join(looked), LIBRARY_ENV)
    )


def _load() -> Tuple[ctypes.CDLL, str]:
    mode = os.RTLD_NOW | os.RTLD_LOCAL
    path = _found_file()
    if path is not None:
        return ctypes.CDLL(path, mode=mode), path
    for name in _system_names():
        try:
            loaded = ctypes.CDLL(name, mode=mode)
        except OSError:
            continue
        return loaded, _file_of(loaded)
    raise _not_found()


def library_path() -> str:
    """The file libtrimel.so is loaded from (found through the system's loader, it is loaded)."""
    with _lock:
        if _cdll_path is not None:
            return _cdll_path
    path = _found_file()
    return path if path is not None else loaded_library_path()


def cdll() -> ctypes.CDLL:
    """The process's libtrimel.so with every export's types set from trimel.h.

    Loaded once and never unloaded: the library keeps threads and plugin libraries that
    must outlive any single user in the process.
    """
    global _cdll, _cdll_path
    with _lock:
        if _cdll is None:
            loaded, path = _load()
            _cdll = _abi.bind(loaded)
            _cdll_path = path
        return _cdll


def loaded_library_path() -> str:
    """The file of the process's libtrimel.so (loaded by this call if it is not yet)."""
    cdll()
    assert _cdll_path is not None
    return _cdll_path


def check(function: str, code: int, detail: str = "") -> None:
    """Raises TrimelError unless code is 0."""
    if code != 0:
        raise TrimelError(function, code, detail)


def encode_path(path: PathText) -> bytes:
    """A path as the zero-terminated UTF-8 text the library takes (at most 259 bytes)."""
    data = os.fsencode(path)
    if b"\0" in data:
        raise ValueError("path holds a zero byte: %r" % (path,))
    if len(data) >= _abi.PATH_SIZE:
        raise ValueError("path longer than %d bytes: %r" % (_abi.PATH_SIZE - 1, path))
    return data
