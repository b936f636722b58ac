"""trimel-fleet: one batch over a recorder folder tree from the command line."""

import argparse
import os
import sys

from . import fleet

_KINDS = {
    "gps": "GPX and GeoJSON per recording, a combined GeoJSON and summary.csv",
    "audit": "frame-mark verdict per recording (audit/NAME.json) and summary.csv",
    "convert": "one AVI per recording (all cameras side by side) and summary.csv",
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
    )
    parser.add_argument("kind", choices=sorted(_KINDS), help="; ".join("%s: %s" % kv for kv in sorted(_KINDS.items())))
    parser.add_argument("root", help="recorder folder tree (ROOT/YYYYMMDD/HHMMSS.grec, ...)")
    parser.add_argument("-o", "--output", required=True, help="output folder")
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
    parser.add_argument("--plugin", help="read every recording with this plugin")
    parser.add_argument("--copy", action="store_true", help="convert: copy the H.264 frames instead of encoding")
    return parser


def main(argv=None):
    args = _parser().parse_args(argv)
    if args.workers < 0:
        print("trimel-fleet: --workers must be 0 or more", file=sys.stderr)
        return 2
    if not os.path.isdir(args.root):
        print("trimel-fleet: no such folder: %s" % args.root, file=sys.stderr)
        return 2
    # Absolute paths: the workers of a real cluster do not share this process's folder.
    args.root, args.output = os.path.abspath(args.root), os.path.abspath(args.output)
    paths = fleet.scan(args.root)
    options = {"plugin": args.plugin} if args.plugin else {}
    batch = dict(scheduler=args.scheduler, workers=args.workers)
    bar = _Bar()
    try:
        if args.kind == "gps":
            jobs = fleet.make_jobs(paths, args.root, **options)
            summary = fleet.run(fleet.gps_task, jobs, args.output, progress=bar, finish=fleet._gps_finish, **batch)
        elif args.kind == "audit":
            jobs = fleet.make_jobs(paths, args.root, **options)
            summary = fleet.run(fleet.audit_task, jobs, args.output, progress=bar, **batch)
        else:
            jobs = fleet.make_jobs(paths, args.root, encode=not args.copy, **options)
            summary = fleet.run(fleet.convert_task, jobs, args.output, progress=bar, **batch)
    finally:
        bar.close()
    not_valid = ""
    if args.kind == "audit":
        count = sum(1 for row in summary.rows if row["marks"].startswith("not valid"))
        not_valid = ", %d with frames not valid" % count
    print(
        "trimel-fleet: %d recordings, %d done now, %d done before, %d with errors%s%s; summary in %s"
        % (
            len(summary.rows),
            summary.ran,
            summary.skipped,
            len(summary.errors),
            not_valid,
            " (stopped)" if summary.stopped else "",
            os.path.join(args.output, "summary.csv"),
        ),
        file=sys.stderr,
    )
    if summary.stopped:
        return 130
    return 1 if summary.errors else 0


if __name__ == "__main__":
    sys.exit(main())
