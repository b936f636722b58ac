#!/usr/bin/python3
"""GPS extraction of a fleet's recordings on Dask: 1 against 2 local worker processes, and the
batch against running `trimel gps` once per file from a loop.

    /usr/bin/python3 bench/fleet/bench_fleet.py [--build build] [--count 200] [--work DIR]

Goals: 2 workers at least 1.7x as fast as 1 on a 2-core machine; the batch faster than the
loop. Debian's interpreter, as trimel-fleet uses: Dask comes from python3-distributed.
Times exclude starting the cluster (done once per size, before the clock starts). Besides the
wall time each batch reports the processor time its workers and this process (client and
scheduler) spent, so a missed goal shows whether the work, the scheduling or other load on
the machine took the time. --work keeps the recordings in DIR for the next run.
"""

import argparse
import datetime
import os
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests", "support"))
from make_input import ffmpeg  # noqa: E402  (the maker of encoded test and benchmark inputs)


def make_fleet(build, root, count):
    camera = os.path.join(root, "camera.mp4")
    if not os.path.exists(camera):
        ffmpeg("-f", "lavfi", "-i", "testsrc=size=320x240:rate=25",
               "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=8000", "-t", "30", "-c:v", "libx264",
               "-g", "25", "-pix_fmt", "yuv420p", "-c:a", "aac", "-shortest", camera + ".part.mp4")
        os.replace(camera + ".part.mp4", camera)
    begin = datetime.datetime(2026, 12, 15, 6, 0, 0)
    paths = []
    for i in range(count):
        start = begin + datetime.timedelta(minutes=i)
        path = os.path.join(root, "fleet", start.strftime("%Y%m%d"), start.strftime("%H%M%S") + ".grec")
        paths.append(path)
        if os.path.exists(path):
            continue
        track = os.path.join(root, "track.nmea")
        with open(track, "w") as f:
            for s in range(31):
                t = start + datetime.timedelta(seconds=s)
                # Each vehicle its own place; minutes stay below 60 for any count.
                body = "GPRMC,%s,A,%09.4f,N,%010.4f,E,20.0,45,%s,," % (
                    t.strftime("%H%M%S"), 2200.0 + (i // 50) % 50 + 0.01 * s, 11300.0 + i % 50 + 0.01 * s,
                    t.strftime("%d%m%y"))
                checksum = 0
                for ch in body.encode():
                    checksum ^= ch
                f.write("$%s*%02X\r\n" % (body, checksum))
        os.makedirs(os.path.dirname(path), exist_ok=True)
        subprocess.run(
            [os.path.join(build, "bin", "trimel"), "mkrec", "-y", "-o", path, "--audio", "alaw",
             "--begin", start.strftime("%Y-%m-%dT%H:%M:%SZ"), "--gps", track, camera],
            check=True, stdout=subprocess.DEVNULL,
        )
    return paths


def _load_library():
    from trimel import fleet

    fleet.worker_library()


def _cpu_seconds():
    times = os.times()
    return times.user + times.system


def batch_seconds(fleet, paths, root, out, workers):
    """(wall seconds, worker processor seconds, this process's processor seconds)."""
    from distributed import Client, LocalCluster

    with LocalCluster(n_workers=workers, threads_per_worker=1, processes=True, dashboard_address=":0",
                      silence_logs=50) as cluster, Client(cluster) as client:
        # Every worker loads the library before the clock starts.
        client.run(_load_library)
        shutil.rmtree(out, ignore_errors=True)
        worker_cpu = sum(client.run(_cpu_seconds).values())
        own_cpu = _cpu_seconds()
        start = time.monotonic()
        summary = fleet.gps(paths, out, root=root, client=client)
        elapsed = time.monotonic() - start
        own_cpu = _cpu_seconds() - own_cpu
        worker_cpu = sum(client.run(_cpu_seconds).values()) - worker_cpu
    if summary.errors:
        raise SystemExit("batch had %d error rows, first: %s" % (len(summary.errors), summary.errors[0]["error"]))
    return elapsed, worker_cpu, own_cpu


def loop_seconds(build, paths, out):
    command = os.path.join(build, "bin", "trimel")
    probe = subprocess.run([command, "gps", "--help"], capture_output=True)
    if probe.returncode != 0:
        return None
    os.makedirs(out, exist_ok=True)
    start = time.monotonic()
    for i, path in enumerate(paths):
        subprocess.run([command, "gps", "-y", path, "-o", os.path.join(out, "%d.gpx" % i)], check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return time.monotonic() - start


def _load():
    return "load average %.2f %.2f %.2f" % os.getloadavg()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default=os.path.join(os.path.dirname(__file__), "..", "..", "build"))
    parser.add_argument("--count", type=int, default=200)
    parser.add_argument("--work", help="folder for the recordings, kept for the next run")
    args = parser.parse_args()
    build = os.path.abspath(args.build)
    sys.path.insert(0, os.path.join(build, "python"))
    from trimel import fleet

    work = os.path.abspath(args.work) if args.work else tempfile.mkdtemp(prefix="bench-fleet-")
    os.makedirs(work, exist_ok=True)
    try:
        paths = make_fleet(build, work, args.count)
        root = os.path.join(work, "fleet")
        n = len(paths)
        print("recordings: %d (30 s each, 320x240 25 fps, A-law sound, GPS at 1 Hz); %d cores" % (n, os.cpu_count()))
        print("before   : %s" % _load())
        results = {}
        for workers in (1, 2):
            wall, worker_cpu, own_cpu = results[workers] = batch_seconds(
                fleet, paths, root, os.path.join(work, "out%d" % workers), workers)
            print("%d worker%s: %7.2f s  %6.1f ms per recording; processor: workers %.1f ms, client and "
                  "scheduler %.1f ms per recording" % (workers, " " if workers == 1 else "s", wall, 1000 * wall / n,
                                                       1000 * worker_cpu / n, 1000 * own_cpu / n))
        print("scaling  : %.2fx (goal >= 1.7x)" % (results[1][0] / results[2][0]))
        loop = loop_seconds(build, paths, os.path.join(work, "loop"))
        if loop is None:
            print("loop     : trimel gps is not in this build; not compared")
        else:
            print("loop     : %7.2f s  %6.1f ms per recording; batch (2 workers) %.2fx as fast (goal > 1)"
                  % (loop, 1000 * loop / n, loop / results[2][0]))
        print("after    : %s" % _load())
    finally:
        if not args.work:
            shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
