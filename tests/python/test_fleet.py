"""Fleet batches on a local Dask cluster of two worker processes, against a run in one
process: listing, whole files, skipping finished work, error rows and dying workers."""

import csv
import glob
import json
import os
import shutil
import subprocess
import time

import pytest

from trimel import fleet
from conftest import needs
from make_input import ffmpeg
from fleet_tasks import copy_task, ran


@pytest.fixture(scope="module")
def client():
    from distributed import Client, LocalCluster

    cluster = LocalCluster(
        n_workers=2, threads_per_worker=1, processes=True, dashboard_address=":0", silence_logs=50
    )
    with Client(cluster) as c:
        yield c
    cluster.close()


@pytest.fixture
def out(tmp_path):
    return str(tmp_path / "out")


def _copy_jobs(paths, root, tmp_path, **extra):
    options = dict(log=str(tmp_path / "ran.log"), marker=str(tmp_path / "killed"), **extra)
    return fleet.make_jobs(paths, root, **options)


def _files(folder):
    """Every file below folder with its bytes, by relative path."""
    found = {}
    for path in glob.glob(os.path.join(folder, "**"), recursive=True):
        if os.path.isfile(path):
            with open(path, "rb") as f:
                found[os.path.relpath(path, folder)] = f.read()
    return found


def _damaged_copy(source, target):
    os.makedirs(os.path.dirname(target), exist_ok=True)
    shutil.copyfile(source, target)
    with open(target, "r+b") as f:
        f.seek(10)
        f.write(b"\xff\xff")  # header checksum no longer matches


def test_scan_lists_recordings_by_plugin_and_by_recorder_layout(tmp_path, one_recording, camera_file):
    root = tmp_path / "tree"
    day = root / "20261215"
    day.mkdir(parents=True)
    shutil.copyfile(one_recording, day / "060000.grec")
    _damaged_copy(one_recording, str(day / "070000.grec"))  # no plugin reads it: in layout
    shutil.copyfile(one_recording, day / ".080000.grec.trimel-part-x1ab_c23")  # hidden: a writer's
    shutil.copyfile(one_recording, day / "080000.grec.partAB12")  # a recording, whatever its name
    (day / "notes.txt").write_text("not a recording")
    os.mkfifo(day / "090000.grec")  # in layout, but no file: never opened
    (root / "extra").mkdir()
    shutil.copyfile(camera_file, root / "extra" / "clip.mp4")  # read by a plugin: out of layout
    deep = root / "extra" / ("d" * 200) / ("e" * 60)
    deep.mkdir(parents=True)
    shutil.copyfile(camera_file, deep / "long.mp4")  # too long a path for the library: an error row
    assert fleet.scan(str(root)) == [
        str(day / "060000.grec"),
        str(day / "070000.grec"),
        str(day / "080000.grec.partAB12"),
        str(root / "extra" / "clip.mp4"),
        str(deep / "long.mp4"),
    ]
    assert [j.name for j in fleet.make_jobs(fleet.scan(str(root)), str(root))][:4] == [
        "20261215_060000.grec",
        "20261215_070000.grec",
        "20261215_080000.grec.partAB12",
        "extra_clip.mp4",
    ]
    with pytest.raises(ValueError):
        fleet.make_jobs(["/a/x.grec", "/b/x.grec"])


def test_write_whole_never_leaves_half_a_file(tmp_path):
    target = str(tmp_path / "a" / "track.gpx")
    fleet.write_whole(target, b"old")

    with pytest.raises(TypeError):
        fleet.write_whole(target, None)
    with open(target, "rb") as f:
        assert f.read() == b"old"
    assert os.listdir(tmp_path / "a") == ["track.gpx"]


def test_cluster_equals_one_process_and_failures_become_error_rows(client, fleet_root, tmp_path):
    paths = fleet.scan(fleet_root)
    assert len(paths) == 40
    missing = os.path.join(fleet_root, "20261216", "000000.grec")
    damaged = str(tmp_path / "damaged" / "20261216" / "010000.grec")
    _damaged_copy(paths[0], damaged)
    jobs = _copy_jobs(paths, fleet_root, tmp_path) + _copy_jobs([missing, damaged], None, tmp_path)

    single = fleet.run(copy_task, jobs, str(tmp_path / "single"), workers=0)
    spread = fleet.run(copy_task, jobs, str(tmp_path / "spread"), client=client)
    assert _files(str(tmp_path / "single")) == _files(str(tmp_path / "spread"))
    for summary in (single, spread):
        assert summary.ran == 42 and summary.skipped == 0 and not summary.stopped
        assert sorted(r["recording"] for r in summary.errors) == ["000000.grec", "010000.grec"]
        assert all(r["error"].startswith("TrimelError: TRIMEL_") for r in summary.errors)
    with open(tmp_path / "spread" / "summary.csv") as f:
        rows = list(csv.DictReader(f))
    assert [r["recording"] for r in rows] == sorted(j.name for j in jobs)
    sources = {j.name: j.path for j in jobs}
    good = [r for r in spread.rows if not r["error"]]
    assert len(good) == 40
    for row in good:
        with open(sources[row["recording"]], "rb") as source:
            copy = tmp_path / "spread" / "copies" / row["recording"]
            assert copy.read_bytes() == source.read()


def test_a_killed_worker_loses_no_result_and_duplicates_none(client, fleet_root, tmp_path, out):
    paths = fleet.scan(fleet_root)
    jobs = _copy_jobs(paths, fleet_root, tmp_path, kill=fleet.job_name(paths[12], fleet_root))
    summary = fleet.run(copy_task, jobs, out, client=client)
    assert os.path.exists(tmp_path / "killed")
    assert not summary.errors and summary.ran == 40
    log = ran(str(tmp_path / "ran.log"))
    assert set(log) == {j.name for j in jobs}
    assert log.count(jobs[12].name) >= 2  # it ran again after its worker died
    files = _files(out)
    assert sorted(n for n in files if n.startswith("copies/")) == sorted("copies/" + j.name for j in jobs)
    assert not [n for n in files if "part" in n]
    with open(os.path.join(out, "summary.csv")) as f:
        assert len(list(csv.DictReader(f))) == 40


def test_a_recording_that_always_kills_its_worker_costs_only_its_own_row(fleet_root, tmp_path, out):
    import dask
    from distributed import Client, LocalCluster

    paths = fleet.scan(fleet_root)[:16]
    culprit = fleet.job_name(paths[5], fleet_root)
    jobs = _copy_jobs(paths, fleet_root, tmp_path, kill_always=culprit)
    # No second chance for a task whose worker dies: the test needs no four deaths per task.
    with dask.config.set({"distributed.scheduler.allowed-failures": 0}):
        with LocalCluster(n_workers=2, threads_per_worker=1, processes=True, dashboard_address=":0",
                          silence_logs=50) as cluster, Client(cluster) as client:
            summary = fleet.run(copy_task, jobs, out, client=client)
    assert [r["recording"] for r in summary.errors] == [culprit]
    assert "KilledWorker" in summary.errors[0]["error"]
    assert len(summary.rows) == 16 and len(os.listdir(os.path.join(out, "copies"))) == 15


def test_a_stopped_batch_run_again_does_only_the_rest(client, fleet_root, tmp_path, out):
    jobs = _copy_jobs(fleet.scan(fleet_root), fleet_root, tmp_path)

    def stop_after_ten(done, total, row):
        if done == 10:
            raise fleet.BatchStopped()

    first = fleet.run(copy_task, jobs, out, client=client, progress=stop_after_ten)
    assert first.stopped and 10 <= len(first.rows) < 40
    # Tasks a worker had already taken when the batch stopped still run on the shared cluster
    # (an own cluster is closed with the batch): wait until the workers are quiet.
    log = str(tmp_path / "ran.log")
    deadline, quiet_since, seen = time.monotonic() + 60, time.monotonic(), -1
    while time.monotonic() < deadline:
        started = ran(log)
        finished = {os.path.basename(p)[: -len(".json")] for p in glob.glob(os.path.join(out, ".rows", "*.json"))}
        if len(started) != seen or not finished >= set(started):
            seen, quiet_since = len(started), time.monotonic()
        elif time.monotonic() - quiet_since > 2:
            break
        time.sleep(0.1)
    assert finished >= {r["recording"] for r in first.rows}
    before = len(ran(log))

    second = fleet.run(copy_task, jobs, out, client=client)
    assert second.skipped == len(finished) and second.ran == 40 - len(finished)
    rerun = ran(log)[before:]
    assert not finished.intersection(rerun) and len(rerun) == len(set(rerun))
    assert len(second.rows) == 40 and not second.errors
    assert not [n for n in _files(out) if fleet.TEMP_MARK in n]


@needs("separation", "playback")
def test_gps_batch_on_the_cluster_equals_one_process_byte_for_byte(client, fleet_root, tmp_path):
    paths = fleet.scan(fleet_root) + [os.path.join(fleet_root, "20261216", "000000.grec")]
    single = fleet.gps(paths, str(tmp_path / "single"), root=fleet_root, workers=0)
    spread = fleet.gps(paths, str(tmp_path / "spread"), root=fleet_root, client=client)
    assert _files(str(tmp_path / "single")) == _files(str(tmp_path / "spread"))
    assert [r["recording"] for r in spread.errors] == ["20261216_000000.grec"]
    good = [r for r in spread.rows if not r["error"]]
    assert len(good) == 40
    for row in good:
        assert row["gps_points"] >= 2 and float(row["distance_km"]) > 0
        assert row["cameras"] in (1, 2) and row["begin"].startswith("2026-12-15T")
    with open(tmp_path / "spread" / "tracks.geojson") as f:
        combined = json.load(f)
    assert len(combined["features"]) == 40
    gpx = (tmp_path / "spread" / "gps" / (good[0]["recording"] + ".gpx")).read_text()
    assert gpx.count("<trkpt ") == good[0]["gps_points"]


def _probe(path):
    """(codec, width, height, frames read) of the video and (codec, rate) of the sound."""
    out = subprocess.run(
        ["ffprobe", "-v", "error", "-count_frames", "-show_entries",
         "stream=codec_type,codec_name,width,height,nb_read_frames,sample_rate", "-of", "json", path],
        check=True, capture_output=True, text=True).stdout
    streams = {s["codec_type"]: s for s in json.loads(out)["streams"]}
    video, audio = streams["video"], streams["audio"]
    return ((video["codec_name"], video["width"], video["height"], int(video["nb_read_frames"])),
            (audio["codec_name"], audio["sample_rate"]))


def test_convert_batch_writes_avi_files_ffprobe_reads_back(client, fleet_root, tmp_path):
    paths = fleet.scan(fleet_root)[:3]  # one, two and one camera(s)
    names = [fleet.job_name(p, fleet_root) for p in paths]
    encoded = fleet.convert(paths, str(tmp_path / "xvid"), root=fleet_root, client=client)
    copied = fleet.convert(paths, str(tmp_path / "copy"), root=fleet_root, encode=False, client=client)
    assert not encoded.errors and not copied.errors
    assert [r["cameras"] for r in encoded.rows] == [1, 2, 1]
    for name, cameras in zip(names, (1, 2, 1)):
        avi = str(tmp_path / "xvid" / "convert" / (name + ".avi"))
        (codec, width, height, frames), sound = _probe(avi)
        # Cameras side by side, the recording's sound decoded to PCM. (The info chunks of
        # the recordings' GPS reach ffmpeg's video decoder, which reports and skips them.)
        assert (codec, width, height) == ("mpeg4", 64 * cameras, 48) and frames >= 10
        assert sound == ("pcm_s16le", "8000")
    # Copied: the camera's own 15 H.264 frames, each camera in its own file; two cameras'
    # frames in one stream would not decode as 15 pictures of 64x48.
    copies = sorted(os.listdir(tmp_path / "copy" / "convert"))
    assert copies == sorted([n + ".avi" for n in names] + [names[1] + ".cam1.avi"])
    for copy in copies:
        avi = str(tmp_path / "copy" / "convert" / copy)
        assert _probe(avi)[0] == ("h264", 64, 48, 15), copy


def test_convert_batch_into_mp4(client, fleet_root, tmp_path):
    paths = fleet.scan(fleet_root)[1:2]  # two cameras
    name = fleet.job_name(paths[0], fleet_root)
    encoded = fleet.convert(paths, str(tmp_path / "h264"), root=fleet_root, container="mp4", client=client)
    assert not encoded.errors
    (codec, width, height, frames), sound = _probe(str(tmp_path / "h264" / "convert" / (name + ".mp4")))
    assert (codec, width, height) == ("h264", 128, 48) and frames >= 10
    assert sound[0] == "aac"
    with pytest.raises(ValueError):
        fleet.convert(paths, str(tmp_path / "mkv"), root=fleet_root, container="mkv", client=client)


def test_convert_batch_gives_an_error_row_for_a_failed_conversion(client, fleet_root, tmp_path):
    # A picture over the library's 4 MiB frame limit (lossless 4:4:4 noise at 2560x1600): the
    # conversion fails, and the batch says so instead of keeping a file without that picture.
    folder = tmp_path / "in" / "20261215"
    folder.mkdir(parents=True)
    huge = str(folder / "060000.mp4")
    ffmpeg("-f", "lavfi", "-i",
           "nullsrc=size=2560x1600:rate=25:duration=0.12,"
           "geq=random(1)*255:random(1)*255:random(1)*255",
           "-c:v", "libx264", "-qp", "0", "-bf", "0", "-pix_fmt", "yuv444p", "-profile:v", "high444",
           "-metadata", "creation_time=2026-12-15T06:00:00Z", huge)
    good = fleet.scan(fleet_root)[0]
    for encode in (True, False):
        out = tmp_path / ("out%d" % encode)
        summary = fleet.convert([good], str(out), root=fleet_root, encode=encode, client=client)
        failed = fleet.convert([huge], str(out), root=str(tmp_path / "in"), encode=encode,
                               client=client)
        assert not summary.errors
        assert [r["recording"] for r in failed.errors] == ["20261215_060000.mp4"]
        # Encoded, the recording has no picture to learn its size from and does not open.
        assert ("TRIMEL_OpenConvert" if encode else "4 MiB frame limit") in failed.errors[0]["error"]
        assert sorted(os.listdir(out / "convert")) == [fleet.job_name(good, fleet_root) + ".avi"]
