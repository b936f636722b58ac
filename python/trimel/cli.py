"""trimel-fleet: one batch over a recorder folder tree from the command line.

Exit codes: 0 all done; 1 some recordings ended as error rows; 2 a mistake in the arguments
or the tree (no such folder, two recordings with one output name, an output folder that is
the tree or holds it, or that is someone else's folder without -y); 3 the output folder
cannot be written or the scheduler cannot be reached; 128 + the signal's number when a signal
stopped it (130 Ctrl-C, 129 a hang-up, 143 SIGTERM). Each failure is one line on standard
error.
"""

import argparse
import os
import signal
import sys
import tempfile

from . import fleet

_KINDS = {
    "scan": "list the recordings of the tree, one path a line (no -o)",
    "gps": "GPX and GeoJSON per recording, a combined GeoJSON and summary.csv",
    "audit": "frame-mark verdict per recording (audit/NAME.json) and summary.csv",
    "convert": "one AVI (or MP4) per recording (all cameras side by side) and summary.csv",
}


class _Bar:
    """A progress bar on standard error when it is a terminal; quiet otherwise."""

    def __init__(self, stream=sys.stderr):
        self.stream = stream
        self.live = stream.isatty()

    def __call__(self, done, total, row):
        if not self.live:
            return
        width = 40
        filled = width * done // max(total, 1)
        self.stream.write("\r[%s%s] %d/%d" % ("#" * filled, "." * (width - filled), done, total))
        self.stream.flush()

    def close(self):
        if self.live:
            self.stream.write("\n")


def _parser():
    parser = argparse.ArgumentParser(
        prog="trimel-fleet",
        description="Batch work over the recordings of a recorder folder tree on Dask.",
        epilog="exit codes: 0 all done; 1 some recordings ended as error rows; 2 a mistake in "
        "the arguments or the tree; 3 the output folder cannot be written or the scheduler "
        "cannot be reached; 128 + the signal's number when stopped (130 Ctrl-C, 129 hang-up, "
        "143 SIGTERM).",
    )
    parser.add_argument("kind", choices=sorted(_KINDS), help="; ".join("%s: %s" % kv for kv in sorted(_KINDS.items())))
    parser.add_argument("root", help="recorder folder tree (ROOT/YYYYMMDD/HHMMSS.grec, ...)")
    parser.add_argument("-o", "--output", help="output folder (all but scan)")
    parser.add_argument(
        "-y",
        action="store_true",
        help="write into an existing folder that is not a batch's output folder (a batch's "
        "own folder is always taken: its finished recordings are skipped)",
    )
    parser.add_argument(
        "--scheduler",
        default="local",
        help="'local' (a cluster of --workers processes on this machine) or the address of a "
        "dask scheduler, such as tcp://10.0.0.5:8786",
    )
    parser.add_argument(
        "--workers",
        type=int,
        default=2,
        help="worker processes of the local cluster (0: every task in this process)",
    )
    parser.add_argument("--plugin", help="read every recording with this plugin (kwn or libfolix_kwn.so)")
    parser.add_argument("--copy", action="store_true", help="convert: copy the H.264 frames instead of encoding")
    parser.add_argument(
        "--trips",
        action="store_true",
        help="gps, convert: one job per trip (consecutive recordings of one camera group or "
        "recorder folder) instead of per recording",
    )
    parser.add_argument(
        "--gap", type=int, default=2000, metavar="MS",
        help="with --trips: the longest gap between two recordings of a trip (default 2000)",
    )
    parser.add_argument(
        "--container",
        default="avi",
        help="convert: the files' container, avi (Xvid when encoding) or mp4 (H.264 when encoding)",
    )
    return parser


def _fail(code, message):
    print("trimel-fleet: %s" % message, file=sys.stderr)
    return code


def _is_batch_folder(folder):
    return os.path.exists(os.path.join(folder, "summary.csv")) or os.path.isdir(
        os.path.join(folder, fleet.ROWS_DIR)
    )


def _check_output(root, output, replace):
    """None when the output folder may be used, else (exit code, message)."""
    real_root, real_out = os.path.realpath(root), os.path.realpath(output)
    if real_out == real_root or real_root.startswith(real_out + os.sep):
        return 2, "%s: the output folder would hold the recordings of %s (name another)" % (output, root)
    if os.path.exists(output) and not os.path.isdir(output):
        return 2, "%s: not a folder" % output
    if os.path.isdir(output) and os.listdir(output) and not _is_batch_folder(output) and not replace:
        return 2, "%s exists and is not a batch's output folder (use -y to write into it)" % output
    try:
        os.makedirs(output, exist_ok=True)
        probe = tempfile.NamedTemporaryFile(dir=output, prefix="." + fleet.TEMP_MARK)
        probe.close()
    except OSError as error:
        return 3, "cannot write %s: %s" % (output, error.strerror or error)
    return None


_stopped_by = []  # the signal that stopped this run, once one did


def _on_stop_signal(signum, frame):
    # SIGTERM and SIGHUP stop the batch as Ctrl-C does: finished results stay, the summary is
    # written. Only the first signal interrupts; later ones would break that clean-up.
    if not _stopped_by:
        _stopped_by.append(signum)
        raise KeyboardInterrupt()


def _stop_code():
    return 128 + (_stopped_by[0] if _stopped_by else signal.SIGINT)


def main(argv=None):
    for sig in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
        if signal.getsignal(sig) is not signal.SIG_IGN:  # nohup's choice stands
            signal.signal(sig, _on_stop_signal)
    try:
        return _main(argv)
    except KeyboardInterrupt:  # before or after the batch (the batch counts its own stop)
        return _fail(_stop_code(), "stopped")
    except ModuleNotFoundError as missing:
        # Batches on a cluster need Dask distributed (recommended by the Debian package).
        if missing.name not in ("dask", "distributed"):
            raise
        return _fail(3, "needs the Python module %s (Debian: python3-distributed)" % missing.name)


def _main(argv):
    args = _parser().parse_args(argv)
    if args.workers < 0:
        return _fail(2, "--workers must be 0 or more")
    if not os.path.isdir(args.root):
        return _fail(2, "no such folder: %s" % args.root)
    if args.kind == "scan":
        try:
            for path in fleet.scan(os.path.abspath(args.root)):
                print(path)
            sys.stdout.flush()
        except BrokenPipeError:
            return 0
        return 0
    if not args.output:
        return _fail(2, "%s needs an output folder (-o OUT)" % args.kind)
    # Absolute paths: the workers of a real cluster do not share this process's folder.
    args.root, args.output = os.path.abspath(args.root), os.path.abspath(args.output)
    refused = _check_output(args.root, args.output, args.y)
    if refused:
        return _fail(*refused)
    if args.trips and args.kind not in ("gps", "convert"):
        return _fail(2, "--trips goes with gps and convert")
    if args.gap < 0:
        return _fail(2, "--gap must be 0 or more")
    paths = [] if args.trips else fleet.scan(args.root, exclude=args.output)
    options = {}
    if args.plugin:
        # As in trimel: "kwn" names libfolix_kwn.so.
        plain = "/" not in args.plugin and not args.plugin.endswith(".so")
        options["plugin"] = "libfolix_%s.so" % args.plugin if plain else args.plugin
    if args.kind == "convert":
        options["encode"] = not args.copy
        if args.container not in fleet.CONTAINERS:
            return _fail(2, "--container %s: convert writes avi or mp4 files" % args.container)
        options["container"] = args.container
    try:
        if args.trips:
            jobs = fleet.trip_jobs(args.root, args.output, args.gap * 1000, **options)
        else:
            jobs = fleet.make_jobs(paths, args.root, **options)
    except ValueError as error:
        return _fail(2, str(error))
    batch = dict(scheduler=args.scheduler, workers=args.workers)
    task, finish = {
        "gps": (fleet.gps_task, fleet._gps_finish),
        "audit": (fleet.audit_task, None),
        "convert": (fleet.convert_task, None),
    }[args.kind]
    bar = _Bar()
    try:
        summary = fleet.run(task, jobs, args.output, progress=bar, finish=finish, **batch)
    except fleet.SchedulerUnreachable as error:
        return _fail(3, "cannot reach the scheduler %s" % error)
    except OSError as error:
        return _fail(3, "cannot write %s: %s" % (error.filename or args.output, error.strerror or error))
    finally:
        bar.close()
    extra = ""
    if args.kind == "audit":
        count = sum(1 for row in summary.rows if row["marks"].startswith("not valid"))
        unchecked = sum(1 for row in summary.rows if row["marks"] == fleet.UNCHECKED)
        extra = ", %d with frames not valid" % count
        if unchecked:
            extra += ", %d unchecked (no key)" % unchecked
    print(
        "trimel-fleet: %d recordings found, %d done now, %d done before, %d with errors%s%s; "
        "summary in %s"
        % (
            summary.total,
            summary.ran,
            summary.skipped,
            len(summary.errors),
            extra,
            " (stopped: %d not done)" % (summary.total - len(summary.rows)) if summary.stopped else "",
            os.path.join(args.output, "summary.csv"),
        ),
        file=sys.stderr,
    )
    if summary.stopped:
        return _stop_code()
    return 1 if summary.errors else 0


if __name__ == "__main__":
    sys.exit(main())
