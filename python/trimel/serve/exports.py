"""What the pages make into the output folder: captured pictures, AVI exports of a range and the
GPS track of a range as GPX.

A capture is the library's JPEG capture of the picture a host shows after seeking to a time
and stepping up to it (as `trimel capture` does). An export is the library's conversion of the
chosen cameras side by side; its progress is kept on the job and handed to the page as
server-sent events. Every file is written under a temporary name in the output folder and
renamed once complete, so a file offered for download is never half made.

Temporary names are `.NAME.XXXXXXXX.part` (with `.jpg` after it for a capture, and the
conversion's own `.part-XXXXXX` beside an AVI file being written). The servers using an output
folder hold a shared lock on its `.trimel-serve.lock`; a server that starts while no other
holds it removes the temporary names a killed one left (claim_output_folder), and only those.

Threads: capture() and gpx() run on the caller's thread (the server's worker threads). An
export runs on its own thread; ExportJob.state() may be read from any thread, and an event
loop follows a job through watch() without a thread of its own. `_lock` of a job
guards its state; `_lock` of ExportJobs guards the job table.
"""

import datetime
import fcntl
import hashlib
import itertools
import os
import re
import tempfile
import threading
from dataclasses import dataclass, field
from typing import Dict, List, Optional

from .. import _abi, _handles, track
from .._library import TrimelError

# Steps a capture takes at most from the key frame before the time asked for.
MAX_STEPS = 100000
# Finished export jobs whose state a page may still ask for; older ones are forgotten.
MAX_FINISHED_JOBS = 1000
_SAFE_NAME = re.compile(r"[^A-Za-z0-9._-]+")


class ExportError(Exception):
    """An output that could not be made; the text says why."""


def safe_stem(request_path: str) -> str:
    """A file name stem made of a recording's request path: no folders, no odd characters, and
    a short digest of the whole path, so that two recordings never share a name
    (card/20261215/060000.grec and card_20261215_060000.grec, x.grec and x.mp4)."""
    stem = os.path.splitext(request_path)[0].replace("/", "_")
    digest = hashlib.sha256(request_path.encode("utf-8", "surrogateescape")).hexdigest()[:8]
    return "%s-%s" % (_SAFE_NAME.sub("-", stem).strip("-.") or "recording", digest)


OUTPUT_LOCK = ".trimel-serve.lock"
_TEMP_NAME = re.compile(r"^\..+\.[a-z0-9_]{8}\.part(\.jpg)?(\.part-[a-z0-9]{6})?$")


def is_temporary_name(name):
    """True for the exact names this server gives files it is writing."""
    return bool(_TEMP_NAME.match(name))


def claim_output_folder(output_dir):
    """Takes the output folder's shared lock (kept open for the process: returns its
    descriptor); when no other server held it, first removes the temporaries a killed server
    left. Returns (descriptor, names removed)."""
    fd = os.open(os.path.join(output_dir, OUTPUT_LOCK), os.O_RDWR | os.O_CREAT | os.O_NOFOLLOW | os.O_CLOEXEC, 0o600)
    removed = []
    try:
        fcntl.flock(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
    except OSError:
        pass  # another server runs on this folder: its files being written stay
    else:
        for entry in os.scandir(output_dir):
            if is_temporary_name(entry.name) and entry.is_file(follow_symlinks=False):
                try:
                    os.unlink(entry.path)
                    removed.append(entry.name)
                except FileNotFoundError:
                    pass
    fcntl.flock(fd, fcntl.LOCK_SH)
    return fd, removed


# The telemetry a page's "telemetry" box draws into the pictures: time, speed, position, camera.
OVERLAY_ALL = int(
    _abi.OverlayItem.TIME | _abi.OverlayItem.SPEED | _abi.OverlayItem.POSITION | _abi.OverlayItem.CAMERA
)

# The containers an export writes, by the extension that chooses them in the library.
CONTAINERS = (".avi", ".mp4")


def _temporary(output_dir, name):
    # The library chooses the container by the name's extension, so the temporary name keeps it.
    fd, temp = tempfile.mkstemp(prefix="." + name + ".", suffix=".part" + os.path.splitext(name)[1],
                                dir=output_dir)
    os.close(fd)
    return temp


def _finish(temp, target):
    with open(temp, "rb+") as f:
        os.fsync(f.fileno())
    os.replace(temp, target)


def capture(real, camera, at_ms, output_dir, name) -> str:
    """The JPEG of camera at at_ms written as output_dir/name; returns its path."""
    target = os.path.join(output_dir, name)
    temp = _temporary(output_dir, name) + ".jpg"
    shown = [None]
    try:
        with _handles.Playback([real], channels=[camera]) as playback:
            info = playback.info()
            if not 0 <= at_ms <= info.duration_ms:
                raise ExportError("%d ms is outside the recording (0 to %d ms)" % (at_ms, info.duration_ms))
            playback.on_picture(lambda picture: shown.__setitem__(0, picture.timestamp_us))
            target_us = info.begin_us + at_ms * 1000
            frame_us = 1000000 // (info.frame_rate or 25)
            playback.seek(at_ms)
            if not _step(playback, shown):
                raise ExportError("no picture at %d ms" % at_ms)
            # The next picture is due one frame later; one due within a millisecond after the
            # time asked for counts as due (timestamps of common frame rates are rounded).
            for _ in range(MAX_STEPS):
                if shown[0] + frame_us > target_us + 999 or not _step(playback, shown):
                    break
            playback.capture_jpeg(0, temp)
            playback.raise_pending()
        _finish(temp, target)
    finally:
        if os.path.exists(temp):
            os.unlink(temp)
    return target


def _step(playback, shown):
    before = shown[0]
    shown[0] = None
    playback.step()
    if shown[0] is None:
        shown[0] = before
        return False
    return True


def gpx(real, from_ms, to_ms, output_dir, name) -> str:
    """The GPS fixes of from_ms..to_ms (from the recording's begin) as output_dir/name."""
    with _handles.Playback([real]) as playback:
        begin_us = playback.info().begin_us
    fixes = [
        f for f in route(real) if from_ms * 1000 <= f.timestamp_us - begin_us <= to_ms * 1000
    ]
    if not fixes:
        raise ExportError("no GPS fixes from %d to %d ms" % (from_ms, to_ms))
    target = os.path.join(output_dir, name)
    temp = _temporary(output_dir, name)
    try:
        with open(temp, "w", encoding="utf-8") as f:
            f.write(track.gpx_text(fixes, os.path.splitext(name)[0]))
        _finish(temp, target)
    finally:
        if os.path.exists(temp):
            os.unlink(temp)
    return target


def route(real) -> List[track.GpsFix]:
    with _handles.Separation(real, sound=False, keep_thread=True) as separation:
        return list(separation.fixes())


@dataclass
class ExportJob:
    id: str
    name: str
    length_ms: int
    progress: int = 0  # per cent
    done: bool = False
    error: str = ""
    _lock: threading.Lock = field(default_factory=threading.Lock, repr=False)
    _changed: threading.Condition = field(default=None, repr=False)
    # (loop, asyncio.Event) of the event streams following the job; guarded by _lock.
    _watchers: List = field(default_factory=list, repr=False)

    def __post_init__(self):
        self._changed = threading.Condition(self._lock)

    def update(self, **values):
        with self._changed:
            for key, value in values.items():
                setattr(self, key, value)
            self._changed.notify_all()
            watchers = list(self._watchers)
        for loop, event in watchers:
            try:
                loop.call_soon_threadsafe(event.set)
            except RuntimeError:  # that loop has closed
                pass

    def watch(self, loop, event):
        """event (an asyncio.Event of loop) is set on loop after each change, until unwatch:
        an event stream waits for changes on the loop itself, holding no thread."""
        with self._lock:
            self._watchers.append((loop, event))

    def unwatch(self, event):
        with self._lock:
            self._watchers = [(l, e) for l, e in self._watchers if e is not event]

    def state(self) -> Dict:
        with self._lock:
            return {"id": self.id, "name": self.name, "progress": self.progress, "done": self.done,
                    "error": self.error}

    def wait_change(self, seen: Dict, timeout: float) -> Dict:
        """The state once it differs from `seen` (or after timeout)."""
        with self._changed:
            self._changed.wait_for(lambda: self._state_locked() != seen, timeout)
            return self._state_locked()

    def _state_locked(self):
        return {"id": self.id, "name": self.name, "progress": self.progress, "done": self.done,
                "error": self.error}


class ExportJobs:
    """The video exports (AVI or MP4) started by pages, each on its own thread."""

    def __init__(self, output_dir):
        self.output_dir = output_dir
        self._lock = threading.Lock()
        self._jobs: Dict[str, ExportJob] = {}
        self._ids = itertools.count(1)
        self._running: Dict[str, threading.Thread] = {}  # by job id
        self._closing = False

    def get(self, job_id) -> Optional[ExportJob]:
        with self._lock:
            return self._jobs.get(job_id)

    def start(self, sources, from_ms, to_ms, stem, container=".avi", overlay=False, finished=None) -> ExportJob:
        """Starts converting the cameras given as (file, in-file channel) side by side into an
        AVI or MP4 file on its own thread; finished() runs when it ends."""
        if container not in CONTAINERS:
            raise ExportError("exports are AVI or MP4 files, not %r" % container)
        if to_ms <= from_ms:
            raise ExportError("the range ends before it begins")
        if self._closing:
            raise ExportError("the server is stopping")
        stamp = datetime.datetime.utcnow().strftime("%Y%m%d-%H%M%S")
        with self._lock:
            job_id = str(next(self._ids))
            name = "%s-%d-%d-%s-%s%s" % (stem, from_ms, to_ms, stamp, job_id, container)
            job = self._jobs[job_id] = ExportJob(job_id, name, to_ms - from_ms)
            ended = [i for i, j in self._jobs.items() if i not in self._running and i != job_id]
            for old in ended[: max(0, len(ended) - MAX_FINISHED_JOBS)]:
                del self._jobs[old]
        thread = threading.Thread(
            target=self._run, args=(job, list(sources), from_ms, to_ms, overlay, finished), name="export-" + job_id,
            daemon=True
        )
        with self._lock:
            self._running[job.id] = thread
        thread.start()
        return job

    def begin_closing(self):
        """Lets no new export start and tells the running ones to stop (returns at once)."""
        self._closing = True

    def close(self, timeout=60):
        """Stops the exports still running and waits for their threads (before the library
        is uninitialised); their unfinished files are removed."""
        with self._lock:
            self._closing = True
            threads = list(self._running.values())
        for thread in threads:
            thread.join(timeout)

    def _run(self, job, sources, from_ms, to_ms, overlay=False, finished=None):
        temp = _temporary(self.output_dir, job.name)
        try:
            files = [path for path, _ in sources]
            with _handles.Conversion(files, channels=[channel for _, channel in sources], fit=True) as conversion:
                if overlay:
                    conversion.set_overlay(OVERLAY_ALL)

                def progress(event, value):
                    if event == _abi.CONVERT_EVENT_PROGRESS:
                        job.update(progress=max(0, min(99, int(value))))

                conversion.start(temp, from_ms, to_ms, progress)
                waited = 0.0
                while not conversion.wait(0.5):
                    waited += 0.5
                    if self._closing:
                        conversion.stop()
                        raise ExportError("stopped: the server is stopping")
                    if waited >= 3600:
                        conversion.stop()
                        raise ExportError("the conversion did not finish within an hour")
                conversion.stop()
            if os.path.getsize(temp) == 0:
                raise ExportError("the conversion wrote nothing")
            _finish(temp, os.path.join(self.output_dir, job.name))
            job.update(progress=100, done=True)
        except (TrimelError, ExportError, OSError) as error:
            job.update(done=True, error=str(error) or type(error).__name__)
        finally:
            with self._lock:
                self._running.pop(job.id, None)
            if os.path.exists(temp):
                os.unlink(temp)
            if finished is not None:
                finished()
