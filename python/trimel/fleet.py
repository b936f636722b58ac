"""Batch work over a fleet's recordings on Dask distributed.

    from trimel import fleet
    paths = fleet.scan("/storage/bus-0412")
    summary = fleet.gps(paths, "out", root="/storage/bus-0412")             # local cluster
    summary = fleet.gps(paths, "out", scheduler="tcp://10.0.0.5:8786")       # a real one

One task per recording. Each worker process loads libtrimel.so once (on its first task) and
keeps it initialised. A task writes each output under a temporary name in the output folder
and renames it into place, its summary row last; a batch run again finds the rows of the
recordings already done and skips them, and never sees half a file. A recording that fails
becomes a row with its error text. When a worker process dies, the scheduler runs its tasks
again on another worker; since outputs are renamed into place, a task run twice leaves one
copy of each file and one row.

Output folder:
    gps/NAME.gpx, gps/NAME.geojson   one track per recording (gps)
    convert/NAME.avi                 one AVI per recording (convert)
    tracks.geojson                   every track in one collection (gps)
    summary.csv                      one row per recording, by recording name
    .rows/NAME.json                  the finished rows a rerun skips
NAME is the recording's path below the scanned root with '/' turned into '_'.
"""

import csv
import io
import json
import os
import re
import tempfile
from dataclasses import dataclass, field
from typing import Callable, Dict, List, Optional, Sequence

from . import track
from ._handles import Conversion, Library, Separation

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
TEMP_MARK = ".part-"
# The recorder folder layout: ROOT/YYYYMMDD/HHMMSS.ext
_DAY_FOLDER = re.compile(r"^\d{8}$")
_PERIOD_FILE = re.compile(r"^\d{6}\.[A-Za-z0-9]+$")


class BatchStopped(Exception):
    """Raised by a progress callback to stop a batch; finished results stay."""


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

    @property
    def errors(self):
        return [row for row in self.rows if row["error"]]


# ---- Listing ----------------------------------------------------------------------------


def scan(root) -> List[str]:
    """The recordings under a recorder folder tree, sorted by path.

    A file counts when a plugin reads it, or when its place follows the recorder layout
    (ROOT/YYYYMMDD/HHMMSS.ext) even though no plugin reads it: a damaged recording then shows
    up as an error row instead of vanishing from the batch. Temporary files of unfinished
    writers and hidden files are left out.
    """
    found = []
    with Library() as lib:
        for folder, dirs, files in os.walk(root):
            dirs[:] = sorted(d for d in dirs if not d.startswith("."))
            for name in sorted(files):
                if name.startswith(".") or ".part" in name:
                    continue
                path = os.path.join(folder, name)
                if not os.path.isfile(path):
                    continue
                in_layout = _PERIOD_FILE.match(name) and _DAY_FOLDER.match(os.path.basename(folder))
                if in_layout or lib.check_file(path):
                    found.append(path)
    return sorted(found)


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
        os.replace(temp, path)
    except BaseException:
        try:
            os.unlink(temp)
        except OSError:
            pass
        raise


def _remove_stale_temporaries(out_dir):
    """Temporary files left by tasks killed mid-write in an earlier batch."""
    for folder, _, files in os.walk(out_dir):
        for name in files:
            if TEMP_MARK in name:
                os.unlink(os.path.join(folder, name))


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


def _describe(lib, job, row):
    """Cameras, begin and duration from the recording's file information."""
    info = lib.info(job.path, plugin=job.options.get("plugin"))
    # Plugins that hold several cameras in one file report their count in value20.
    row["cameras"] = info.value20 if info.value20 > 0 else 1
    row["begin"] = info.begin
    row["duration"] = "%.3f" % (info.duration_ms / 1000.0)
    return info


def _error_text(error):
    return ("%s: %s" % (type(error).__name__, error)).replace("\n", " ")


def gps_task(job: Job, out_dir: str) -> Dict:
    """The GPS track of one recording: GPX, GeoJSON and its summary row."""
    row = _empty_row(job)
    try:
        lib = worker_library()
        if not os.path.isfile(job.path):
            raise FileNotFoundError("no such recording: %s" % job.path)
        with Separation(
            job.path, plugin=job.options.get("plugin"), channel=job.options.get("channel", 0)
        ) as separation:
            fixes = list(separation.fixes())
        _describe(lib, job, row)
        row["gps_points"] = len(fixes)
        row["distance_km"] = "%.3f" % track.distance_km(fixes)
        base = os.path.join(out_dir, "gps", job.name)
        write_whole(base + ".gpx", track.gpx_text(fixes, job.name).encode("utf-8"))
        feature = track.geojson_feature(fixes, job.name)
        write_whole(base + ".geojson", track.geojson_text([feature]).encode("utf-8"))
    except Exception as error:
        row["error"] = _error_text(error)
        return row
    write_whole(_row_path(out_dir, job.name), json.dumps(row, sort_keys=True).encode("utf-8"))
    return row


def convert_task(job: Job, out_dir: str) -> Dict:
    """One recording, every camera side by side, converted to out/convert/NAME.avi."""
    row = _empty_row(job)
    target = os.path.join(out_dir, "convert", job.name + ".avi")
    os.makedirs(os.path.dirname(target), exist_ok=True)
    fd, temp = tempfile.mkstemp(
        prefix="." + os.path.basename(target) + TEMP_MARK, suffix=".avi", dir=os.path.dirname(target)
    )
    os.close(fd)
    try:
        lib = worker_library()
        if not os.path.isfile(job.path):
            raise FileNotFoundError("no such recording: %s" % job.path)
        _describe(lib, job, row)
        cameras = job.options.get("channels") or list(range(int(row["cameras"])))
        with Conversion(
            [job.path] * len(cameras),
            channels=cameras,
            encode=job.options.get("encode", True),
            plugin=job.options.get("plugin"),
        ) as conversion:
            conversion.start(temp)
            if not conversion.wait(job.options.get("timeout", 3600)):
                raise TimeoutError("conversion did not finish")
            conversion.stop()
        os.replace(temp, target)
    except Exception as error:
        row["error"] = _error_text(error)
        return row
    finally:
        if os.path.exists(temp):
            os.unlink(temp)
    write_whole(_row_path(out_dir, job.name), json.dumps(row, sort_keys=True).encode("utf-8"))
    return row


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
        cluster = LocalCluster(
            n_workers=workers,
            threads_per_worker=1,
            processes=True,
            dashboard_address=None,
            silence_logs=40,
        )
        return Client(cluster), cluster
    return Client(scheduler), None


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

                futures = client.map(
                    task,
                    pending,
                    [out_dir] * len(pending),
                    key=["trimel-%s-%s" % (task.__name__, j.name) for j in pending],
                    pure=False,
                )
                by_key = {f.key: job for f, job in zip(futures, pending)}
                try:
                    for future in as_completed(futures):
                        try:
                            row = future.result()
                        except Exception as error:
                            # The task itself failed (say, its workers kept dying): the
                            # recording gets an error row, the batch goes on.
                            row = _empty_row(by_key[future.key])
                            row["error"] = _error_text(error)
                        record(row)
                finally:
                    client.cancel(futures)
            finally:
                if own is not None:
                    client.close()
                    own.close()
    except (BatchStopped, KeyboardInterrupt):
        stopped = True
    ordered = [rows[name] for name in sorted(rows)]
    write_whole(os.path.join(out_dir, "summary.csv"), _summary_csv(ordered))
    if finish:
        finish(out_dir, ordered)
    return Summary(ordered, ran=len(rows) - skipped, skipped=skipped, stopped=stopped)


def _gps_finish(out_dir, rows):
    write_whole(os.path.join(out_dir, "tracks.geojson"), _combined_tracks(out_dir, rows))


def gps(paths, out_dir, root=None, **batch) -> Summary:
    """GPX and GeoJSON of every recording, their combined GeoJSON and the summary."""
    return run(gps_task, make_jobs(paths, root), out_dir, finish=_gps_finish, **batch)


def convert(jobs, out_dir, root=None, encode=True, **batch) -> Summary:
    """Every recording (paths or Jobs) to an AVI file, all its cameras side by side."""
    given = [j for j in jobs if isinstance(j, Job)]
    paths = [j for j in jobs if not isinstance(j, Job)]
    return run(convert_task, given + make_jobs(paths, root, encode=encode), out_dir, **batch)
