"""A Python host of an installed libtrimel: imports the trimel package as the interpreter finds
it (no PYTHONPATH into the source or build tree), checks that package and library come from
the installed tree, and reads the samples as tests/install/host.c does. Exits 0 when all
matches, 1 with a message per failed check.

    python3 host.py TREE[:LIBRARY_TREE] FOLDER GREC MP4 RAW BEGIN_SECONDS
      TREE          the installed tree the package must come from, and libtrimel.so too
                    unless LIBRARY_TREE names another
      others        as for host.c
"""

import os
import sys

failures = 0


def expect(ok, what):
    global failures
    print("%s: %s" % ("ok" if ok else "FAILED", what))
    if not ok:
        failures += 1


def inside(path, tree):
    return os.path.realpath(path).startswith(os.path.realpath(tree) + os.sep)


def main(argv):
    if len(argv) != 7:
        print("usage: host.py TREE[:LIBRARY_TREE] FOLDER GREC MP4 RAW BEGIN_SECONDS", file=sys.stderr)
        return 2
    trees, folder, grec, mp4, raw, begin = argv[1:]
    tree, _, library_tree = trees.partition(":")
    import trimel

    expect(inside(trimel.__file__, tree), "trimel is imported from %s" % trimel.__file__)
    library = trimel.library_path()
    expect(inside(library, library_tree or tree), "libtrimel.so is loaded from %s" % library)
    with trimel.Library() as lib:
        for path, plugin in ((grec, "libfolix_kwn.so"), (mp4, "libfolix_mp4.so"), (raw, "libfolix_pemu.so")):
            got = lib.check_file(path)
            expect(got == plugin, "%s is read by %s (got %s)" % (path, plugin, got))
        expect(lib.check_folder(folder) == (0, "libfolix_kwn.so"), "the recorder folder is read by libfolix_kwn.so")
        info = lib.info(grec)
        expect(info.begin_us == int(begin) * 1000000, "the recording begins at %s (%d us)" % (info.begin, info.begin_us))
        expect(info.duration_ms > 0, "the recording lasts %d ms" % info.duration_ms)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
