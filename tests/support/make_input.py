"""Test inputs made with ffmpeg, the same bytes on every machine.

Every camera clip, sound file and picture the tests encode goes through `ffmpeg()` here (from
Python) or through this file run as a program (from the C++ tests and the CMake fixture
scripts): `python3 make_input.py FFMPEG_ARGS... OUTPUT`. The last argument is the one output
file; the options that make it reproducible go just before it:

- one encoder thread: libx264, libx265, FFmpeg's MPEG-4 and other encoders split their work
  by the machine's processor count when left to choose, and the bitstream follows the split;
- one processor as far as FFmpeg's own threads go ("-cpucount 1", first on the line): the
  filter graphs of lavfi sources are cut into one slice per processor otherwise, and a filter
  that keeps state per slice (geq's random()) then draws other pixels on another machine;
- libx265 also on one frame thread without a thread pool, and without its "info" SEI, which
  names the processor's instruction sets;
- bit-exact scaling and pixel format conversion (the SIMD paths of libswscale round
  differently from its C path and from each other);
- bit-exact muxing and encoding: no library version strings, and Matroska's random UIDs
  replaced by fixed ones.

Nothing here reads the clock or the locale. With TRIMEL_INPUT_CPUS set (a taskset CPU list,
say "0"), ffmpeg runs on those processors only: the suite's pinned run uses that to show the
inputs do not depend on the processor count. With TRIMEL_INPUT_LOG set, each output's MD5 and
absolute path are appended to that file ("MD5  PATH") so that two runs can be compared input by
input.
"""

import hashlib
import os
import subprocess
import sys

FFMPEG = ["ffmpeg", "-hide_banner", "-nostdin", "-loglevel", "error", "-y", "-cpucount", "1"]

# Output options, and how each one joins a value the caller gave for the same option (ffmpeg
# keeps only the last value of an option, so a caller's flags are extended, not replaced).
_FLAGS = [("-fflags", "+bitexact"), ("-flags:v", "+bitexact"), ("-flags:a", "+bitexact")]
_SWS_FLAGS = "+accurate_rnd+bitexact"
_X265_PARAMS = "frame-threads=1:pools=none:info=0"


def _output_start(args):
    """Index after the last input ("-i FILE"): the options from there on are the output's."""
    start = 0
    for i, arg in enumerate(args[:-1]):
        if arg == "-i":
            start = i + 2
    return start


def _extend(args, start, option, value, separator=""):
    """Appends value to the option's last value among the output options; False if absent."""
    for i in range(len(args) - 2, start - 1, -1):
        if args[i] == option:
            args[i + 1] = args[i + 1] + separator + value
            return True
    return False


def reproducible(args):
    """The ffmpeg arguments (ending with the output file) with the options that make the output
    the same on every machine inserted before the output."""
    args = [str(a) for a in args]
    if not args:
        raise ValueError("no output file")
    start = _output_start(args)
    extra = ["-threads", "1"]
    for option, value in _FLAGS:
        if not _extend(args, start, option, value):
            extra += [option, value]
    if not _extend(args, 0, "-sws_flags", _SWS_FLAGS):
        extra += ["-sws_flags", _SWS_FLAGS]
    if "libx265" in args[start:] and not _extend(args, start, "-x265-params", _X265_PARAMS, ":"):
        extra += ["-x265-params", _X265_PARAMS]
    return args[:-1] + extra + args[-1:]


def _pin():
    cpus = os.environ.get("TRIMEL_INPUT_CPUS", "")
    return ["taskset", "-c", cpus] if cpus else []


def _log(output):
    log = os.environ.get("TRIMEL_INPUT_LOG", "")
    if not log or not os.path.isfile(output):
        return
    with open(output, "rb") as f:
        md5 = hashlib.md5(f.read()).hexdigest()
    path = os.path.abspath(output)
    # One write of one short line on a file opened for appending: lines of tests running side
    # by side do not mix.
    fd = os.open(log, os.O_WRONLY | os.O_APPEND | os.O_CREAT, 0o644)
    try:
        os.write(fd, ("%s  %s\n" % (md5, path)).encode())
    finally:
        os.close(fd)


def ffmpeg(*args, timeout=None):
    """Runs ffmpeg with the arguments made reproducible and returns the output's path; raises
    CalledProcessError (with ffmpeg's messages) when it fails, TimeoutExpired after timeout
    seconds."""
    command = _pin() + FFMPEG + reproducible(args)
    done = subprocess.run(command, stdin=subprocess.DEVNULL, capture_output=True, timeout=timeout)
    if done.returncode != 0:
        raise subprocess.CalledProcessError(done.returncode, command, done.stdout, done.stderr)
    _log(command[-1])
    return command[-1]


def main(argv):
    if len(argv) < 2 or argv[1] in ("-h", "--help"):
        print("usage: make_input.py FFMPEG_ARGS... OUTPUT", file=sys.stderr)
        return 2
    try:
        ffmpeg(*argv[1:])
    except subprocess.CalledProcessError as e:
        sys.stderr.write(e.stderr.decode(errors="replace"))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
