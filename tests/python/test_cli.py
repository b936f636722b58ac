"""The trimel-fleet command as an operator runs it."""

import csv
import os
import shutil
import signal
import stat
import subprocess
import sys
import time

from conftest import BIN_DIR, needs

COMMAND = os.path.join(BIN_DIR, "trimel-fleet")


def fleet_cli(*args, umask=None):
    return subprocess.run([COMMAND, *args], stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=300,
                          preexec_fn=(lambda: os.umask(umask)) if umask is not None else None)


def _one_line(done, code, said):
    assert done.returncode == code, done.stderr
    lines = done.stderr.splitlines()
    assert len(lines) == 1 and said in lines[0], done.stderr


def test_scan_lists_the_recordings_one_a_line(fleet_root):
    done = fleet_cli("scan", fleet_root)
    assert done.returncode == 0, done.stderr
    listed = done.stdout.splitlines()
    assert len(listed) == 40 and listed == sorted(listed) and all(p.endswith(".grec") for p in listed)


def test_each_failure_is_one_line_with_its_exit_code(fleet_root, one_recording, tmp_path):
    # Two recordings that would write the same output files (a_b/c.grec and a/b_c.grec).
    clash = tmp_path / "clash"
    for folder, name in (("a_b", "c.grec"), ("a", "b_c.grec")):
        os.makedirs(clash / folder)
        shutil.copyfile(one_recording, clash / folder / name)
    foreign = tmp_path / "foreign"
    os.makedirs(foreign)
    (foreign / "notes.txt").write_text("mine\n")
    unwritable = "/sys/trimel-fleet-out" if os.geteuid() == 0 else "/proc/trimel-fleet-out"
    cases = [
        (("gps", str(clash), "-o", str(tmp_path / "o1")), 2, "same output name"),
        (("gps", fleet_root, "-o", fleet_root), 2, "would hold the recordings"),
        (("gps", fleet_root, "-o", str(foreign)), 2, "use -y"),
        (("gps", fleet_root, "-o", unwritable), 3, "cannot write %s" % unwritable),
        # Nothing listens on port 9 of this machine.
        (("gps", fleet_root, "-o", str(tmp_path / "o2"), "--scheduler", "tcp://127.0.0.1:9"), 3,
         "cannot reach the scheduler tcp://127.0.0.1:9"),
        (("gps", fleet_root), 2, "needs an output folder"),
    ]
    for args, code, said in cases:
        done = fleet_cli(*args)
        _one_line(done, code, said)
        assert "Traceback" not in done.stderr
    assert (foreign / "notes.txt").read_text() == "mine\n" and os.listdir(foreign) == ["notes.txt"]


@needs("separation", "playback")
def test_outputs_follow_the_umask_and_y_writes_into_a_foreign_folder(fleet_root, tmp_path):
    out = tmp_path / "foreign"
    os.makedirs(out)
    (out / "notes.txt").write_text("mine\n")
    done = fleet_cli("gps", fleet_root, "-o", str(out), "--workers", "0", "-y", umask=0o022)
    assert done.returncode == 0, done.stderr
    assert "40 recordings found, 40 done now" in done.stderr
    modes = {}
    for folder, _, files in os.walk(out):
        for name in files:
            if name != "notes.txt":
                modes[name] = stat.S_IMODE(os.stat(os.path.join(folder, name)).st_mode)
    assert len(modes) > 80 and set(modes.values()) == {0o644}
    assert (out / "notes.txt").read_text() == "mine\n"


def test_usage_errors_exit_2_with_a_reason(tmp_path):
    missing = fleet_cli("gps", str(tmp_path / "nowhere"), "-o", str(tmp_path / "out"))
    assert missing.returncode == 2 and "no such folder" in missing.stderr
    assert fleet_cli("sing", str(tmp_path), "-o", str(tmp_path / "out")).returncode == 2
    assert fleet_cli("gps", str(tmp_path)).returncode == 2  # no -o
    assert fleet_cli("gps", str(tmp_path), "-o", "x", "--workers", "-1").returncode == 2
    assert not os.path.exists(tmp_path / "out")
    assert "--scheduler" in fleet_cli("--help").stdout


@needs("separation", "playback")
def test_gps_batch_from_one_command_and_again_without_work(fleet_root, tmp_path):
    out = str(tmp_path / "out")
    first = fleet_cli("gps", fleet_root, "-o", out, "--workers", "2")
    assert first.returncode == 0, first.stderr
    with open(os.path.join(out, "summary.csv")) as f:
        rows = list(csv.DictReader(f))
    assert len(rows) == 40 and not any(r["error"] for r in rows)
    assert len(os.listdir(os.path.join(out, "gps"))) == 80
    again = fleet_cli("gps", fleet_root, "-o", out, "--workers", "0")
    assert again.returncode == 0 and "0 done now, 40 done before" in again.stderr


def test_a_missing_python_module_is_named_in_one_line(one_recording, tmp_path):
    # As on a system without the packages the Debian package only recommends.
    root = os.path.dirname(os.path.dirname(one_recording))
    cases = [
        ("distributed", "trimel.cli", [*("gps", root, "-o", str(tmp_path / "out"), "--workers", "1")], 3,
         "trimel-fleet: needs the Python module distributed (Debian: python3-distributed)"),
        ("aiohttp", "trimel.serve.cli", [root, "--output", str(tmp_path / "exports")], 1,
         "trimel serve: needs the Python module aiohttp (Debian: python3-aiohttp and python3-av)"),
    ]
    for module, cli, args, code, said in cases:
        script = "import sys; sys.modules[%r] = None\nfrom %s import main\nsys.exit(main(%r))" % (module, cli, args)
        done = subprocess.run([sys.executable, "-c", script], stdin=subprocess.DEVNULL, capture_output=True,
                              text=True, timeout=120)
        _one_line(done, code, said)


def test_trips_batch_one_job_per_trip_of_a_camera_group(tmp_path):
    import camera_layouts  # tests/support: clips named as cameras writing one file per camera

    root = tmp_path / "card"
    # Three moments back to back (one trip), a fourth a minute later (another), with GPS.
    written = camera_layouts.write(str(root), "tesla", moments=3, step=2, cameras=["front", "back"],
                                   sizes={"back": "160x120"}, cache=str(tmp_path / "clips"))
    camera_layouts.write(str(root), "tesla", moments=1, cameras=["front", "back"],
                         skew={"front": 60, "back": 60}, cache=str(tmp_path / "clips"))
    out = tmp_path / "out"
    done = fleet_cli("convert", str(root), "-o", str(out), "--trips", "--workers", "0")
    assert done.returncode == 0, done.stderr
    assert "2 recordings found" in done.stderr
    made = sorted(os.listdir(out / "convert"))
    assert made == ["trip-20261215T080000.avi", "trip-20261215T080100.avi"]
    probe = subprocess.run(["ffprobe", "-v", "error", "-count_frames", "-select_streams", "v",
                            "-show_entries", "stream=width,height,nb_read_frames", "-of", "csv=p=0",
                            str(out / "convert" / made[0])], capture_output=True, text=True, check=True)
    # Front and back side by side, the smaller back letterboxed; three files of 2 s at 10 fps.
    assert probe.stdout.strip() == "640,180,60"
    with open(out / "summary.csv") as f:
        rows = list(csv.DictReader(f))
    assert [(r["recording"], r["cameras"], r["error"]) for r in rows] == [
        ("trip-20261215T080000", "2", ""), ("trip-20261215T080100", "2", "")]
    assert float(rows[0]["duration"]) == 6.0
    assert len(written) == 6
    assert fleet_cli("audit", str(root), "-o", str(tmp_path / "a"), "--trips").returncode == 2


def _stop_when_rows(proc, rows_dir, count, deadline):
    while len(os.listdir(rows_dir)) < count if os.path.isdir(rows_dir) else True:
        assert proc.poll() is None, proc.communicate()[1]
        assert time.monotonic() < deadline, "no rows in time"
        time.sleep(0.05)


@needs("convert", "playback")
def test_a_signal_stops_the_batch_and_the_summary_counts_what_is_on_disk(fleet_root, tmp_path):
    # Ctrl-C and a hang-up reach the whole process group (as a terminal sends them), SIGTERM
    # the command alone. The user's own files in the output folder stay, whatever their names;
    # only the fleet's exact temporary names are cleaned.
    for sig, group in ((signal.SIGINT, True), (signal.SIGHUP, True), (signal.SIGTERM, False)):
        out = tmp_path / ("out-" + sig.name)
        (out / "mine").mkdir(parents=True)
        (out / "convert").mkdir()
        (out / "mine" / "notes.part-1.txt").write_text("mine\n")
        (out / "convert" / "draft.part-2.avi").write_text("mine\n")
        (out / "convert" / ".x.avi.trimel-part-ab_d1234.avi").write_text("left by a killed batch")
        proc = subprocess.Popen([COMMAND, "convert", fleet_root, "-o", str(out), "-y", "--workers", "2"],
                                stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                text=True, start_new_session=True)
        try:
            _stop_when_rows(proc, str(out / ".rows"), 3, time.monotonic() + 120)
            if group:
                os.killpg(proc.pid, sig)
            else:
                proc.send_signal(sig)
            _, errors = proc.communicate(timeout=60)
        finally:
            if proc.poll() is None:
                os.killpg(proc.pid, signal.SIGKILL)
                proc.wait()
        assert proc.returncode == 128 + sig, errors
        assert "Traceback" not in errors and all(l.startswith("trimel-fleet: ") for l in errors.splitlines()), errors
        assert "stopped" in errors
        with open(out / "summary.csv") as f:
            summarised = {r["recording"] for r in csv.DictReader(f)}
        on_disk = {n[: -len(".json")] for n in os.listdir(out / ".rows")}
        assert summarised == on_disk and 3 <= len(on_disk) < 40
        assert (out / "mine" / "notes.part-1.txt").read_text() == "mine\n"
        assert (out / "convert" / "draft.part-2.avi").read_text() == "mine\n"
        left = [n for _, _, files in os.walk(out) for n in files if "trimel-part" in n]
        assert left == []
