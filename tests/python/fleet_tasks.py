"""A fleet task for testing the batch machinery with a real library operation that works in
every build: each recording is copied through its plugin (TRIMEL_CopyFile). Worker processes
import this module by name, so it lives beside the tests rather than inside one.
"""

import hashlib
import json
import os
import signal

from trimel import fleet


def copy_task(job, out_dir):
    """Copies the recording to out/copies/NAME; its row carries the copy's SHA-256.

    options: log (a file every run appends "NAME PID" to), kill (a job name whose first run
    kills its own worker process), marker (the file that says the kill has happened),
    kill_always (a job name whose every run kills its worker process).
    """
    options = job.options
    with open(options["log"], "a") as log:
        log.write("%s %d\n" % (job.name, os.getpid()))
    if job.name == options.get("kill") and not os.path.exists(options["marker"]):
        open(options["marker"], "w").close()
        os.kill(os.getpid(), signal.SIGKILL)
    if job.name == options.get("kill_always"):
        os.kill(os.getpid(), signal.SIGKILL)
    row = fleet._empty_row(job)
    try:
        lib = fleet.worker_library()
        target = os.path.join(out_dir, "copies", job.name)
        os.makedirs(os.path.dirname(target), exist_ok=True)
        lib.copy_file(job.path, target, fail_if_exists=False)
        with open(target, "rb") as f:
            row["sha256"] = hashlib.sha256(f.read()).hexdigest()
    except Exception as error:
        row["error"] = fleet._error_text(error)
        return row
    fleet.write_whole(fleet._row_path(out_dir, job.name), json.dumps(row, sort_keys=True).encode())
    return row


def ran(log):
    """The job names in a run log, in the order they ran."""
    with open(log) as f:
        return [line.split()[0] for line in f if line.strip()]
