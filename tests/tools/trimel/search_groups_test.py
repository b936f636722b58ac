#!/usr/bin/env python3
"""trimel search and trimel info over the files of cameras that write one file per camera:
each layout (a camera suffix on the name, a folder per camera, TeslaCam minutes) is listed as
one recording per moment with its cameras' files and names; files of one moment within 2 s of
each other belong together, a camera missing for a moment leaves the others grouped, and
names of no layout are passed over. The clips are made by tests/support/camera_layouts.py."""
import json
import os
import shutil
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "support"))
import camera_layouts  # noqa: E402  (tests/support: clips named as the cameras name them)

TRIMEL = os.environ.get("TRIMEL_BIN", "trimel")
SCRATCH = os.environ.get("TRIMEL_SCRATCH", "/tmp/trimel_search_groups_test")
CACHE = os.path.join(SCRATCH, "clips")


def run(*args):
    return subprocess.run([TRIMEL, *args], capture_output=True, text=True, timeout=120,
                          stdin=subprocess.DEVNULL)


def search(root, *time_range):
    done = run("search", root, "--files", *time_range, "--json")
    if done.returncode != 0:
        raise AssertionError(done.stderr)
    return json.loads(done.stdout)["recordings"]


def cameras(recording):
    return [(f["camera"], os.path.basename(f["path"])) for f in recording["files"]]


class SearchGroupsTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        shutil.rmtree(SCRATCH, ignore_errors=True)
        os.makedirs(CACHE)

    def folder(self, name):
        path = os.path.join(SCRATCH, name)
        os.makedirs(path)
        return path

    def test_each_layout_lists_one_recording_per_moment_with_named_cameras(self):
        tesla = camera_layouts.CAMERAS["tesla"]
        cases = [
            ("suffix", None, ["front", "rear", "interior"]),
            ("folders", None, ["front", "back", "interior"]),
            ("tesla", tesla[:4], ["front", "back", "left repeater", "right repeater"]),
            ("tesla", tesla, ["front", "back", "left repeater", "right repeater", "left pillar",
                              "right pillar"]),
        ]
        for n, (layout, words, names) in enumerate(cases):
            with self.subTest(layout=layout, cameras=len(names)):
                root = self.folder(f"layout{n}")
                written = camera_layouts.write(root, layout, moments=2, cameras=words,
                                               cache=CACHE)
                found = search(root)
                self.assertEqual(len(found), 2, found)
                for m, recording in enumerate(found):
                    self.assertEqual([c for c, _ in cameras(recording)], names)
                    self.assertEqual(recording["cameras"], list(range(len(names))))
                    paths = [f["path"] for f in recording["files"]]
                    self.assertEqual(sorted(paths),
                                     sorted(p for (i, _), p in written.items() if i == m))
                    self.assertEqual(recording["path"], paths[0])
                    # The clips last 2 s: the end comes from the files' own length.
                    self.assertEqual(recording["end_us"] - recording["begin_us"], 2_000_000)
                    self.assertEqual(recording["size"], sum(os.path.getsize(p) for p in paths))
                # The plain lines name each camera's file.
                lines = run("search", root, "--files").stdout.splitlines()
                self.assertEqual(len(lines), 2)
                self.assertIn(f"{names[-1]}={found[0]['files'][-1]['path']}", lines[0])

    def test_files_within_two_seconds_group_and_a_missing_camera_leaves_the_others(self):
        root = self.folder("window")
        # rear 2 s after front: together; interior 3 s after: a moment of its own.
        camera_layouts.write(root, "suffix", skew={"R": 2, "I": 3}, cache=CACHE)
        # A later moment without its rear camera, and events beside normal recordings.
        camera_layouts.write(root, "suffix", moments=1, cameras=["F", "I"], skew={"F": 60, "I": 60},
                             cache=CACHE)
        camera_layouts.write(root, "suffix", kind="E", cache=CACHE)
        found = search(root)
        groups = [(r["begin"][11:19], [c for c, _ in cameras(r)]) for r in found]
        self.assertEqual(sorted(groups), sorted([
            ("08:00:00", ["front", "rear"]), ("08:00:03", ["interior"]),
            ("08:01:00", ["front", "interior"]),
            ("08:00:00", ["front", "rear", "interior"]),  # the _EF/_ER/_EI event files
        ]))
        missing = next(r for r in found if r["begin"].startswith("2026-12-15T08:01"))
        self.assertEqual(missing["cameras"], [0, 2])
        # Only the recordings overlapping the range, and only those with a camera asked for.
        self.assertEqual(len(search(root, "20261215080030", "20261215080200")), 1)
        rear = json.loads(run("search", root, "--day", "20261215", "--camera", "1",
                              "--json").stdout)["recordings"]
        self.assertEqual(len(rear), 2)

    def test_names_of_no_layout_are_passed_over_and_a_folder_of_them_is_no_recorder(self):
        root = self.folder("names")
        for name in ["20261332_080000_F.MP4", "20260229_080000_F.MP4", "20261215_080000_X.MP4",
                     "20261215_080000_F.txt", "clip.mp4", "2026-12-15_08-00-00-roof.mp4",
                     "120261215_080000_F.MP4"]:
            open(os.path.join(root, name), "wb").close()
        done = run("search", root, "--files")
        self.assertEqual(done.returncode, 1)
        self.assertIn("not a recorder folder", done.stderr)
        # One good name among them: only it is listed (its length unreadable: begin = end).
        open(os.path.join(root, "20261215_080000_R.MP4"), "wb").close()
        found = search(root)
        self.assertEqual([cameras(r) for r in found], [[("rear", "20261215_080000_R.MP4")]])
        self.assertEqual(found[0]["begin_us"], found[0]["end_us"])

    def test_info_names_the_group_of_a_file(self):
        root = self.folder("info")
        written = camera_layouts.write(root, "folders", cache=CACHE)
        back = written[(0, "Back")]
        done = run("info", "--json", back)
        self.assertEqual(done.returncode, 0, done.stderr)
        group = json.loads(done.stdout)[0]["group"]
        self.assertEqual(group["camera"], "back")
        self.assertEqual([f["path"] for f in group["files"]],
                         [written[(0, c)] for c in ["Front", "Back", "Interior"]])
        text = run("info", back).stdout
        self.assertIn("group         2026-12-15T08:00:00.000Z, 3 cameras: front, back (this file), "
                      "interior", text)
        # A file of no group says nothing of one.
        plain = camera_layouts.clip(os.path.join(root, "plain.mp4"), seconds=1)
        self.assertIsNone(json.loads(run("info", "--json", plain).stdout)[0]["group"])
        self.assertNotIn("  group ", run("info", plain).stdout)


if __name__ == "__main__":
    unittest.main()
