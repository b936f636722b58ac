"""What the trimel package takes from outside python/ when pip builds it (pyproject.toml has
the rest): the version from the top CMakeLists.txt, the headers the binding reads its types
from (include/trimel.h, include/folix.h), and the bundled browser code of trimel serve, which
the CMake build makes (TRIMEL_BUILD_DIR, default build/ beside this folder)."""

import os
import re
import shutil

from setuptools import setup
from setuptools.command.build_py import build_py

HERE = os.path.dirname(os.path.abspath(__file__))
TOP = os.path.dirname(HERE)
HEADERS = ("trimel.h", "folix.h")
BUNDLE = ("trimel-serve.js", "trimel-serve.css")


def _version():
    with open(os.path.join(TOP, "CMakeLists.txt"), encoding="utf-8") as f:
        found = re.search(r"project\(libtrimel VERSION ([0-9.]+)", f.read())
    if not found:
        raise SystemExit("setup.py: no version in %s" % os.path.join(TOP, "CMakeLists.txt"))
    return found.group(1)


class BuildWithHeaders(build_py):
    """Copies the headers (required) and the serve bundle (when built) into the package."""

    def run(self):
        super().run()
        package = os.path.join(self.build_lib, "trimel")
        for name in HEADERS:
            source = os.path.join(TOP, "include", name)
            if not os.path.isfile(source):
                raise SystemExit("setup.py: %s is missing; build the package from the source tree" % source)
            shutil.copyfile(source, os.path.join(package, name))
        build = os.environ.get("TRIMEL_BUILD_DIR") or os.path.join(TOP, "build")
        web = os.path.join(build, "python", "trimel", "serve", "web")
        if all(os.path.isfile(os.path.join(web, name)) for name in BUNDLE):
            os.makedirs(os.path.join(package, "serve", "web"), exist_ok=True)
            for name in BUNDLE:
                shutil.copyfile(os.path.join(web, name), os.path.join(package, "serve", "web", name))
        else:
            print("setup.py: no browser bundle in %s: trimel serve pages will lack their script" % web)


setup(version=_version(), cmdclass={"build_py": BuildWithHeaders})
