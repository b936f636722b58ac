"""Maps the relative paths of requests to files inside the served folder, and nowhere else.

A request names a file by its path below ROOT. The path is refused (None) when it is
absolute, holds a `..` or a hidden component (a name starting with "."), or when the file it
reaches, with every symbolic link resolved, lies outside ROOT. Links that stay inside ROOT are
followed.

Checking a name and opening it later are two steps another user who writes a folder under
ROOT could come between (swapping a folder for a link out of ROOT). So the library never gets
a name below ROOT: pin() opens the file itself beneath a descriptor of ROOT (openat2 with
RESOLVE_BENEATH: no step of the walk may leave ROOT, links included, whatever was swapped
meanwhile) and hands over a name in a private folder of this server that leads to that open
file (/proc/self/fd/N). The files beside it with the same stem (a GPS log such as NAME.nmea or
NAME.gps, which plugins look for beside a recording) are pinned the same way, so they are
still found. Any thread may call it; it keeps ROOT's descriptor and the private folder.
"""

import contextlib
import ctypes
import errno
import os
import stat
import tempfile
from typing import Iterator, List, Optional

_libc = ctypes.CDLL(None, use_errno=True)
_libc.syscall.restype = ctypes.c_long
_SYS_OPENAT2 = 437  # the same number on every Linux architecture
_RESOLVE_NO_MAGICLINKS = 0x02
_RESOLVE_BENEATH = 0x08
# Files beside a recording pinned with it (its GPS logs and the like), at most.
MAX_SIBLINGS = 16


class _OpenHow(ctypes.Structure):
    _fields_ = [("flags", ctypes.c_uint64), ("mode", ctypes.c_uint64), ("resolve", ctypes.c_uint64)]


class Refused(OSError):
    """The file could not be opened inside ROOT (gone, swapped out of ROOT, not a file)."""


def _openat2(dirfd: int, path: str, flags: int) -> int:
    how = _OpenHow(flags | os.O_CLOEXEC, 0, _RESOLVE_BENEATH | _RESOLVE_NO_MAGICLINKS)
    fd = _libc.syscall(_SYS_OPENAT2, ctypes.c_int(dirfd), ctypes.c_char_p(os.fsencode(path)),
                       ctypes.byref(how), ctypes.c_size_t(ctypes.sizeof(how)))
    if fd < 0:
        error = ctypes.get_errno()
        raise OSError(error, os.strerror(error), path)
    return int(fd)


def _walk_without_links(dirfd: int, path: str, flags: int) -> int:
    """openat2's stand-in on kernels without it: one component at a time, never following a
    link (so links inside ROOT are refused there too)."""
    parts = path.split("/")
    fd = os.dup(dirfd)
    try:
        for part in parts[:-1]:
            step = os.open(part, os.O_RDONLY | os.O_DIRECTORY | os.O_NOFOLLOW | os.O_CLOEXEC, dir_fd=fd)
            os.close(fd)
            fd = step
        return os.open(parts[-1], flags | os.O_NOFOLLOW | os.O_CLOEXEC, dir_fd=fd)
    finally:
        os.close(fd)


def open_beneath(dirfd: int, path: str, flags: int) -> int:
    try:
        return _openat2(dirfd, path, flags)
    except OSError as error:
        if error.errno != errno.ENOSYS:
            raise
    return _walk_without_links(dirfd, path, flags)


class RootGuard:
    def __init__(self, root, pins: Optional[str] = None):
        self.root = os.path.realpath(root)
        self._root_fd = os.open(self.root, os.O_RDONLY | os.O_DIRECTORY | os.O_CLOEXEC)
        self._pins = pins  # the private folder for pinned names; made when first needed
        self._own_folders: List[str] = []  # the server's own folders outside ROOT (own())

    def resolve(self, relative: str) -> Optional[str]:
        """The real path of ROOT/relative, or None when it is not a file or folder inside ROOT."""
        if relative is None or "\0" in relative or relative.startswith("/"):
            return None
        parts = [p for p in relative.split("/") if p not in ("", ".")]
        if any(p.startswith(".") for p in parts):  # "..", and hidden names
            return None
        try:
            real = os.path.realpath(os.path.join(self.root, *parts))
        except OSError:  # a folder on the way changing meanwhile
            return None
        if not self.contains(real) or not os.path.exists(real):
            return None
        return real

    def resolve_file(self, relative: str) -> Optional[str]:
        real = self.resolve(relative)
        return real if real and os.path.isfile(real) else None

    def contains(self, real_path: str) -> bool:
        return real_path == self.root or real_path.startswith(self.root.rstrip("/") + "/")

    def relative(self, real_path: str) -> str:
        """The request path of a file inside ROOT ("" for ROOT itself)."""
        rel = os.path.relpath(real_path, self.root)
        return "" if rel == "." else rel

    @contextlib.contextmanager
    def pin(self, real: str) -> Iterator[str]:
        """A name to hand the library for the file inside ROOT at real (a real path resolve()
        gave): it leads to the file opened beneath ROOT now, valid inside the with block.
        Raises Refused when that file cannot be opened inside ROOT."""
        pinned = self.open_pinned(real)
        try:
            yield pinned.path
        finally:
            pinned.close()

    def own(self, folder: str) -> None:
        """Takes folder (the server's own, outside ROOT) as a place whose files the server
        wrote itself: pinning one of them gives its own name."""
        self._own_folders.append(os.path.realpath(folder).rstrip("/") + "/")

    def open_pinned(self, real: str) -> "Pinned":
        """As pin(), for a holder that closes it itself (Pinned.close)."""
        if any(real.startswith(folder) for folder in self._own_folders):
            return Pinned(real, None, [])
        if not self.contains(real) or real == self.root:
            raise Refused(2, "not inside ROOT", real)
        relative = self.relative(real)
        folder, name = os.path.split(relative)
        fds: List[int] = []
        try:
            try:
                dirfd = open_beneath(self._root_fd, folder, os.O_RDONLY | os.O_DIRECTORY) if folder else os.dup(self._root_fd)
                fds.append(dirfd)
                fd = open_beneath(dirfd, name, os.O_RDONLY | os.O_NONBLOCK)
                fds.append(fd)
            except OSError as error:
                raise Refused(error.errno or 2, "cannot be opened inside ROOT", real) from error
            if not stat.S_ISREG(os.fstat(fd).st_mode):
                raise Refused(21, "not a regular file", real)
            os.set_blocking(fd, True)
            siblings = []
            stem = os.path.splitext(name)[0] + "."
            for other in sorted(os.listdir(dirfd)):
                if other != name and other.startswith(stem) and not other.startswith(".") and len(siblings) < MAX_SIBLINGS:
                    try:
                        sibling = open_beneath(dirfd, other, os.O_RDONLY | os.O_NONBLOCK)
                    except OSError:
                        continue
                    fds.append(sibling)
                    if stat.S_ISREG(os.fstat(sibling).st_mode):
                        os.set_blocking(sibling, True)
                        siblings.append((other, sibling))
            place = tempfile.mkdtemp(prefix="pin-", dir=self._pin_folder())
            os.symlink("/proc/self/fd/%d" % fd, os.path.join(place, name))
            for other, sibling in siblings:
                os.symlink("/proc/self/fd/%d" % sibling, os.path.join(place, other))
            return Pinned(os.path.join(place, name), place, fds)
        except BaseException:
            for fd in fds:
                os.close(fd)
            raise

    def _pin_folder(self) -> str:
        if self._pins is None:
            self._pins = tempfile.mkdtemp(prefix="trimel-serve-pins-")
        os.makedirs(self._pins, mode=0o700, exist_ok=True)
        return self._pins


class Pinned:
    """A pinned file: its name for the library and what keeps it open."""

    def __init__(self, path: str, place: str, fds: List[int]):
        self.path = path
        self._place = place
        self._fds = fds

    def close(self) -> None:
        if self._place is None:
            return
        for entry in os.listdir(self._place):
            os.unlink(os.path.join(self._place, entry))
        os.rmdir(self._place)
        self._place = None
        for fd in self._fds:
            os.close(fd)
        self._fds = []

    def __enter__(self) -> "Pinned":
        return self

    def __exit__(self, *exc: object) -> None:
        self.close()
