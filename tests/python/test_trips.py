"""A trip through the binding: two cameras' trip list files (30 one-second files each) opened as
one playback handle play on one time line, every picture of every file once and the cameras in
step to the last file, stepped frame by frame (no real time involved); a seek lands in the
file holding the time."""

import os

import trimel
from trimel import groups

import camera_layouts  # tests/support: clips named as cameras writing one file per camera

FILES = 30
FPS = 10


def _lists(tmp_path):
    written = camera_layouts.write(str(tmp_path / "drive"), "tesla", moments=FILES, step=1,
                                   seconds=1, cameras=["front", "back"], sizes={"back": "160x120"},
                                   sound=True, cache=str(tmp_path / "clips"))
    return [groups.write_list(str(tmp_path / ("%s.trip" % camera)),
                              [written[(m, camera)] for m in range(FILES)])
            for camera in ("front", "back")]


def test_a_trip_plays_every_picture_once_with_its_cameras_in_step(tmp_path):
    begin_us = int(camera_layouts.BEGIN.timestamp()) * 1_000_000
    frame_us = 1_000_000 // FPS
    shown = {0: [], 1: []}
    with trimel.Library():
        with trimel.Playback(_lists(tmp_path)) as playback:
            info = playback.info()
            assert (info.begin_us, info.duration_ms) == (begin_us, FILES * 1000)
            playback.on_picture(lambda p: shown[p.channel].append(p.timestamp_us))
            for _ in range(FILES * FPS):
                playback.step()
            playback.raise_pending()
            # Every picture of both cameras once, in order, across the 29 file boundaries: no
            # gap, no repeat, and the last pictures of the cameras are those of one moment.
            expected = [begin_us + n * frame_us for n in range(FILES * FPS)]
            assert shown[0] == expected
            assert shown[1] == expected
            # A seek into the 21st file shows that file's pictures on both cameras.
            shown[0].clear()
            shown[1].clear()
            playback.seek(20_500)
            playback.step()
            playback.raise_pending()
            assert shown[0][-1] == shown[1][-1]
            assert begin_us + 20_000_000 <= shown[0][-1] <= begin_us + 20_600_000


def test_list_paths_relative_to_the_list_comments_passed_over_and_lists_not_nested(tmp_path):
    written = camera_layouts.write(str(tmp_path / "drive"), "tesla", moments=2, step=1, seconds=1,
                                   cameras=["front"], cache=str(tmp_path / "clips"))
    names = [os.path.relpath(written[(m, "front")], str(tmp_path)) for m in range(2)]
    relative = tmp_path / "relative.trip"
    relative.write_text(groups.TRIP_LIST_MAGIC + "\n# the front camera\n\n" + "\n".join(names) + "\n")
    nested = tmp_path / "nested.trip"
    nested.write_text(groups.TRIP_LIST_MAGIC + "\n" + str(relative) + "\n")
    with trimel.Library() as lib:
        assert lib.info(str(relative)).duration_ms == 2000
        assert lib.check_file(str(nested)) is None
        try:
            trimel.Playback([str(nested)]).close()
            opened = True
        except trimel.TrimelError:
            opened = False
        assert not opened
