"""Batch work over a fleet's recordings on Dask distributed.

    from trimel import fleet
    paths = fleet.scan("/storage/bus-0412")
    summary = fleet.gps(paths, "out", root="/storage/bus-0412")             # local cluster
    summary = fleet.gps(paths, "out", scheduler="tcp://10.0.0.5:8786")       # a real one

One task per few recordings (at most MAX_CHUNK, fewer for small batches so that every
worker gets work). Each worker process loads libtrimel.so once (on its first task) and
keeps it initialised. A task writes each output under a temporary name in the output folder
and renames it into place, its summary row last; a batch run again finds the rows of the
recordings already done and skips them, and never sees half a file. A recording that fails
becomes a row with its error text. When a worker process dies, the scheduler runs its tasks
again on another worker; since outputs are renamed into place, a task run twice leaves one
copy of each file and one row. The recordings of a task whose workers keep dying run again
at the end, one at a time, so that only a recording that kills its workers ends as an error
row.

Output folder:
    gps/NAME.gpx, gps/NAME.geojson   one track per recording (gps)
    audit/NAME.json                  frame-mark verdict per recording (audit)
    convert/NAME.avi                 one AVI per recording (convert; with copied frames one
                                     per camera, NAME.camK.avi for camera K > first; .mp4
                                     with --container mp4)
    tracks.geojson                   every track in one collection (gps)
    summary.csv                      one row per recording, by recording name
    .rows/NAME.json                  the finished rows a rerun skips
NAME is the recording's path below the scanned root with '/' turned into '_'. A file being
written is `.FILE.trimel-part-XXXXXXXX` (eight letters, digits or '_'; `.avi` after it for a
conversion) beside FILE; only names of exactly that form, and only in the folders above, are
removed as leftovers of an earlier batch: nothing else of the output folder is touched.
"""

import csv
import io
import json
import os
import re
import signal
import tempfile
import threading
from dataclasses import dataclass, field
from typing import Callable, Dict, List, Optional, Sequence

from . import groups, plugins, track
from ._handles import Conversion, Library, RecordingInfo, Separation

SUMMARY_FIELDS = [
    "recording",
    "cameras",
    "begin",
    "duration",
    "gps_points",
    "distance_km",
    "marks",
    "error",
]
ROWS_DIR = ".rows"
TEMP_MARK = ".trimel-part-"
# The folders of an output folder the batch writes into (and cleans of its own temporaries).
OUTPUT_FOLDERS = ("", "gps", "audit", "convert", ROWS_DIR)
# mkstemp's names: "." + FILE + TEMP_MARK + eight random characters (+ ".avi" for AVI files).
_TEMP_NAME = re.compile(r"^\..+" + re.escape(TEMP_MARK) + r"[a-z0-9_]{8}(\.avi)?$")
# The recorder folder layout: ROOT/YYYYMMDD/HHMMSS.ext
_DAY_FOLDER = re.compile(r"^\d{8}$")
_PERIOD_FILE = re.compile(r"^\d{6}\.[A-Za-z0-9]+$")


class BatchStopped(Exception):
    """Raised by a progress callback to stop a batch; finished results stay."""


class SchedulerUnreachable(Exception):
    """The scheduler named for a batch did not answer within SCHEDULER_TIMEOUT seconds."""


SCHEDULER_TIMEOUT = 15


@dataclass(frozen=True)
class Job:
    """One recording of a batch: its path and the name its outputs get."""

    path: str
    name: str
    options: Dict = field(default_factory=dict, hash=False, compare=False)


@dataclass
class Summary:
    rows: List[Dict]
    ran: int  # tasks run by this batch
    skipped: int  # recordings finished by an earlier batch
    stopped: bool = False
    total: int = 0  # recordings of the batch, finished or not

    @property
    def errors(self):
        return [row for row in self.rows if row["error"]]


# ---- Listing ----------------------------------------------------------------------------


def scan(root, exclude=None) -> List[str]:
    """The recordings under a recorder folder tree, sorted by path.

    A file counts when a plugin reads it, or when its place follows the recorder layout
    (ROOT/YYYYMMDD/HHMMSS.ext) even though no plugin reads it: a damaged recording then shows
    up as an error row instead of vanishing from the batch. Hidden files and folders (the
    fleet's own temporaries among them) are left out, and so is the folder `exclude` (a
    batch's output folder inside the tree, whose AVI files a plugin would read); no other name
    is. Only regular files are looked at (a FIFO or a device is passed over).
    """
    found = []
    skipped = os.path.realpath(exclude) if exclude else None
    with Library() as lib:
        for folder, dirs, files in os.walk(root):
            dirs[:] = sorted(
                d for d in dirs
                if not d.startswith(".") and os.path.realpath(os.path.join(folder, d)) != skipped
            )
            for name in sorted(files):
                if name.startswith("."):
                    continue
                path = os.path.join(folder, name)
                if not os.path.isfile(path):
                    continue
                in_layout = _PERIOD_FILE.match(name) and _DAY_FOLDER.match(os.path.basename(folder))
                try:
                    readable = lib.check_file(path)
                except ValueError:  # too long a path for the library: an error row names it
                    readable = True
                if in_layout or readable:
                    found.append(path)
    return sorted(found)


def trip_jobs(root, out_dir, gap_us=groups.DEFAULT_GAP_US, **options) -> List[Job]:
    """One job per trip of the recorder folders and camera groups under root (a folder a
    plugin's folder check accepts is searched and not walked further).

    Each trip's cameras are written as trip list files into out_dir/trips/ (the library reads
    each as one recording); the job's path is the first list, its options name every camera's
    list ("files") and the in-file channel to read it with ("file_channels").
    """
    lists_dir = os.path.join(out_dir, "trips")
    os.makedirs(lists_dir, exist_ok=True)
    skipped = os.path.realpath(out_dir)
    jobs = []
    with Library() as lib:
        for folder, dirs, _ in os.walk(root):
            dirs[:] = sorted(d for d in dirs if not d.startswith(".")
                             and os.path.realpath(os.path.join(folder, d)) != skipped)
            checked = lib.check_folder(folder)
            if checked is None:
                continue
            dirs[:] = []
            prefix = job_name(folder, root) if os.path.abspath(folder) != os.path.abspath(root) else ""
            for trip in groups.trips(groups.search(lib, folder, checked[1]), gap_us):
                begin = track.utc_text(trip.begin_us).replace("-", "").replace(":", "")[:15]
                name = (prefix + "_" if prefix else "") + "trip-" + begin
                files, channels = [], []
                for n, (camera, paths) in enumerate(trip.lists()):
                    path = groups.write_list(os.path.join(lists_dir, "%s.%d.trip" % (name, n)), paths)
                    if camera:
                        files.append(path)
                        channels.append(0)
                    else:  # multi-camera files: the one list read with each channel
                        mask = 0
                        for r in trip.recordings:
                            mask |= r.mask
                        channels = [c for c in range(10) if mask & (1 << c)] or [0]
                        files = [path] * len(channels)
                jobs.append(Job(files[0], name, dict(options, files=files, file_channels=channels)))
    return jobs


def job_name(path, root=None):
    if root:
        rel = os.path.relpath(os.path.abspath(path), os.path.abspath(root))
        if not rel.startswith(".."):
            return rel.replace(os.sep, "_")
    return os.path.basename(path)


def make_jobs(paths, root=None, **options) -> List[Job]:
    jobs = [Job(str(p), job_name(p, root), dict(options)) for p in paths]
    names = [j.name for j in jobs]
    duplicates = sorted({n for n in names if names.count(n) > 1})
    if duplicates:
        raise ValueError("recordings with the same output name: %s" % ", ".join(duplicates))
    return jobs


# ---- Files written whole ------------------------------------------------------------------


def _umask():
    """The process's umask, read without changing it (other threads may be making files)."""
    try:
        with open("/proc/self/status", encoding="ascii") as f:
            for line in f:
                if line.startswith("Umask:"):
                    return int(line.split()[1], 8)
    except (OSError, ValueError, IndexError):
        pass
    return 0o022


def _as_umask_says(path):
    """A temporary file (made 0600) gets the mode a plain new file would get."""
    os.chmod(path, 0o666 & ~_umask())


def write_whole(path, data: bytes):
    """Writes data under a temporary name beside path, syncs it and renames it into place."""
    folder = os.path.dirname(path) or "."
    os.makedirs(folder, exist_ok=True)
    fd, temp = tempfile.mkstemp(prefix="." + os.path.basename(path) + TEMP_MARK, dir=folder)
    try:
        with os.fdopen(fd, "wb") as f:
            f.write(data)
            f.flush()
            os.fsync(f.fileno())
        _as_umask_says(temp)
        os.replace(temp, path)
    except BaseException:
        try:
            os.unlink(temp)
        except OSError:
            pass
        raise


def is_temporary_name(name):
    """True for the exact names the fleet gives files while it writes them."""
    return bool(_TEMP_NAME.match(name))


def _remove_stale_temporaries(out_dir):
    """Temporary files left by tasks killed mid-write in an earlier batch: exactly the fleet's
    names, in the fleet's folders; a user's files there (whatever their names) stay."""
    for sub in OUTPUT_FOLDERS:
        folder = os.path.join(out_dir, sub)
        try:
            entries = list(os.scandir(folder))
        except OSError:
            continue
        for entry in entries:
            if is_temporary_name(entry.name) and entry.is_file(follow_symlinks=False):
                try:
                    os.unlink(entry.path)
                except FileNotFoundError:
                    pass


def _row_path(out_dir, name):
    return os.path.join(out_dir, ROWS_DIR, name + ".json")


def _finished_row(out_dir, job):
    try:
        with open(_row_path(out_dir, job.name), encoding="utf-8") as f:
            row = json.load(f)
    except (OSError, ValueError):
        return None
    return row if row.get("recording") == job.name and not row.get("error") else None


# ---- Work on a worker -----------------------------------------------------------------------

_library = None


def worker_library() -> Library:
    """The library of this process, initialised on first use and kept for every task."""
    global _library
    if _library is None:
        lib = Library()
        lib.__enter__()
        _library = lib
    return _library


def _empty_row(job):
    row = dict.fromkeys(SUMMARY_FIELDS, "")
    row["recording"] = job.name
    return row


def _camera_count(info):
    # Plugins that hold several cameras in one file report their count in value20.
    return info.value20 if info.value20 > 0 else 1


def _fill_description(row, info: RecordingInfo):
    row["cameras"] = _camera_count(info)
    row["begin"] = info.begin
    row["duration"] = "%.3f" % (info.duration_ms / 1000.0)


def _describe(lib, job, row):
    """Cameras, begin and duration from the recording's file information (a trip: its
    cameras are its lists)."""
    info = lib.info(job.path, plugin=job.options.get("plugin"))
    _fill_description(row, info)
    if job.options.get("files"):
        row["cameras"] = len(job.options["files"])
    return info


def _error_text(error):
    return ("%s: %s" % (type(error).__name__, error)).replace("\n", " ")


def _task_row(job, out_dir, fill):
    """The summary row of one recording, filled by fill(row). A failure becomes the row's error
    and is not saved, so a later run tries the recording again; a saved row marks it done."""
    row = _empty_row(job)
    try:
        fill(row)
    except Exception as error:
        row["error"] = _error_text(error)
        return row
    write_whole(_row_path(out_dir, job.name), json.dumps(row, sort_keys=True).encode("utf-8"))
    return row


def gps_task(job: Job, out_dir: str) -> Dict:
    """The GPS track of one recording: GPX, GeoJSON and its summary row."""

    def fill(row):
        lib = worker_library()
        if not os.path.isfile(job.path):
            raise FileNotFoundError("no such recording: %s" % job.path)
        with Separation(
            job.path, plugin=job.options.get("plugin"), channel=job.options.get("channel", 0), sound=False,
            keep_thread=True,
        ) as separation:
            fixes = list(separation.fixes())
        _describe(lib, job, row)
        row["gps_points"] = len(fixes)
        row["distance_km"] = "%.3f" % track.distance_km(fixes)
        base = os.path.join(out_dir, "gps", job.name)
        write_whole(base + ".gpx", track.gpx_text(fixes, job.name).encode("utf-8"))
        feature = track.geojson_feature(fixes, job.name)  # None without fixes
        write_whole(base + ".geojson", track.geojson_text([feature]).encode("utf-8"))

    return _task_row(job, out_dir, fill)


def _mark_runs(verdicts):
    """Runs of consecutive frames that failed: [{first_us, last_us, frames}]."""
    runs = []
    previous_ok = True
    for timestamp, ok in verdicts:
        if not ok:
            if previous_ok:
                runs.append({"first_us": timestamp, "last_us": timestamp, "frames": 0})
            runs[-1]["last_us"] = timestamp
            runs[-1]["frames"] += 1
        previous_ok = ok
    return runs


def _audit_camera(recording, camera):
    """Checks the mark of every video frame of one camera's open recording."""
    check_mark = recording.plugin.check_mark
    verdicts = [
        (frame.timestamp, check_mark(frame))
        for frame in recording.frames()
        if frame.type in plugins.VIDEO_TYPES
    ]
    valid = sum(1 for _, ok in verdicts if ok)
    return {
        "camera": camera,
        "frames": len(verdicts),
        "valid": valid,
        "not_valid": len(verdicts) - valid,
        "not_valid_runs": _mark_runs(verdicts),
    }


UNCHECKED = "unchecked (no key)"


# What the .grec plugin takes for a frame-mark key (formats/grec frame_mark.cpp): 16 to 64
# bytes, given as hex digits (surrounding blanks ignored) or, in a key file, as raw bytes; a
# key file is read only when it is shorter than _KEY_FILE_LIMIT bytes.
_MIN_KEY_BYTES, _MAX_KEY_BYTES = 16, 64
_KEY_FILE_LIMIT = 2 * _MAX_KEY_BYTES + 64


def _hex_key(text: bytes) -> bool:
    digits = text.strip(b" \t\n\v\f\r")
    return (len(digits) % 2 == 0 and _MIN_KEY_BYTES <= len(digits) // 2 <= _MAX_KEY_BYTES
            and all(c in b"0123456789abcdefABCDEF" for c in digits))


def _key_file(path) -> bool:
    try:
        with open(path, "rb") as f:
            content = f.read(_KEY_FILE_LIMIT)
    except OSError:
        return False
    if len(content) >= _KEY_FILE_LIMIT:
        return False
    return _hex_key(content) or _MIN_KEY_BYTES <= len(content) <= _MAX_KEY_BYTES


def _settings_value(text: str) -> str:
    """A value as the plugin's settings reader gives it: a ';' after a blank starts a comment."""
    for at in range(1, len(text)):
        if text[at] == ";" and text[at - 1] in " \t":
            text = text[:at]
            break
    return text.strip()


def key_configured(plugin) -> bool:
    """Whether the plugin has a frame-mark key to check with. The .grec plugin reads its key
    from libfolix_kwn.ini beside itself ([WATERMARK] KEYFILE= naming a key file, relative to
    that folder, or else KEY= the key in hex digits), exactly as the plugin does (a test in
    tests/python/test_audit.py holds the two together); of other plugins nothing is known, so
    they are taken to have one."""
    if plugin.name != "libfolix_kwn.so":
        return True
    folder = os.path.dirname(plugin.path)
    settings = {}
    try:
        with open(os.path.join(folder, "libfolix_kwn.ini"), encoding="utf-8", errors="replace") as f:
            section = ""
            for line in f:
                line = line.strip()
                if line.startswith("[") and "]" in line:
                    section = line[1:line.index("]")].strip().upper()
                elif section == "WATERMARK" and line[0] not in ";#":
                    # A name ends at the first '=' or ':'.
                    at = min((line.find(c) for c in "=:" if c in line), default=-1)
                    if at > 0:
                        settings[line[:at].strip().upper()] = _settings_value(line[at + 1:])
    except OSError:
        return False
    keyfile = settings.get("KEYFILE", "")
    if keyfile:
        return _key_file(os.path.join(folder, keyfile))
    return _hex_key(settings.get("KEY", "").encode("utf-8", "replace"))


def audit_recording(path, plugin=None):
    """(report, RecordingInfo): the frame-mark verdict of one recording, read through its plugin.

    A recording whose terminal information says its frames carry no marks is "unmarked".
    Otherwise the plugin checks the mark of every video frame of every camera; the verdict is
    "valid" when there are frames and every one checks valid, else "not valid".
    """
    if not os.path.isfile(path):
        raise FileNotFoundError("no such recording: %s" % path)
    chosen = plugins.find(path, plugin)
    with chosen.open(path, 0) as recording:
        info = RecordingInfo.from_records(recording.file_info())
        marked = recording.terminal_info().watermark != 0
        report = {"plugin": chosen.name, "marked": marked}
        if not marked:
            report["verdict"] = "unmarked"
            return report, info
        if not key_configured(chosen):
            # Without a key no mark verifies: "not valid" would blame the recording.
            report["verdict"] = UNCHECKED
            return report, info
        cameras = [_audit_camera(recording, 0)]
    for camera in range(1, _camera_count(info)):
        with chosen.open(path, camera) as recording:
            cameras.append(_audit_camera(recording, camera))
    frames = sum(c["frames"] for c in cameras)
    valid = sum(c["valid"] for c in cameras)
    report.update(
        verdict="valid" if frames and valid == frames else "not valid",
        frames=frames,
        valid=valid,
        not_valid=frames - valid,
        cameras=cameras,
    )
    return report, info


def marks_text(report):
    """The summary's marks column: "unmarked", "unchecked (no key)", or the verdict with
    valid / checked frames."""
    if not report["marked"] or report["verdict"] == UNCHECKED:
        return report["verdict"]
    return "%s %d/%d" % (report["verdict"], report["valid"], report["frames"])


def audit_task(job: Job, out_dir: str) -> Dict:
    """The frame-mark verdict of one recording: audit/NAME.json and its summary row."""

    def fill(row):
        report, info = audit_recording(job.path, job.options.get("plugin"))
        _fill_description(row, info)
        row["marks"] = marks_text(report)
        report = dict(recording=job.name, **report)
        text = json.dumps(report, sort_keys=True, indent=1) + "\n"
        write_whole(os.path.join(out_dir, "audit", job.name + ".json"), text.encode("utf-8"))

    return _task_row(job, out_dir, fill)


# The containers convert writes; the library chooses one by the output name's extension.
CONTAINERS = ("avi", "mp4")


def _convert_into(job, cameras, target, encode):
    """Converts the cameras of the recording into target, written under a temporary name
    (with target's extension, which chooses the container)."""
    fd, temp = tempfile.mkstemp(
        prefix="." + os.path.basename(target) + TEMP_MARK,
        suffix=os.path.splitext(target)[1],
        dir=os.path.dirname(target),
    )
    os.close(fd)
    files = job.options.get("files")
    if files:  # a trip: camera k is its k-th list
        paths = [files[c] for c in cameras]
        channels = [job.options["file_channels"][c] for c in cameras]
    else:
        paths, channels = [job.path] * len(cameras), cameras
    try:
        # A trip's cameras may differ in size: each fits its tile.
        with Conversion(
            paths, channels=channels, encode=encode, plugin=job.options.get("plugin"), fit=bool(files)
        ) as conversion:
            conversion.set_pause(0)  # a worker process has no interface to leave room for
            conversion.start(temp)
            if not conversion.wait(job.options.get("timeout", 3600)):
                raise TimeoutError("conversion did not finish")
            conversion.stop()  # raises with the reason when the file could not be made
            if conversion.cut:
                raise OSError("%s after %.1f s" % (conversion.error(), conversion.last_position_ms / 1000.0))
        with open(temp, "rb+") as f:
            os.fsync(f.fileno())
        _as_umask_says(temp)
        os.replace(temp, target)
    finally:
        if os.path.exists(temp):
            os.unlink(temp)


def convert_targets(job, cameras, out_dir):
    """[(cameras, AVI path)] of one recording.

    Encoded, every camera goes side by side into NAME.avi. Copied H.264 frames of several
    cameras cannot share one video stream (the library would put each step's frames of all
    cameras into one chunk, which players cannot decode), so a copy gives each camera its own
    file: the first NAME.avi, camera K NAME.camK.avi.
    """
    base = os.path.join(out_dir, "convert", job.name)
    container = job.options.get("container", "avi")
    if container not in CONTAINERS:
        raise ValueError("convert writes avi or mp4 files, not %r" % container)
    ext = "." + container
    if job.options.get("encode", True):
        return [(list(cameras), base + ext)]
    return [([c], base + ext if i == 0 else "%s.cam%d%s" % (base, c, ext)) for i, c in enumerate(cameras)]


def convert_task(job: Job, out_dir: str) -> Dict:
    """One recording converted to out/convert/NAME.avi (see convert_targets)."""

    def fill(row):
        lib = worker_library()
        if not os.path.isfile(job.path):
            raise FileNotFoundError("no such recording: %s" % job.path)
        _describe(lib, job, row)
        if job.options.get("files"):
            cameras = list(range(len(job.options["files"])))
        else:
            cameras = job.options.get("channels") or list(range(int(row["cameras"])))
        os.makedirs(os.path.join(out_dir, "convert"), exist_ok=True)
        for channels, target in convert_targets(job, cameras, out_dir):
            _convert_into(job, channels, target, job.options.get("encode", True))

    return _task_row(job, out_dir, fill)


# ---- The batch ------------------------------------------------------------------------------


def _summary_csv(rows):
    text = io.StringIO()
    writer = csv.DictWriter(text, fieldnames=SUMMARY_FIELDS, lineterminator="\n")
    writer.writeheader()
    for row in rows:
        writer.writerow({k: row.get(k, "") for k in SUMMARY_FIELDS})
    return text.getvalue().encode("utf-8")


def _combined_tracks(out_dir, rows):
    features = []
    for row in rows:
        if row["error"]:
            continue
        try:
            with open(os.path.join(out_dir, "gps", row["recording"] + ".geojson"), encoding="utf-8") as f:
                features.extend(json.load(f)["features"])
        except (OSError, ValueError, KeyError):
            continue
    return track.geojson_text(features).encode("utf-8")


def _open_client(scheduler, workers):
    import dask
    from distributed import Client, LocalCluster

    if scheduler in (None, "local"):
        # A worker that dies (killed, out of memory) gets its tasks run again elsewhere; three
        # deaths of the same task mark it as failing instead of retrying for ever.
        dask.config.set({"distributed.scheduler.allowed-failures": 3})
        # The worker processes share the terminal's process group: a Ctrl-C or a hang-up
        # would reach each of them and print its traceback. They inherit the ignored signals;
        # this process stops the batch and closes them.
        main = threading.current_thread() is threading.main_thread()  # signal's rule
        kept = {sig: signal.signal(sig, signal.SIG_IGN) for sig in (signal.SIGINT, signal.SIGHUP)} if main else {}
        try:
            cluster = LocalCluster(
                n_workers=workers,
                threads_per_worker=1,
                processes=True,
                # Any free port: with None the scheduler still takes 8787 for its own web
                # routes and warns when another cluster on the machine has it.
                dashboard_address=":0",
                silence_logs=40,
            )
        finally:
            for sig, handler in kept.items():
                signal.signal(sig, handler)
        return Client(cluster), cluster
    try:
        return Client(scheduler, timeout=SCHEDULER_TIMEOUT), None
    except (OSError, TimeoutError) as error:
        raise SchedulerUnreachable("%s: %s" % (scheduler, error or type(error).__name__)) from error


# Recordings per task: enough to keep the scheduler's round trip (a few milliseconds of the
# client's and scheduler's processor time per task, on the machine that also runs workers)
# small against a GPS extraction of some 20 ms, few enough that every worker stays busy.
MAX_CHUNK = 8
CHUNKS_PER_WORKER = 4


def run_chunk(task, jobs, out_dir):
    """Runs task on each job in turn, on a worker; their rows in the same order."""
    return [task(job, out_dir) for job in jobs]


def _chunk_size(pending, client):
    try:
        workers = len(client.scheduler_info().get("workers", {}))
    except Exception:
        workers = 0
    return max(1, min(MAX_CHUNK, pending // (max(workers, 1) * CHUNKS_PER_WORKER)))


def run(
    task: Callable[[Job, str], Dict],
    jobs: Sequence[Job],
    out_dir: str,
    scheduler: Optional[str] = "local",
    workers: int = 2,
    client=None,
    progress: Optional[Callable[[int, int, Dict], None]] = None,
    finish: Optional[Callable[[str, List[Dict]], None]] = None,
) -> Summary:
    """Runs task(job, out_dir) for every job not finished before; writes summary.csv.

    scheduler: "local" (a LocalCluster of `workers` processes), a scheduler address, or
    None with workers=0 to run every task in this process. client: an existing Dask client
    (then scheduler and workers are not used). progress(done, total, row) after each task;
    it may raise BatchStopped to end the batch early, keeping what is finished.
    """
    os.makedirs(out_dir, exist_ok=True)
    _remove_stale_temporaries(out_dir)
    rows = {}
    pending = []
    for job in jobs:
        row = _finished_row(out_dir, job)
        if row is not None:
            rows[job.name] = row
        else:
            pending.append(job)
    skipped = len(rows)
    total = len(jobs)
    stopped = False

    def record(row):
        rows[row["recording"]] = row
        if progress:
            progress(len(rows), total, row)

    try:
        if pending and client is None and workers == 0:
            for job in pending:
                record(task(job, out_dir))
        elif pending:
            own = None
            if client is None:
                client, own = _open_client(scheduler, workers)
            try:
                from distributed import as_completed

                size = _chunk_size(len(pending), client)
                chunks = {}
                futures = []

                def submit(jobs, suffix=""):
                    key = "trimel-%s-%s%s%s" % (
                        task.__name__, jobs[0].name, "..%s" % jobs[-1].name if len(jobs) > 1 else "", suffix)
                    future = client.submit(run_chunk, task, jobs, out_dir, key=key, pure=False)
                    chunks[future.key] = jobs
                    futures.append(future)
                    return future

                for start in range(0, len(pending), size):
                    submit(pending[start : start + size])
                suspects = []
                try:
                    for future in as_completed(list(futures)):
                        try:
                            results = future.result()
                        except Exception:
                            # Its workers kept dying (or it could not run at all); the
                            # recording at fault may be any of the task's, and a task that
                            # merely waited on a dying worker counts too.
                            suspects.extend(chunks[future.key])
                            continue
                        for row in results:
                            record(row)
                    # One at a time with nothing else running: a worker that dies now was
                    # killed by that recording, which alone gets the error row.
                    for job in suspects:
                        future = submit([job], "-alone")
                        try:
                            results = future.result()
                        except Exception as error:
                            results = [_empty_row(job)]
                            results[0]["error"] = _error_text(error)
                        for row in results:
                            record(row)
                finally:
                    client.cancel(futures)
            finally:
                if own is not None:
                    client.close()
                    own.close()
    except (BatchStopped, KeyboardInterrupt):
        stopped = True
    # Rows a worker saved after the batch stopped collecting results (a stop, a signal) are
    # done all the same: the summary counts what is on disk.
    for job in jobs:
        if job.name not in rows:
            row = _finished_row(out_dir, job)
            if row is not None:
                rows[job.name] = row
    ordered = [rows[name] for name in sorted(rows)]
    write_whole(os.path.join(out_dir, "summary.csv"), _summary_csv(ordered))
    if finish:
        finish(out_dir, ordered)
    return Summary(ordered, ran=len(rows) - skipped, skipped=skipped, stopped=stopped, total=total)


def _gps_finish(out_dir, rows):
    write_whole(os.path.join(out_dir, "tracks.geojson"), _combined_tracks(out_dir, rows))


def gps(paths, out_dir, root=None, **batch) -> Summary:
    """GPX and GeoJSON of every recording, their combined GeoJSON and the summary."""
    return run(gps_task, make_jobs(paths, root), out_dir, finish=_gps_finish, **batch)


def audit(paths, out_dir, root=None, **batch) -> Summary:
    """The frame-mark verdict of every recording (audit/NAME.json) and the summary."""
    return run(audit_task, make_jobs(paths, root), out_dir, **batch)


def convert(jobs, out_dir, root=None, encode=True, container="avi", **batch) -> Summary:
    """Every recording (paths or Jobs) to an AVI (or MP4) file, all its cameras side by side."""
    if container not in CONTAINERS:
        raise ValueError("convert writes avi or mp4 files, not %r" % container)
    given = [j for j in jobs if isinstance(j, Job)]
    paths = [j for j in jobs if not isinstance(j, Job)]
    return run(convert_task, given + make_jobs(paths, root, encode=encode, container=container), out_dir, **batch)
