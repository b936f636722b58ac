"""One picture back for the recording page: the library's step back of exactly one picture (as
`trimel play`'s Left key) on a playback handle the server keeps for each recording and camera.
A page stepping back again from the picture it was given goes on on the same handle, where the
library keeps the pictures it decoded from the key frame: each further step costs one picture,
not a decoding of the group of pictures. A request from another picture positions the handle
there first, as a capture does (seek to the key frame, step up to the time).

Threads: back() runs on the server's worker threads, close() at the server's shutdown.
`_lock` guards the table of handles; each handle's own lock is held for its calls, so a camera
steps once at a time.
"""

import collections
import threading
from typing import Optional

from .. import _handles

# Handles kept open (one per recording and camera a page stepped back in); the least recently
# used is closed first.
MAX_HANDLES = 4
# Steps forward a positioning takes at most from the key frame before the time asked for.
MAX_STEPS = 100000


class StepError(Exception):
    """A step that could not be made; the text says why."""


class _Camera:
    def __init__(self, real, camera, pin=None):
        self.lock = threading.Lock()
        # pin(real), when given, opens the file beneath ROOT now and gives the name to read it
        # by; the handle reads that file for as long as it is kept.
        self.pinned = pin(real) if pin else None
        try:
            self.playback = _handles.Playback([self.pinned.path if self.pinned else real], channels=[camera])
        except BaseException:
            if self.pinned:
                self.pinned.close()
            raise
        info = self.playback.info()
        self.duration_ms = info.duration_ms
        self.frame_ms = 1000.0 / (info.frame_rate or 25)
        self.shown_ms: Optional[int] = None  # the picture the handle shows (from the begin)

    def shows(self, at_ms):
        """True when the picture the handle shows is the one a page shows at at_ms."""
        return self.shown_ms is not None and self.shown_ms <= at_ms < self.shown_ms + self.frame_ms

    def _step(self, back=False):
        before = self.playback.position()
        if back:
            self.playback.step_back_picture()
        else:
            self.playback.step()
        self.shown_ms = self.playback.position()
        return self.shown_ms != before

    def go_to(self, at_ms):
        self.shown_ms = None
        self.playback.seek(at_ms)
        self._step()
        # The next picture is due one frame later; one due within a millisecond after the time
        # asked for counts as due (timestamps of common frame rates are rounded).
        for _ in range(MAX_STEPS):
            if self.shown_ms + self.frame_ms > at_ms + 0.999 or not self._step():
                break

    def back(self, at_ms):
        if not 0 <= at_ms <= self.duration_ms:
            raise StepError("%d ms is outside the recording (0 to %d ms)" % (at_ms, self.duration_ms))
        if not self.shows(at_ms):
            self.go_to(at_ms)
        self._step(back=True)  # at the first picture the handle stays where it is
        return self.shown_ms

    def close(self):
        with self.lock:
            self.playback.close()
            if self.pinned:
                self.pinned.close()


class PictureSteps:
    def __init__(self):
        self._lock = threading.Lock()
        self._cameras: "collections.OrderedDict[tuple, _Camera]" = collections.OrderedDict()
        self._closed = False

    def back(self, real, camera, at_ms, pin=None) -> int:
        """The time (ms from the recording's begin) of camera's picture before the one shown at
        at_ms; the same time at the recording's first picture. pin opens real beneath ROOT (see
        _Camera)."""
        entry = self._camera(real, camera, pin)
        with entry.lock:
            return entry.back(at_ms)

    def _camera(self, real, camera, pin=None):
        evicted = []
        with self._lock:
            if self._closed:
                raise StepError("the server is stopping")
            key = (real, camera)
            entry = self._cameras.get(key)
            if entry is None:
                entry = _Camera(real, camera, pin)
                self._cameras[key] = entry
                while len(self._cameras) > MAX_HANDLES:
                    evicted.append(self._cameras.popitem(last=False)[1])
            self._cameras.move_to_end(key)
        for old in evicted:
            old.close()  # waits for a step still running on it
        return entry

    def close(self):
        with self._lock:
            self._closed = True
            cameras = list(self._cameras.values())
            self._cameras.clear()
        for entry in cameras:
            entry.close()
