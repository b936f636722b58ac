"""trimel serve over HTTP: the pages list what the folder holds, videos are the recording's
pictures, captures and exports match the command's, and the safety rules hold (paths stay
inside ROOT, Host and token checks, ROOT never written)."""

import collections
import json
import os
import pathlib
import re
import shutil
import signal
import socket
import subprocess
import sys

import pytest

from conftest import BIN_DIR, run
from serve_support import (  # noqa: F401 (fixtures)
    FIXES,
    B_FRAMES,
    FOLLOWING,
    HEVC_RECORDING,
    RECORDING,
    SECONDS,
    SIZE,
    Server,
    ffprobe,
    quoted,
    serve_tree,
    server,
    start_server,
    trimel_capture,
    trip_tree,
)


def _tree_state(root):
    """Every entry below ROOT with its size and modification time (links not followed)."""
    state = {}
    for folder, dirs, files in os.walk(root):
        for name in dirs + files:
            path = os.path.join(folder, name)
            st = os.lstat(path)
            state[os.path.relpath(path, root)] = (st.st_size, st.st_mtime_ns)
    return state


@pytest.fixture(scope="module")
def root_before(serve_tree):
    return _tree_state(serve_tree[0])


def test_pages_list_recorder_day_and_recordings(server, root_before):
    status, _, body = server.request("/")
    assert status == 200
    assert 'href="/recorder?path=card"' in body.decode()
    # Links inside ROOT are listed as media files; the ones leading out are not.
    assert "inside-link.grec" in body.decode() and "outside" not in body.decode()
    assert 'href="/recording?path=clips%2Fb-frames.mp4"' in body.decode()
    status, _, body = server.request("/recorder?path=card")
    assert status == 200 and "2026-12-15" in body.decode() and "3 recordings" in body.decode()
    status, _, body = server.request("/day?path=card&day=20261215")
    rows = re.findall(r"<tr><td><a href=\"([^\"]+)\">([^<]+)</a></td><td>([^<]+)</td><td>(\d+)</td><td>(\w+)</td></tr>",
                      body.decode())
    assert rows == [
        ("/recording?path=card%2F20261215%2F060000.grec", "06:00:00", "0:00:04", "4", "yes"),
        ("/recording?path=card%2F20261215%2F060005.grec", "06:00:05", "0:00:04", "1", "no"),
        ("/recording?path=card%2F20261215%2F060020.grec", "06:00:20", "0:00:04", "1", "no"),
    ]


def test_recording_data_and_the_next_recording(server):
    status, data = server.json("/api/recording?path=" + quoted(RECORDING))
    assert status == 200
    assert data["cameras"] == [0, 1, 2, 3] and data["codec"] == "h264" and data["frame_rate"] == 25
    assert data["starts"] == [0, 0, 0, 0]  # every camera begins with the recording
    assert [(f["t"], round(f["lat"], 6), round(f["lon"], 6)) for f in data["route"]] == [
        (1000 * s, round(lat, 6), round(lon, 6)) for s, (lat, lon, _) in enumerate(FIXES)
    ]
    assert data["next"] == FOLLOWING
    # The H.265 recording begins 12 s after that one ends: too late to follow it.
    assert server.json("/api/recording?path=" + quoted(FOLLOWING))[1]["next"] is None
    status, data = server.json("/api/recording?path=" + quoted(HEVC_RECORDING))
    assert data["codec"] == "h265" and data["route"] == [] and data["next"] is None


def _decoded_md5s(path):
    out = run(["ffmpeg", "-nostdin", "-v", "error", "-i", path, "-map", "0:v", "-f", "framemd5", "-"]).stdout.decode()
    return [line.split(",")[-1].strip() for line in out.splitlines() if line and not line.startswith("#")]


def _fetch(server, path, target):
    status, headers, body = server.request(path)
    assert status == 200, body[:200]
    with open(target, "wb") as f:
        f.write(body)
    return headers


def test_video_is_the_cameras_frames_copied_into_fragmented_mp4(server, serve_tree, tmp_path):
    clips = serve_tree[2]
    for camera in (0, 3):
        target = str(tmp_path / ("camera%d.mp4" % camera))
        headers = _fetch(server, "/video?path=%s&camera=%d" % (quoted(RECORDING), camera), target)
        assert headers["Content-Type"] == "video/mp4"
        with open(target, "rb") as f:
            whole = f.read()
        assert b"mvex" in whole[:4096] and b"moof" in whole  # fragmented
        info = ffprobe(target, "stream=codec_name,width,height,nb_read_frames,start_time", "format=duration")
        stream = info["streams"][0]
        assert (stream["codec_name"], stream["width"], stream["height"]) == ("h264", SIZE[0], SIZE[1])
        assert int(stream["nb_read_frames"]) == SECONDS * 25
        assert float(stream["start_time"]) == 0 and float(info["format"]["duration"]) == SECONDS
        # Copied, not encoded again: every picture is the camera's own.
        assert _decoded_md5s(target) == _decoded_md5s(clips[camera])
    # A range request (the browser's seeking) is answered with that part.
    status, headers, body = server.request("/video?path=%s&camera=0" % quoted(RECORDING), headers={"Range": "bytes=0-99"})
    assert status == 206 and len(body) == 100


def test_frames_stored_out_of_order_are_shown_in_order(server, serve_tree, tmp_path):
    # B-frames carry no presentation times a copy could use: the camera is encoded again,
    # and its pictures must come in the source's order (a wrong order scores far lower).
    target = str(tmp_path / "b-frames.mp4")
    _fetch(server, "/video?path=%s&camera=0" % quoted(B_FRAMES), target)
    assert int(ffprobe(target, "stream=nb_read_frames")["streams"][0]["nb_read_frames"]) == SECONDS * 25
    stats = run(["ffmpeg", "-nostdin", "-v", "error", "-i", target, "-i", os.path.join(serve_tree[0], B_FRAMES),
                 "-lavfi", "[0:v][1:v]psnr=stats_file=-", "-f", "null", "-"]).stdout.decode()
    # Each picture against the source's picture of its place: about 56 dB and more here; a
    # neighbouring picture of this clip scores 47 dB at most.
    scores = [float(v) for v in re.findall(r"psnr_avg:([\d.]+)", stats)]
    assert len(scores) == SECONDS * 25 and min(scores) > 50


def test_h265_is_copied_and_transcoded_to_h264_only_when_asked(server, tmp_path):
    copied, transcoded = str(tmp_path / "copied.mp4"), str(tmp_path / "transcoded.mp4")
    _fetch(server, "/video?path=%s&camera=0" % quoted(HEVC_RECORDING), copied)
    _fetch(server, "/video?path=%s&camera=0&transcode=1" % quoted(HEVC_RECORDING), transcoded)
    for path, codec in ((copied, "hevc"), (transcoded, "h264")):
        stream = ffprobe(path, "stream=codec_name,width,height,nb_read_frames")["streams"][0]
        assert (stream["codec_name"], stream["width"], stream["height"]) == (codec, SIZE[0], SIZE[1])
        assert int(stream["nb_read_frames"]) == SECONDS * 25
    assert server.request("/video?path=%s&camera=1" % quoted(HEVC_RECORDING))[0] == 404


@pytest.mark.parametrize("path", [
    "../outside.grec",
    "card/../../outside.grec",
    "card/20261215/../../../outside.grec",
    "/etc/passwd",
    "outside-link.grec",
    "outside-folder/outside.grec",
    "card/20261215/missing.grec",
])
def test_paths_outside_root_answer_404(server, path):
    for url in ("/recording?path=", "/api/recording?path=", "/video?camera=0&path="):
        assert server.request(url + quoted(path))[0] == 404, url + path
    for url in ("/recorder?path=", "/day?day=20261215&path="):
        assert server.request(url + quoted(os.path.dirname(path) or path))[0] == 404
    status, _ = server.json("/api/capture", {"path": path, "camera": 0, "at_ms": 0})
    assert status == 404


def test_a_link_inside_root_is_followed(server):
    status, data = server.json("/api/recording?path=inside-link.grec")
    assert status == 200 and data["cameras"] == [0, 1, 2, 3]


def test_other_hosts_and_other_sites_are_refused(server):
    assert server.request("/", headers={"Host": "attacker.example:80"})[0] == 403
    status, _, _ = server.request("/api/capture", {"path": RECORDING, "camera": 0, "at_ms": 0},
                                  headers={"Origin": "http://attacker.example"})
    assert status == 403


@pytest.mark.parametrize("camera,at_ms", [(0, 0), (2, 1500), (3, 3960)])
def test_capture_is_the_commands_picture(server, serve_tree, tmp_path, camera, at_ms):
    status, data = server.json("/api/capture", {"path": RECORDING, "camera": camera, "at_ms": at_ms})
    assert status == 200, data
    status, headers, body = server.request(data["url"])
    assert status == 200 and headers["Content-Type"] == "image/jpeg"
    assert "attachment" in headers["Content-Disposition"]
    expected = trimel_capture(os.path.join(serve_tree[0], RECORDING), camera, at_ms, str(tmp_path / "ref.jpg"))
    assert body == expected


@pytest.mark.parametrize("body,status", [
    ({"path": RECORDING, "camera": 0, "at_ms": 99000}, 422),  # past the end
    ({"path": RECORDING, "camera": 12, "at_ms": 0}, 400),
    ({"path": RECORDING, "camera": "0", "at_ms": 0}, 400),
    ({"path": RECORDING, "camera": 0}, 400),
    ([1, 2], 400),
])
def test_capture_refuses_bad_requests(server, body, status):
    assert server.json("/api/capture", body)[0] == status


@pytest.mark.parametrize("camera,at_ms,want", [
    (0, 2080, 2040),
    (1, 2000, 1960),  # across a key frame: the group before
    (2, 2059, 2000),  # the picture shown at 2059 ms is the one of 2040 ms
    (3, 0, 0),  # the first picture: nothing before it
])
def test_step_back_answers_the_picture_before(server, camera, at_ms, want):
    status, data = server.json("/api/step-back", {"path": RECORDING, "camera": camera, "at_ms": at_ms})
    assert status == 200, data
    assert data == {"ms": want}


def test_step_back_goes_on_from_its_last_answer(server):
    # Each answer asked back is the next step on the same handle, through a key frame.
    at_ms, answers = 1120, []
    for _ in range(6):
        status, data = server.json("/api/step-back", {"path": RECORDING, "camera": 0, "at_ms": at_ms})
        assert status == 200, data
        at_ms = data["ms"]
        answers.append(at_ms)
    assert answers == [1080, 1040, 1000, 960, 920, 880]


@pytest.mark.parametrize("body,status", [
    ({"path": RECORDING, "camera": 0, "at_ms": 99000}, 422),  # past the end
    ({"path": RECORDING, "camera": 12, "at_ms": 0}, 400),
    ({"path": RECORDING, "at_ms": 0}, 400),
    ({"path": "card/none.grec", "camera": 0, "at_ms": 0}, 404),
])
def test_step_back_refuses_bad_requests(server, body, status):
    assert server.json("/api/step-back", body)[0] == status


def _export_events(server, job_id):
    status, headers, body = server.request("/api/export/%s/events" % job_id)
    assert status == 200 and headers["Content-Type"].startswith("text/event-stream")
    return [json.loads(line[len("data: "):]) for line in body.decode().splitlines() if line.startswith("data: ")]


def test_export_converts_the_range_of_the_chosen_cameras(server, serve_tree, tmp_path):
    root = serve_tree[0]
    status, job = server.json("/api/export", {"path": RECORDING, "cameras": [0, 2], "from_ms": 1000, "to_ms": 3000})
    assert status == 200, job
    events = _export_events(server, job["id"])
    assert events[-1]["done"] and not events[-1]["error"] and events[-1]["progress"] == 100
    progress = [e["progress"] for e in events]
    assert progress == sorted(progress)
    target = str(tmp_path / "export.avi")
    _fetch(server, events[-1]["url"], target)
    info = ffprobe(target, "stream=codec_type,width,height", "format=format_name,duration")
    video = [s for s in info["streams"] if s["codec_type"] == "video"][0]
    assert info["format"]["format_name"] == "avi"
    assert (video["width"], video["height"]) == (2 * SIZE[0], SIZE[1])  # side by side
    # The length is the library's conversion of that range, as `trimel convert` makes it.
    reference = str(tmp_path / "reference.avi")
    run([os.path.join(BIN_DIR, "trimel"), "convert", "--xvid", "--from", "1000", "--to", "3000",
         "--cameras", "0,2", "-o", reference, os.path.join(root, RECORDING)])
    expected = float(ffprobe(reference, "format=duration")["format"]["duration"])
    assert float(info["format"]["duration"]) == expected >= 2.0


def test_export_into_mp4_is_h264_side_by_side(server, tmp_path):
    status, job = server.json("/api/export", {"path": RECORDING, "cameras": [0, 2], "from_ms": 1000,
                                              "to_ms": 3000, "container": "mp4"})
    assert status == 200, job
    events = _export_events(server, job["id"])
    assert events[-1]["done"] and not events[-1]["error"], events[-1]
    assert events[-1]["url"].endswith(".mp4")
    target = str(tmp_path / "export.mp4")
    _fetch(server, events[-1]["url"], target)
    info = ffprobe(target, "stream=codec_type,codec_name,width,height", "format=format_name")
    video = [s for s in info["streams"] if s["codec_type"] == "video"][0]
    assert info["format"]["format_name"].startswith("mov,mp4")
    assert (video["codec_name"], video["width"], video["height"]) == ("h264", 2 * SIZE[0], SIZE[1])
    # The telemetry box draws into the pictures: the same range with it decodes to other pictures.
    status, job = server.json("/api/export", {"path": RECORDING, "cameras": [0, 2], "from_ms": 1000,
                                              "to_ms": 3000, "container": "mp4", "overlay": True})
    assert status == 200, job
    events = _export_events(server, job["id"])
    assert events[-1]["done"] and not events[-1]["error"], events[-1]
    drawn = str(tmp_path / "drawn.mp4")
    _fetch(server, events[-1]["url"], drawn)

    def first_picture(path):
        return subprocess.run(["ffmpeg", "-nostdin", "-v", "error", "-i", path, "-frames:v", "1", "-f", "rawvideo",
                               "-"], capture_output=True, check=True).stdout

    assert first_picture(target) != first_picture(drawn)


@pytest.mark.parametrize("body", [
    {"path": RECORDING, "cameras": [0], "from_ms": 0, "to_ms": 1000, "container": "mkv"},
    {"path": RECORDING, "cameras": [0, 5], "from_ms": 0, "to_ms": 1000},
    {"path": RECORDING, "cameras": [], "from_ms": 0, "to_ms": 1000},
    {"path": RECORDING, "cameras": [0], "from_ms": 2000, "to_ms": 1000},
])
def test_export_refuses_bad_requests(server, body):
    assert server.json("/api/export", body)[0] in (400, 422)
    assert server.request("/api/export/999/events")[0] == 404


def test_gpx_of_a_range(server):
    status, data = server.json("/api/gpx", {"path": RECORDING, "from_ms": 1000, "to_ms": 2000})
    assert status == 200, data
    status, _, body = server.request(data["url"])
    points = re.findall(r'<trkpt lat="([-\d.]+)" lon="([-\d.]+)">', body.decode())
    assert [(round(float(a), 6), round(float(b), 6)) for a, b in points] == [
        (round(lat, 6), round(lon, 6)) for lat, lon, _ in FIXES[1:3]
    ]
    assert server.json("/api/gpx", {"path": HEVC_RECORDING, "from_ms": 0, "to_ms": 3000})[0] == 422


def test_downloads_only_name_files_of_the_output_folder(server):
    for name in ("..%2Fexports", ".hidden.jpg", "missing.jpg", "..%2F..%2Froot%2Fcard%2F20261215%2F060000.grec"):
        assert server.request("/exports/" + name)[0] == 404


def test_root_was_never_written(server, serve_tree, root_before):
    assert _tree_state(serve_tree[0]) == root_before
    assert not os.path.commonpath([server.output, serve_tree[0]]) == serve_tree[0]


@pytest.mark.parametrize("listen", ["127.0.0.1:0", "127.0.0.2:0"])
def test_every_address_needs_the_token_and_the_cookie_holds_a_session_value(serve_tree, scratch, listen):
    output = os.path.join(scratch, "serve", "exports-token")
    process, url = start_server(serve_tree[0], "--listen", listen, "--output", output)
    running = Server(process, url, output, sign_in=False)
    try:
        token = running.token
        assert len(token) >= 32
        port = int(re.search(r":(\d+)/", running.url).group(1))
        assert running.request("/")[0] == 403
        assert running.request("/api/recording?path=" + quoted(RECORDING))[0] == 403
        assert running.request("/video?path=%s&camera=0" % quoted(RECORDING))[0] == 403
        assert running.request("/?token=wrong-" + token)[0] == 403
        status, headers, _ = running.request("/day?path=card&day=20261215&token=" + token)
        assert status == 302 and headers["Location"] == "/day?path=card&day=20261215"
        cookie = headers["Set-Cookie"]
        assert "HttpOnly" in cookie and "SameSite=Strict" in cookie
        # Named after the port; its value is not the token.
        assert cookie.startswith("trimel_session_%d=" % port) and token not in cookie
        assert running.request("/day?path=card&day=20261215")[0] == 200  # with the cookie now
        # The token itself as a cookie, or the cookie of another port, is no session.
        for name, value in (("trimel_session_%d" % port, token), ("trimel_session_%d" % (port + 1),
                                                                    [c.value for c in running.cookies][0])):
            assert running.request("/", headers={"Cookie": "%s=%s" % (name, value)})[0] == 403
    finally:
        running.stop()


def test_no_token_only_on_request_and_only_on_the_local_address(serve_tree, scratch):
    output = os.path.join(scratch, "serve", "exports-no-token")
    process, url = start_server(serve_tree[0], "--listen", "127.0.0.1:0", "--no-token", "--output", output)
    running = Server(process, url, output)
    try:
        assert "?token=" not in url and running.request("/")[0] == 200
    finally:
        running.stop()
    refused = subprocess.run([os.path.join(BIN_DIR, "trimel"), "serve", serve_tree[0], "--listen", "0.0.0.0:0",
                              "--no-token"], stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=60)
    assert refused.returncode == 2 and "--no-token: only on" in refused.stderr


@pytest.mark.parametrize("args,code,message", [
    (["--listen", "127.0.0.1:99999"], 2, "out of range"),
    (["--listen", "[::1"], 2, "missing ]"),
    (["--token", "short"], 2, "at least 16"),
    (["--output", "{root}/card"], 2, "inside ROOT"),
    (["--frobnicate"], 2, "unrecognized arguments: --frobnicate"),
    (["{root}/card/20261215/060000.grec"], 1, "not a folder"),
])
def test_command_refuses_bad_options(serve_tree, args, code, message):
    args = [a.format(root=serve_tree[0]) for a in args]
    root = [] if args[0].endswith(".grec") else [serve_tree[0]]
    result = subprocess.run([os.path.join(BIN_DIR, "trimel"), "serve"] + root + args,
                            stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=60)
    assert result.returncode == code and message in result.stderr
    assert result.stderr.startswith("trimel serve: ") and result.stderr.count("\n") == 1  # one line


def test_stopping_with_an_export_running_ends_cleanly(serve_tree, scratch):
    output = os.path.join(scratch, "serve", "exports-stop")
    process, url = start_server(serve_tree[0], "--listen", "127.0.0.1:0", "--output", output)
    running = Server(process, url, output)
    watchers = []
    try:
        status, job = running.json("/api/export", {"path": RECORDING, "cameras": [0, 1, 2, 3], "from_ms": 0,
                                                   "to_ms": 3900})
        assert status == 200, job
        # Eight pages follow it: their streams hold no worker thread, so pages still answer,
        # and the stop ends them instead of waiting for them.
        host, port = re.match(r"http://([^:/]+):(\d+)/", running.url).groups()
        cookie = "trimel_session_%s=%s" % (port, [c.value for c in running.cookies][0])
        for _ in range(8):
            conn = socket.create_connection((host, int(port)), timeout=30)
            watchers.append(conn)
            conn.sendall(("GET /api/export/%s/events HTTP/1.1\r\nHost: %s:%s\r\nCookie: %s\r\n\r\n"
                          % (job["id"], host, port, cookie)).encode())
            assert conn.recv(64).startswith(b"HTTP/1.1 200")
        assert running.request("/")[0] == 200
        assert running.json("/api/recording?path=%s" % quoted(RECORDING))[0] == 200
        process.terminate()
        # Bounds a hang only (aiohttp alone would wait a minute for the open streams).
        assert process.wait(timeout=30) == 0
        for conn in watchers:
            while conn.recv(4096):
                pass  # the stream ends: the server closed it
        # Whether it finished or was stopped, no unfinished file is left.
        assert not [n for n in os.listdir(output) if n.endswith(".part")]
    finally:
        for conn in watchers:
            conn.close()
        running.stop()


def test_a_killed_servers_leftovers_go_at_the_next_start_and_a_hang_up_cleans_up(serve_tree, scratch):
    # Its own temporary folder, so that only this test's servers' caches are in it.
    temp = os.path.join(scratch, "serve", "tmp-leftovers")
    output = os.path.join(scratch, "serve", "exports-leftovers")
    os.makedirs(temp, exist_ok=True)
    os.makedirs(output, exist_ok=True)
    env = dict(os.environ, TMPDIR=temp)

    def caches():
        return sorted(n for n in os.listdir(temp) if n.startswith("trimel-serve-video-"))

    def fill_cache(running):
        status, _, body = running.request("/video?path=%s&camera=0" % quoted(RECORDING))
        assert status == 200 and body

    process, url = start_server(serve_tree[0], "--listen", "127.0.0.1:0", "--output", output, env=env)
    killed = Server(process, url, output)
    try:
        fill_cache(killed)
        left = caches()
        assert len(left) == 1
        process.kill()
        process.wait(timeout=20)
    finally:
        killed.stop()
    assert caches() == left
    # What a killed export leaves, beside a user's files with like names.
    partial = [".060000.ab_cd123.part", ".060000.x1y2z3w4.part.jpg", ".060000.q1w2e3r4.part.part-a1b2c3"]
    mine = [".notes.part", "mine.part", "clip.part-1.avi"]
    for name in partial + mine:
        with open(os.path.join(output, name), "w") as f:
            f.write("x")
    process, url = start_server(serve_tree[0], "--listen", "127.0.0.1:0", "--output", output, env=env)
    running = Server(process, url, output)
    try:
        assert caches() != left and len(caches()) == 1
        assert not set(partial) & set(os.listdir(output)) and set(mine) <= set(os.listdir(output))
        fill_cache(running)
        process.send_signal(signal.SIGHUP)
        assert process.wait(timeout=30) == 0
        assert caches() == []
    finally:
        running.stop()


def test_other_sites_are_refused_on_every_request(server):
    # A page of another site (another port of this address counts) reads nothing: no listing,
    # no media, no work started. The server's own pages and a typed address pass.
    for path in ("/", "/api/recording?path=%s" % quoted(RECORDING), "/video?path=%s&camera=0" % quoted(RECORDING)):
        for headers in ({"Sec-Fetch-Site": "cross-site"}, {"Sec-Fetch-Site": "same-site"},
                        {"Origin": "http://127.0.0.1:1"}):
            assert server.request(path, headers=headers)[0] == 403, (path, headers)
    assert server.request("/", headers={"Sec-Fetch-Site": "same-origin"})[0] == 200
    assert server.request("/", headers={"Sec-Fetch-Site": "none"})[0] == 200


@pytest.mark.parametrize("kind,body", [
    ("export", {"path": RECORDING, "cameras": [1.0], "from_ms": 0, "to_ms": 1000}),
    ("export", {"path": RECORDING, "cameras": [0], "from_ms": 0, "to_ms": 99999999}),
    ("export", {"path": RECORDING, "cameras": [0], "from_ms": "0", "to_ms": 1000}),
    ("export", {"path": RECORDING, "cameras": "0", "from_ms": 0, "to_ms": 1000}),
    ("gpx", {"path": RECORDING, "from_ms": 0, "to_ms": 99999999}),
    ("gpx", {"path": RECORDING, "from_ms": 1000, "to_ms": 1000}),
    ("gpx", {"path": RECORDING, "from_ms": 0.5, "to_ms": 1000}),
])
def test_bodies_of_the_wrong_types_and_ranges_past_the_end_get_400(server, kind, body):
    assert server.json("/api/" + kind, body)[0] == 400


def test_outputs_of_two_recordings_never_share_a_name():
    from trimel.serve import exports

    paths = [RECORDING, "card_20261215_060000.grec", "card/20261215/060000.mp4", "card/20261215/060000 .grec"]
    stems = [exports.safe_stem(p) for p in paths]
    assert len(set(stems)) == len(paths) and all(s.startswith("card") for s in stems)


def test_a_client_that_goes_away_and_an_oversized_header_leave_no_traceback(serve_tree, scratch, tmp_path):
    output = os.path.join(scratch, "serve", "exports-quiet")
    errors = open(tmp_path / "stderr.txt", "w+")
    process = subprocess.Popen(
        [os.path.join(BIN_DIR, "trimel"), "serve", serve_tree[0], "--tiles", "none", "--listen", "127.0.0.1:0",
         "--output", output], stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=errors, text=True)
    try:
        url = re.search(r" on (http://\S+)", process.stdout.readline()).group(1)
        host, port = re.match(r"http://([^:/]+):(\d+)/", url).groups()
        running = Server(process, url, output)
        cookie = "trimel_session_%s=%s" % (port, [c.value for c in running.cookies][0])
        for _ in range(3):
            # Asks for a camera's video and closes the connection once the answer begins.
            with socket.create_connection((host, int(port)), timeout=30) as conn:
                conn.sendall(("GET /video?path=%s&camera=%d HTTP/1.1\r\nHost: %s:%s\r\nCookie: %s\r\n\r\n"
                              % (quoted(RECORDING), _, host, port, cookie)).encode())
                assert conn.recv(64).startswith(b"HTTP/1.1 200")
            assert running.json("/api/recording?path=%s" % quoted(RECORDING))[0] == 200
        assert running.request("/", headers={"X-Long": "x" * 9000})[0] in (400, 431)
        assert running.request("/")[0] == 200
    finally:
        process.terminate()
        try:
            process.wait(timeout=30)
        finally:
            if process.poll() is None:
                process.kill()
                process.wait()
            process.stdout.close()
        errors.seek(0)
        logged = errors.read()
        errors.close()
    assert "Traceback" not in logged and "frame threading" not in logged, logged


def test_a_video_that_failed_for_want_of_its_disk_is_made_once_the_cause_is_gone(serve_tree):
    from trimel.serve.video_cache import VideoCache, VideoError

    real = os.path.join(serve_tree[0], RECORDING)
    cache = VideoCache()
    folder = cache.folder
    try:
        cache.folder = folder + "-gone"  # where it cannot write, as on a full disk
        with pytest.raises(VideoError):
            cache.get(real, 0, "h264", 25)
        cache.folder = folder
        path = cache.get(real, 0, "h264", 25)
        assert os.path.getsize(path) > 0 and os.path.dirname(path) == folder
    finally:
        cache.folder = folder
        cache.close()
    assert not os.path.exists(folder)


def test_long_paths_and_hidden_names_never_fail_the_listing(serve_tree, scratch, tmp_path):
    root = tmp_path / "root"
    deep = root / ("d" * 200) / ("e" * 60)
    deep.mkdir(parents=True)
    shutil.copyfile(os.path.join(serve_tree[0], RECORDING), deep / "060000.grec")
    (root / ".hidden").mkdir()
    shutil.copyfile(os.path.join(serve_tree[0], RECORDING), root / ".hidden" / "060000.grec")
    shutil.copyfile(os.path.join(serve_tree[0], RECORDING), root / "line\nbreak.grec")
    process, url = start_server(str(root), "--listen", "127.0.0.1:0", "--output", str(tmp_path / "out"))
    running = Server(process, url, str(tmp_path / "out"))
    try:
        status, _, body = running.request("/")
        page = body.decode()
        assert status == 200 and "path too long for the library" in page and ".hidden" not in page
        assert "line\nbreak.grec" in page
        for path in (".hidden/060000.grec", "./.hidden/060000.grec"):
            assert running.request("/api/recording?path=" + quoted(path))[0] == 404
            assert running.request("/video?path=%s&camera=0" % quoted(path))[0] == 404
        long_path = os.path.relpath(str(deep / "060000.grec"), str(root))
        assert running.request("/api/recording?path=" + quoted(long_path))[0] in (404, 422)
        assert running.request("/recording?path=" + quoted(long_path))[0] in (404, 422)
    finally:
        running.stop()


_SWAPPER = r"""
import ctypes, os, sys, time
libc = ctypes.CDLL(None, use_errno=True)
a, b, seconds = os.fsencode(sys.argv[1]), os.fsencode(sys.argv[2]), float(sys.argv[3])
end = time.monotonic() + seconds
swaps = 0
while time.monotonic() < end:
    # renameat2(AT_FDCWD, a, AT_FDCWD, b, RENAME_EXCHANGE): the folder and the link trade names.
    if libc.renameat2(-100, a, -100, b, 2) != 0:
        sys.exit("renameat2: %s" % os.strerror(ctypes.get_errno()))
    swaps += 1
print(swaps)
"""


def test_a_folder_swapped_for_a_link_out_of_root_never_reads_outside(serve_tree, scratch):
    # Another user who can write one folder under ROOT swaps it, again and again, with a link
    # to a private folder while recordings in it are asked for: every answer is the public
    # recording or 404, never the private one. The swapper runs as nobody where the test may
    # change users. TRIMEL_SERVE_ATTACK_SECONDS sets its time (30 for a long run).
    seconds = float(os.environ.get("TRIMEL_SERVE_ATTACK_SECONDS", "4"))
    # The scratch folder, whose parents every user may pass through (pytest's are private).
    base = pathlib.Path(scratch) / "serve" / "attack"
    shutil.rmtree(base, ignore_errors=True)
    base.mkdir(parents=True)
    root = base / "root"
    shared = root / "shared"
    (shared / "inner").mkdir(parents=True)
    shutil.copyfile(os.path.join(serve_tree[0], RECORDING), shared / "inner" / "060000.grec")
    private = base / "private"
    private.mkdir(mode=0o700)
    shutil.copyfile(os.path.join(serve_tree[0], HEVC_RECORDING), private / "060000.grec")  # one camera
    os.symlink(str(private), str(shared / "link"))
    swapper = [sys.executable, "-c", _SWAPPER, str(shared / "inner"), str(shared / "link"), str(seconds)]
    if os.geteuid() == 0 and shutil.which("setpriv"):
        for mine in (shared, shared / "inner", shared / "inner" / "060000.grec", shared / "link"):
            os.lchown(mine, 65534, 65534)
        swapper = ["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"] + swapper
    process, url = start_server(str(root), "--listen", "127.0.0.1:0", "--output", str(base / "out"))
    running = Server(process, url, str(base / "out"))
    attack = subprocess.Popen(swapper, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                              text=True)
    answers = collections.Counter()
    try:
        path = quoted("shared/inner/060000.grec")
        while attack.poll() is None:
            status, _, body = running.request("/api/recording?path=" + path)
            answers[status] += 1
            if status == 500:
                process.terminate()
                raise AssertionError(process.stderr.read()[-4000:])
            data = json.loads(body)
            assert status in (200, 404), data
            if status == 200:
                assert data["cameras"] == [0, 1, 2, 3], "read the private recording"
            status, _, body = running.request("/video?path=%s&camera=1" % path, headers={"Range": "bytes=0-99"})
            answers[status] += 1
            if status == 500:
                process.terminate()
                raise AssertionError(process.stderr.read()[-4000:])
            assert status in (206, 404), (status, body[:300])
        out, errors = attack.communicate(timeout=30)
        assert attack.returncode == 0 and int(out) > 0, errors
    finally:
        if attack.poll() is None:
            attack.kill()
            attack.wait()
        if attack.stdout:
            attack.stdout.close()
            attack.stderr.close()
        running.stop()
    assert sum(answers.values()) > 0


def _rmc(body):
    checksum = 0
    for ch in body.encode():
        checksum ^= ch
    return "$%s*%02X\r\n" % (body, checksum)


def test_the_gps_log_beside_a_media_file_is_still_read(serve_tree, tmp_path):
    # The library gets the file through this server's own names; the log beside it, found by
    # the plugin by its name, comes along.
    root = tmp_path / "root"
    root.mkdir()
    shutil.copyfile(os.path.join(serve_tree[0], B_FRAMES), root / "clip.mp4")
    with open(root / "clip.nmea", "w") as f:
        for s in range(3):
            f.write(_rmc("GPRMC,06000%d,A,4851.396,N,00221.132,E,10.0,45,151226,," % s))
    process, url = start_server(str(root), "--listen", "127.0.0.1:0", "--output", str(tmp_path / "out"))
    running = Server(process, url, str(tmp_path / "out"))
    try:
        status, data = running.json("/api/recording?path=clip.mp4")
        assert status == 200, data
        assert len(data["route"]) == 3 and data["gps"]
    finally:
        running.stop()


def test_a_camera_group_is_one_recording_with_a_video_per_camera(scratch, tmp_path):
    import camera_layouts  # tests/support: clips named as cameras writing one file per camera

    root = os.path.join(scratch, "serve-groups")
    words = camera_layouts.CAMERAS["tesla"][:3]
    # The left repeater is smaller and 4:3: its tile in an export letterboxes it.
    written = camera_layouts.write(os.path.join(root, "tesla"), "tesla", cameras=words,
                                   sizes={"left_repeater": "160x120"},
                                   cache=os.path.join(scratch, "serve-group-clips"))
    front = "tesla/" + os.path.basename(written[(0, "front")])
    # A later moment whose back camera's file is damaged: the other cameras still play.
    later = camera_layouts.write(os.path.join(root, "tesla"), "tesla", cameras=words,
                                 sizes={"left_repeater": "160x120"}, skew={w: 60 for w in words},
                                 cache=os.path.join(scratch, "serve-group-clips"))
    with open(later[(0, "back")], "r+b") as f:
        f.truncate(3000)
    process, url = start_server(root, "--listen", "127.0.0.1:0", "--output", str(tmp_path / "out"))
    server = Server(process, url, str(tmp_path / "out"))
    try:
        # The camera folder is the recorder folder, not ROOT above it.
        status, _, body = server.request("/")
        assert status == 200 and 'href="/recorder?path=tesla"' in body.decode()
        status, _, body = server.request("/recorder?path=tesla")
        assert status == 200 and "2 recordings" in body.decode()
        status, damaged = server.json("/api/recording?path=" + quoted("tesla/" + os.path.basename(later[(0, "front")])))
        assert status == 200, damaged
        assert damaged["camera_names"] == ["front", "left repeater"] and damaged["cameras"] == [0, 1]
        status, data = server.json("/api/recording?path=" + quoted(front))
        assert status == 200, data
        assert data["cameras"] == [0, 1, 2]
        assert data["camera_names"] == ["front", "back", "left repeater"]
        # Each camera's video is its own file's pictures.
        target = str(tmp_path / "left.mp4")
        _fetch(server, "/video?path=%s&camera=2" % quoted(front), target)
        assert _decoded_md5s(target) == _decoded_md5s(written[(0, "left_repeater")])
        status, job = server.json("/api/export", {"path": front, "cameras": [0, 2], "from_ms": 0,
                                                  "to_ms": 1000})
        assert status == 200, job
        events = _export_events(server, job["id"])
        assert events[-1]["done"] and not events[-1]["error"], events[-1]
        target = str(tmp_path / "export.avi")
        _fetch(server, events[-1]["url"], target)
        video = ffprobe(target, "stream=codec_type,width,height")["streams"][0]
        assert (video["width"], video["height"]) == (640, 180)
    finally:
        server.stop()


def _frame_times(path):
    out = run(["ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries", "frame=pts_time",
               "-of", "csv=p=0", path]).stdout.decode()
    return [round(float(t.strip(",")), 3) for t in out.split()]


def test_a_trip_is_one_page_with_its_cameras_on_one_time_line(scratch, tmp_path):
    root, first, written = trip_tree(scratch, "serve-trip")
    shutil.copyfile(written[(0, "front")], os.path.join(root, "plain.mp4"))
    process, url = start_server(root, "--listen", "127.0.0.1:0", "--output", str(tmp_path / "out"))
    server = Server(process, url, str(tmp_path / "out"))
    try:
        status, _, body = server.request("/day?path=tesla&day=20261215")
        assert status == 200
        trips = re.findall(r'<tr><td><a href="([^"]+)">([^<]+)</a></td><td>([^<]+)</td><td>(\d+)</td></tr>', body.decode())
        assert trips == [("/recording?path=%s&amp;trip=1" % quoted(first), "08:00:00", "0:00:06", "6")]
        status, _, body = server.request("/recording?path=%s&trip=1" % quoted(first))
        assert status == 200 and 'data-trip="1"' in body.decode()
        status, data = server.json("/api/recording?path=%s&trip=1" % quoted(first))
        assert status == 200, data
        assert (data["trip"], data["duration_ms"], data["cameras"], data["camera_names"]) == (
            True, 6000, [0, 1], ["front", "back"])
        # The damaged moment is a gap the page's clock jumps over; nothing follows a trip.
        assert data["gaps"] == [[3000, 4000]] and data["next"] is None and data["starts"] == [0, 0]
        # Each camera's video holds the pictures of every readable file of the trip, on the
        # trip's time line: one frame period between pictures across file boundaries, the gap
        # where the damaged file was, and the same times for both cameras.
        expected = [round(m + n / 10, 3) for m in (0, 1, 2, 4, 5) for n in range(10)]
        pictures = []
        for camera, word in enumerate(["front", "back"]):
            target = str(tmp_path / ("%s.mp4" % word))
            _fetch(server, "/video?path=%s&camera=%d&trip=1" % (quoted(first), camera), target)
            assert _frame_times(target) == expected, word
            pictures.append(_decoded_md5s(target))
            assert pictures[-1] == _decoded_md5s(written[(0, word)]) * 5
        # A trip is not asked of a plain recording of no recorder folder.
        status, _ = server.json("/api/recording?path=plain.mp4&trip=1")
        assert status == 404
        # An export across a file boundary takes both cameras from their trip lists.
        status, job = server.json("/api/export", {"path": first, "trip": True, "cameras": [0, 1],
                                                  "from_ms": 500, "to_ms": 1500})
        assert status == 200, job
        events = _export_events(server, job["id"])
        assert events[-1]["done"] and not events[-1]["error"], events[-1]
        target = str(tmp_path / "trip.avi")
        _fetch(server, events[-1]["url"], target)
        assert re.search(r"-front-[0-9a-f]{8}-trip-", events[-1]["name"]), events[-1]["name"]
        video = ffprobe(target, "stream=width,height,nb_frames")["streams"][0]
        assert (video["width"], video["height"], int(video["nb_frames"])) == (640, 180, 10)
    finally:
        server.stop()
