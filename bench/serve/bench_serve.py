#!/usr/bin/python3
"""trimel serve: time from a seek click to the first new picture of every camera, and the
server's processor time per second of four-camera playback against `ffmpeg -c copy -f mp4`
of the same frames.

    /usr/bin/python3 bench/serve/bench_serve.py [--build build] [--seconds 60] [--seeks 20] [--work DIR]

Goals: a seek shows a new picture on all four cameras within 300 ms; the server spends at
most 1.2 times the processor time ffmpeg spends copying the same frames into MP4.

The recording (four 640x480 cameras at 25 fps, --seconds long) is made with `trimel mkrec`.
The server's share is its process's processor time (from /proc) over the four video requests
a page makes, from the first byte asked to the last received, divided by the recording's
length. ffmpeg copies each camera's frames, taken out of the recording beforehand as an H.264
stream, with `-c copy -f mp4` (fragmented, as the server writes), its processor time measured
the same way. Seeks are clicks on the speed chart of a headless Chromium (Selenium) while the
page plays; each is timed in the page from the click to the moment every <video> has handed
a new picture to the compositor (requestVideoFrameCallback).
"""

import argparse
import datetime
import os
import random
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
import urllib.request

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests", "support"))
from make_input import ffmpeg  # noqa: E402  (the maker of encoded test and benchmark inputs)

SIZE = "640x480"
SOURCES = ["testsrc", "testsrc2", "smptebars", "rgbtestsrc"]


def run(args):
    return subprocess.run(args, check=True, stdin=subprocess.DEVNULL, capture_output=True)


def make_recording(build, work, seconds):
    root = os.path.join(work, "root")
    path = os.path.join(root, "card", "20261215", "060000.grec")
    if os.path.exists(path):
        return root, path
    clips = []
    for c, source in enumerate(SOURCES):
        clip = os.path.join(work, "camera%d.mkv" % c)
        ffmpeg("-f", "lavfi", "-i", "%s=size=%s:rate=25:duration=%d" % (source, SIZE, seconds),
               "-c:v", "libx264", "-preset", "veryfast", "-g", "25", "-bf", "0", "-pix_fmt", "yuv420p", clip)
        clips.append(clip)
    begin = datetime.datetime(2026, 12, 15, 6, 0, 0)
    track = os.path.join(work, "track.gpx")
    with open(track, "w") as f:
        f.write('<?xml version="1.0"?>\n<gpx version="1.1"><trk><trkseg>\n')
        for s in range(seconds):
            t = (begin + datetime.timedelta(seconds=s)).strftime("%Y-%m-%dT%H:%M:%SZ")
            f.write('<trkpt lat="%.6f" lon="%.6f"><time>%s</time><speed>%.1f</speed></trkpt>\n'
                    % (48.8566 + 0.0002 * s, 2.3522 + 0.0003 * s, t, 10 + s % 20))
        f.write("</trkseg></trk></gpx>\n")
    os.makedirs(os.path.dirname(path), exist_ok=True)
    run([os.path.join(build, "bin", "trimel"), "mkrec", "-o", path, "--begin", "2026-12-15T06:00:00Z",
         "--gps", track] + clips)
    return root, path


def camera_streams(build, path, work):
    """Each camera's frames as an H.264 elementary stream, read through the plugin."""
    sys.path.insert(0, os.path.join(build, "python"))
    import trimel  # noqa: E402
    from trimel import plugins  # noqa: E402
    import ctypes  # noqa: E402

    streams = []
    with trimel.Library():
        for camera in range(4):
            target = os.path.join(work, "camera%d.h264" % camera)
            with plugins.find(path).open(path, camera) as recording, open(target, "wb") as out:
                for frame in recording.frames():
                    if frame.type in plugins.VIDEO_TYPES:
                        out.write(ctypes.string_at(frame.data, frame.length))
            streams.append(target)
    return streams


def process_seconds(pid):
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def ffmpeg_seconds(streams, work):
    before = os.times()
    for i, stream in enumerate(streams):
        run(["ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "h264", "-r", "25", "-i", stream, "-c", "copy",
             "-movflags", "frag_keyframe+empty_moov+default_base_moof", "-f", "mp4",
             os.path.join(work, "ffmpeg%d.mp4" % i)])
    after = os.times()
    return (after.children_user - before.children_user) + (after.children_system - before.children_system)


def start_server(build, root, work):
    process = subprocess.Popen(
        [os.path.join(build, "bin", "trimel"), "serve", root, "--listen", "127.0.0.1:0", "--no-token", "--tiles", "none",
         "--output", os.path.join(work, "exports")],
        stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    match = re.search(r" on (http://\S+)", process.stdout.readline())
    if not match:
        process.kill()
        sys.exit("trimel serve did not start")
    return process, match.group(1)


def server_seconds(process, url, recording_path):
    """Processor seconds of the server for the four videos a page asks for."""
    quoted = urllib.request.quote(recording_path, safe="")
    before = process_seconds(process.pid)
    for camera in range(4):
        with urllib.request.urlopen("%svideo?path=%s&camera=%d" % (url, quoted, camera), timeout=600) as response:
            while response.read(1 << 20):
                pass
    return process_seconds(process.pid) - before


# Waits for the next click, then for a new picture on every camera; the time (ms) lands in
# window.seekTimes[id].
_SEEK_SCRIPT = """
const id = arguments[0];
const videos = [...document.querySelectorAll('video')];
window.seekTimes = window.seekTimes || {};
document.addEventListener('click', () => {
  const clicked = performance.now();
  const waiting = new Set(videos);
  for (const v of videos) {
    v.requestVideoFrameCallback(() => {
      waiting.delete(v);
      if (!waiting.size) window.seekTimes[id] = performance.now() - clicked;
    });
  }
}, { capture: true, once: true });
"""


def seek_times(url, recording_path, seeks, duration):
    from selenium import webdriver
    from selenium.webdriver.chrome.service import Service
    from selenium.webdriver.common.action_chains import ActionChains
    from selenium.webdriver.common.by import By

    options = webdriver.ChromeOptions()
    options.binary_location = "/usr/bin/chromium"
    for argument in ("--headless=new", "--no-sandbox", "--disable-gpu", "--window-size=1280,720",
                     "--autoplay-policy=no-user-gesture-required", "--mute-audio"):
        options.add_argument(argument)
    driver = webdriver.Chrome(service=Service("/usr/bin/chromedriver"), options=options)
    try:
        driver.get("%srecording?path=%s" % (url, urllib.request.quote(recording_path, safe="")))
        deadline = time.time() + 120
        while not driver.execute_script(
                "const v = [...document.querySelectorAll('video')];"
                "return v.length === 4 && v.every((x) => x.readyState >= 2)"):
            if time.time() > deadline:
                sys.exit("the page did not load its cameras")
            time.sleep(0.1)
        driver.execute_script("window.trimel.play()")
        over = driver.find_element(By.CSS_SELECTOR, "#chart .u-over")
        times = []
        rng = random.Random(1)
        for _ in range(seeks):
            target = rng.uniform(0, duration - 2)
            x = driver.execute_script("return window.trimel.chartX(arguments[0])", target)
            driver.execute_script(_SEEK_SCRIPT, len(times))
            ActionChains(driver).move_to_element_with_offset(over, int(x - over.size["width"] / 2), 0).click().perform()
            end = time.time() + 5
            value = None
            while time.time() < end:
                value = driver.execute_script("return window.seekTimes[arguments[0]]", len(times))
                if value is not None:
                    break
                time.sleep(0.02)
            times.append(value)
            time.sleep(0.5)
        return times
    finally:
        driver.quit()


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--build", default="build")
    parser.add_argument("--seconds", type=int, default=60)
    parser.add_argument("--seeks", type=int, default=20)
    parser.add_argument("--work", help="keep the recording in this folder for the next run")
    args = parser.parse_args()
    build = os.path.abspath(args.build)
    work = os.path.abspath(args.work) if args.work else tempfile.mkdtemp(prefix="bench-serve-")
    os.makedirs(work, exist_ok=True)
    try:
        root, path = make_recording(build, work, args.seconds)
        streams = camera_streams(build, path, work)
        copy = ffmpeg_seconds(streams, work)
        process, url = start_server(build, root, work)
        try:
            served = server_seconds(process, url, "card/20261215/060000.grec")
            seeks = seek_times(url, "card/20261215/060000.grec", args.seeks, args.seconds)
        finally:
            process.terminate()
            process.wait()
    finally:
        if not args.work:
            shutil.rmtree(work, ignore_errors=True)
    ratio = served / copy if copy > 0 else float("inf")
    print("four %s cameras, %d s at 25 fps" % (SIZE, args.seconds))
    print("processor time per second of playback: server %.1f ms, ffmpeg -c copy -f mp4 %.1f ms: %.2fx "
          "(goal at most 1.2x) %s" % (1000 * served / args.seconds, 1000 * copy / args.seconds, ratio,
                                      "MET" if ratio <= 1.2 else "MISSED"))
    got = [t for t in seeks if t is not None]
    if got:
        worst = max(got)
        print("seek click to a new picture on all four cameras, %d seeks: median %.0f ms, worst %.0f ms "
              "(goal under 300 ms) %s%s" % (len(got), statistics.median(got), worst,
                                            "MET" if worst < 300 else "MISSED",
                                            "; %d seeks showed no new picture within 5 s" % (len(seeks) - len(got))
                                            if len(got) < len(seeks) else ""))
    else:
        print("seek: no seek showed a new picture within 5 s")


if __name__ == "__main__":
    main()
