"""Folders of small clips named and placed as cameras that write one file per camera do:

- "suffix": ROOT/20261215_080000_F.MP4, ..._R.MP4, ..._I.MP4 (a kind letter may go before the
  camera letter: _NF, _NR for normal recordings, _EF, _ER for events);
- "folders": ROOT/Front/NO20261215-080000-000001F.MP4, ROOT/Back/..., ROOT/Interior/...
  (70mai-style cards);
- "tesla": ROOT/2026-12-15_08-00-00-front.mp4, -back, -left_repeater, -right_repeater,
  -left_pillar, -right_pillar (TeslaCam minutes).

Each camera's clip is encoded once through make_input.ffmpeg (the same bytes on every machine)
and copied under each moment's name, with the copy's creation time (the movie header's) set to
the moment it stands for, so a run of moments is a drive on one time line.
"""

import datetime
import os
import shutil
import struct

from make_input import ffmpeg

BEGIN = datetime.datetime(2026, 12, 15, 8, 0, 0, tzinfo=datetime.timezone.utc)

# Camera words of each layout, in slot order.
CAMERAS = {
    "suffix": ["F", "R", "I"],
    "folders": ["Front", "Back", "Interior"],
    "tesla": ["front", "back", "left_repeater", "right_repeater", "left_pillar", "right_pillar"],
}
# testsrc2 colours told apart per camera, so a tile shows whose picture it is.
_HUES = [0, 60, 120, 180, 240, 300]


def clip(path, seconds=2, size="320x180", rate=10, hue=0, begin=BEGIN, sound=False):
    """A small H.264 MP4 clip (key frame every second, no B-frames), optionally with AAC sound."""
    args = ["-f", "lavfi", "-i", f"testsrc2=size={size}:rate={rate}:duration={seconds}"]
    if sound:
        args += ["-f", "lavfi", "-i", f"sine=frequency=440:sample_rate=8000:duration={seconds}",
                 "-c:a", "aac"]
    args += ["-vf", f"hue=h={hue}", "-c:v", "libx264", "-g", str(rate), "-bf", "0",
             "-pix_fmt", "yuv420p",
             "-metadata", "creation_time=" + begin.strftime("%Y-%m-%dT%H:%M:%SZ"), path]
    ffmpeg(*args)
    return path


# A coded picture's left half tells its frame within the file, its right half the file's
# moment, each as a flat grey level a lossy coding and scaling keep apart.
CODE_FRAME_STEP = 20
CODE_MOMENT_STEP = 7


def coded_clip(path, moment, seconds=1, size="320x180", rate=10, begin=BEGIN):
    """A clip whose every picture codes (moment, frame): flat grey halves, see CODE_*_STEP."""
    lum = "if(lt(X,W/2),16+%d*mod(N,%d),16+%d*%d)" % (CODE_FRAME_STEP, rate * seconds,
                                                       CODE_MOMENT_STEP, moment)
    ffmpeg("-f", "lavfi", "-i", f"color=c=black:size={size}:rate={rate}:duration={seconds}",
           "-vf", f"format=yuv420p,geq=lum='{lum}':cb=128:cr=128", "-c:v", "libx264",
           "-g", str(rate), "-bf", "0", "-pix_fmt", "yuv420p",
           "-metadata", "creation_time=" + begin.strftime("%Y-%m-%dT%H:%M:%SZ"), path)
    return path


def read_code(left, right):
    """(moment, frame) from the grey levels of a coded picture's two halves."""
    return (round((right - 16) / CODE_MOMENT_STEP), round((left - 16) / CODE_FRAME_STEP))


_MP4_EPOCH = datetime.datetime(1904, 1, 1, tzinfo=datetime.timezone.utc)


def set_creation(path, moment):
    """Sets the creation and modification times of an MP4's movie header (version 0) to moment."""
    with open(path, "r+b") as f:
        data = f.read()
        at = data.rfind(b"mvhd")
        if at < 0 or data[at + 4] != 0:
            raise ValueError("no version 0 movie header in " + path)
        seconds = int((moment - _MP4_EPOCH).total_seconds())
        f.seek(at + 8)
        f.write(struct.pack(">II", seconds, seconds))


def name(layout, camera, moment, kind=""):
    """The file name (with its camera folder for "folders") of one camera at one moment."""
    if layout == "suffix":
        return moment.strftime("%Y%m%d_%H%M%S") + f"_{kind}{camera}.MP4"
    if layout == "folders":
        letter = camera[0]
        return os.path.join(camera, (kind or "NO") + moment.strftime("%Y%m%d-%H%M%S") +
                            f"-000001{letter}.MP4")
    if layout == "tesla":
        return moment.strftime("%Y-%m-%d_%H-%M-%S") + f"-{camera}.mp4"
    raise ValueError(layout)


def write(root, layout, moments=1, step=60, cameras=None, seconds=2, sizes=None, kind="",
          skew=None, cache=None, sound=False, coded=False):
    """Writes `moments` moments `step` seconds apart, each with a file per camera (`cameras`:
    the layout's camera words, default all). sizes: camera word -> "WxH". skew: camera word ->
    seconds its file's name is later than the moment. Returns {(moment index, camera): path}.
    cache: a folder holding the encoded clips, reused between calls. coded: each moment's
    pictures code that moment and their frame (coded_clip) instead of being one clip's copies."""
    cameras = cameras or CAMERAS[layout]
    sizes = sizes or {}
    skew = skew or {}
    cache = cache or os.path.join(root, ".clips")
    os.makedirs(cache, exist_ok=True)
    written = {}
    for index, camera in enumerate(cameras):
        size = sizes.get(camera, "320x180")
        source = os.path.join(cache, f"{layout}-{camera}-{size}-{seconds}-{int(sound)}.mp4")
        if not coded and not os.path.exists(source):
            clip(source, seconds=seconds, size=size, hue=_HUES[index % len(_HUES)], sound=sound)
        for m in range(moments):
            moment = BEGIN + datetime.timedelta(seconds=m * step + skew.get(camera, 0))
            path = os.path.join(root, name(layout, camera, moment, kind))
            os.makedirs(os.path.dirname(path), exist_ok=True)
            if coded:
                source = os.path.join(cache, f"coded-{size}-{seconds}-{m}.mp4")
                if not os.path.exists(source):
                    coded_clip(source, m, seconds=seconds, size=size)
            shutil.copyfile(source, path)
            set_creation(path, moment)
            written[(m, camera)] = path
    return written
