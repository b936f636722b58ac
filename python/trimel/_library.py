"""Finding and loading libtrimel.so once per process, and the error every failure raises."""

import ctypes
import os
import threading

from . import _abi

_lock = threading.Lock()
_cdll = None
_cdll_path = None


class TrimelError(Exception):
    """A TRIMEL_* function returned a failure code."""

    def __init__(self, function, code, detail=""):
        self.function = function
        self.code = code
        text = "%s failed with %d" % (function, code)
        super().__init__(text + (": " + detail if detail else ""))


def library_candidates():
    """Where libtrimel.so is looked for, in order."""
    explicit = os.environ.get("TRIMEL_LIBRARY")
    if explicit:
        return [explicit]
    here = os.path.dirname(os.path.abspath(__file__))
    found = []
    try:
        # Written by the build (build/python/trimel) and by cmake --install.
        from ._location import LIBRARY_DIR

        found.append(os.path.join(LIBRARY_DIR, "libtrimel.so"))
    except ImportError:
        pass
    # Run from the source tree (python/trimel) beside a build in build/.
    found.append(os.path.normpath(os.path.join(here, "..", "..", "build", "lib", "libtrimel.so")))
    return found


def library_path():
    for candidate in library_candidates():
        if os.path.isfile(candidate):
            return candidate
    raise FileNotFoundError(
        "libtrimel.so not found (looked at %s); set TRIMEL_LIBRARY" % ", ".join(library_candidates())
    )


def cdll():
    """The process's libtrimel.so with every export's types set from trimel.h.

    Loaded once and never unloaded: the library keeps threads and plugin libraries that
    must outlive any single user in the process.
    """
    global _cdll, _cdll_path
    with _lock:
        if _cdll is None:
            path = library_path()
            _cdll = _abi.bind(ctypes.CDLL(path, mode=os.RTLD_NOW | os.RTLD_LOCAL))
            _cdll_path = path
        return _cdll


def loaded_library_path():
    """The file of the process's libtrimel.so (loaded by this call if it is not yet)."""
    cdll()
    return _cdll_path


def check(function, code, detail=""):
    if code != 0:
        raise TrimelError(function, code, detail)


def encode_path(path):
    """A path as the zero-terminated UTF-8 text the library takes (at most 259 bytes)."""
    data = os.fsencode(path)
    if b"\0" in data:
        raise ValueError("path holds a zero byte: %r" % (path,))
    if len(data) >= _abi.PATH_SIZE:
        raise ValueError("path longer than %d bytes: %r" % (_abi.PATH_SIZE - 1, path))
    return data
