"""The trimel-fleet command as an operator runs it."""

import csv
import os
import subprocess

from conftest import BIN_DIR, needs

COMMAND = os.path.join(BIN_DIR, "trimel-fleet")


def fleet_cli(*args):
    return subprocess.run([COMMAND, *args], stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=300)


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
