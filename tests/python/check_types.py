"""mypy --strict over the binding's public modules and a typed host, and over hosts that
misuse the hints, each of which mypy must refuse with the expected error.

    check_types.py MYPY PYTHON_SOURCE_DIR TYPED_HOST SCRATCH
"""

import os
import shutil
import subprocess
import sys

PUBLIC = ["trimel/__init__.py", "trimel/plugins.py"]  # __init__ pulls in _abi, _library, _handles, track

# (what the host gets wrong, its code, mypy's error code)
MISUSES = [
    ("a number for a path", "import trimel\ntrimel.Library().check_file(5)\n", "arg-type"),
    ("a progress callback of one argument",
     "import trimel\ntrimel.Conversion(['a.grec']).start('a.avi', progress=lambda event: None)\n", "arg-type"),
    ("no plugin taken for a plugin name",
     "import trimel\nname: str = trimel.Library().check_file('a.grec')\n", "assignment"),
    ("a frame type taken for text", "import trimel\nt: str = trimel.FrameType.KEY\n", "assignment"),
    ("a picture's plane taken for text",
     "import trimel\ndef f(p: trimel.Picture) -> str:\n    return p.y\n", "return-value"),
]


def mypy(command, cache, *files):
    env = dict(os.environ, MYPYPATH=command["source"])
    return subprocess.run([command["mypy"], "--strict", "--cache-dir", cache, "--no-color-output", *files],
                          cwd=command["source"], env=env, capture_output=True, text=True, timeout=240)


def main(argv):
    mypy_path, source, host, scratch = argv[1:]
    shutil.rmtree(scratch, ignore_errors=True)
    os.makedirs(scratch)
    command = {"mypy": mypy_path, "source": source}
    cache = os.path.join(scratch, "cache")
    failures = 0
    done = mypy(command, cache, *PUBLIC, host)
    if done.returncode != 0:
        print("FAILED: mypy --strict over the package and %s:\n%s" % (host, done.stdout + done.stderr))
        failures += 1
    else:
        print("ok: %s" % done.stdout.strip())
    for what, code, error in MISUSES:
        path = os.path.join(scratch, "misuse.py")
        with open(path, "w") as f:
            f.write(code)
        done = mypy(command, cache, path)
        if done.returncode == 1 and "[%s]" % error in done.stdout:
            print("ok: refused: %s" % what)
        else:
            print("FAILED: mypy did not refuse %s with [%s]:\n%s" % (what, error, done.stdout + done.stderr))
            failures += 1
    print("%d passed, %d failed" % (1 + len(MISUSES) - failures, failures))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
