#!/usr/bin/python3
"""trimel serve under load: 50 clients asking for the folder page (/) for --seconds while 8
pages follow a running export through its event stream (loopback).

    /usr/bin/python3 bench/serve/bench_load.py [--build build] [--seconds 60] [--clients 50] [--watchers 8]

Goal: the median answer time of / under 50 ms, and no answer 500 or higher. The recording is
the one bench_serve.py makes (four 640x480 cameras, 20 s here); one export of all four cameras
runs at a time, started again whenever the previous one ends, and the watchers follow it.
"""

import argparse
import http.client
import json
import os
import re
import shutil
import statistics
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from bench_serve import make_recording, start_server  # noqa: E402


def client(host, port, until, times, failures):
    conn = http.client.HTTPConnection(host, port, timeout=30)
    while time.monotonic() < until:
        began = time.monotonic()
        conn.request("GET", "/")
        response = conn.getresponse()
        response.read()
        times.append(time.monotonic() - began)
        if response.status >= 500:
            failures.append(response.status)


def start_export(host, port):
    conn = http.client.HTTPConnection(host, port, timeout=30)
    body = json.dumps({"path": "card/20261215/060000.grec", "cameras": [0, 1, 2, 3], "from_ms": 0,
                       "to_ms": 19000})
    conn.request("POST", "/api/export", body, {"Content-Type": "application/json"})
    return json.loads(conn.getresponse().read())["id"]


def exporter(host, port, until, current):
    """Keeps one export running: the next starts when the last one's stream ends."""
    while time.monotonic() < until:
        current["id"] = start_export(host, port)
        conn = http.client.HTTPConnection(host, port, timeout=120)
        conn.request("GET", "/api/export/%s/events" % current["id"])
        response = conn.getresponse()
        while response.read(256):
            pass
        conn.close()


def watcher(host, port, until, current, failures):
    while time.monotonic() < until:
        job = current.get("id")
        if job is None:
            time.sleep(0.05)
            continue
        conn = http.client.HTTPConnection(host, port, timeout=120)
        conn.request("GET", "/api/export/%s/events" % job)
        response = conn.getresponse()
        if response.status >= 500:
            failures.append(response.status)
        while response.read(256) and time.monotonic() < until:
            pass
        conn.close()


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", default="build")
    parser.add_argument("--seconds", type=int, default=60)
    parser.add_argument("--clients", type=int, default=50)
    parser.add_argument("--watchers", type=int, default=8)
    args = parser.parse_args()
    build = os.path.abspath(args.build)
    work = tempfile.mkdtemp(prefix="bench-serve-load-")
    try:
        root, _ = make_recording(build, work, 20)
        process, url = start_server(build, root, work)
        host, port = re.match(r"http://([^:/]+):(\d+)/", url).groups()
        try:
            until = time.monotonic() + args.seconds
            times, failures, current = [], [], {}
            threads = [threading.Thread(target=exporter, args=(host, int(port), until, current))]
            threads += [threading.Thread(target=watcher, args=(host, int(port), until, current, failures))
                        for _ in range(args.watchers)]
            threads += [threading.Thread(target=client, args=(host, int(port), until, times, failures))
                        for _ in range(args.clients)]
            for t in threads:
                t.start()
            for t in threads:
                t.join()
        finally:
            process.terminate()
            process.wait()
    finally:
        shutil.rmtree(work, ignore_errors=True)
    median = statistics.median(times) * 1000
    print("%d answers of / from %d clients with %d export watchers in %d s: median %.1f ms, "
          "worst %.1f ms, %d answers 500 or higher (goal: median under 50 ms, none) %s"
          % (len(times), args.clients, args.watchers, args.seconds, median, max(times) * 1000, len(failures),
             "MET" if median < 50 and not failures else "NOT MET"))


if __name__ == "__main__":
    main()
