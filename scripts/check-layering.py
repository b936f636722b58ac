#!/usr/bin/env python3
"""Fails when a source file includes a header across a forbidden edge of the layering.

Usage: scripts/check-layering.py [ROOT]   (ROOT defaults to the top of this tree)

Every #include of a C or C++ file is resolved to a file of the tree (beside the includer, under
one of the include roots, or, for bare names such as "grec_format.h", under the folder that
holds it); includes that name no file of the tree (system and library headers) are ignored.
Each resolved include must lead to a folder the includer's folder may use, as in the table
below (the "Layering" table of docs/layout.md). Prints one line per forbidden include and
exits with 1 when there is any.
"""

import os
import re
import sys

SOURCE_SUFFIXES = (".c", ".h", ".cpp", ".inc")
SKIPPED_DIRS = {".git", "build"}
INCLUDE_ROOTS = ("include", "src", ".")
INCLUDE_LINE = re.compile(r'^\s*#\s*include\s*[<"]([^">]+)[">]')

# Folder of the includer -> folders (or single files) it may include. A folder rule covers
# everything under it; "FOLDER/*" stands for every sub-folder of FOLDER. The includer's own
# folder is always allowed. Folders not listed here (tests/, bench/, fuzz/) may include anything.
# The one annotated lock type of the tree, header-only, which every folder may use.
LOCKS = ["src/common/mutex_lock.h", "src/common/auto_lock.h", "src/common/thread_annotations.h"]
RULES = {
    "src/common": ["include"],
    "src/access": ["src/common", "include"],
    "src/decode": ["src/common", "include",
                   # the video window and the display-library call table only
                   "src/present/draw.h", "src/present/display_library.h",
                   # the binary interfaces of the decoder kits, which are loaded at run time
                   "kits/hevc/ihw265d.h", "kits/voice/hi_voice.h"],
    "src/present": ["src/common", "include",
                    # the audio-decoder interface only
                    "src/decode/adec.h",
                    # the sound output pops the channel's audio frames from its frame ring
                    "src/playback/frame_ring.h"],
    "src/playback": ["src/common", "src/access", "src/decode", "src/present", "include"],
    "src/convert": ["src/common", "src/access", "src/decode", "include",
                    # the source reader and the GPS text only
                    "src/playback/src_file.h", "src/playback/gps_text.h"],
    "src/api": ["src", "include"],
    "prismo": ["include"] + LOCKS,
    "kits/*": ["include"] + LOCKS,
    "formats/*": ["formats", "include"] + LOCKS,
    "plugins/*": ["plugins/common", "formats", "include"] + LOCKS,
    "plugins/mp4": ["plugins/common", "formats", "include"] + LOCKS + [
                    # the search values and records every plugin with searches uses
                    "plugins/kwn/folix_kwn.h"],
    "tools/*": ["tools", "formats", "include"] + LOCKS + [
                # the writer encodes sound frames with the voice kit's own frame encoder
                "kits/voice/voice_encoder.h",
                # the .grec plugin's search records, a public header installed beside trimel.h
                "plugins/kwn/folix_kwn.h"],
}
UNCHECKED = ("tests", "bench", "fuzz")


def layer_of(path):
    """The folder whose rule applies to a file (a key of RULES), or None when unchecked."""
    parts = path.split("/")
    if parts[0] in UNCHECKED or len(parts) < 2:
        return None
    if parts[0] == "src":
        # src/common/platform belongs to src/common
        return "src/" + parts[1] if len(parts) > 2 else None
    if parts[0] == "prismo":
        return "prismo"
    if parts[0] in ("kits", "formats", "plugins", "tools") and len(parts) > 2:
        return parts[0] + "/" + parts[1]
    return None


def allowed(layer, target):
    """True when a file under `layer` may include the tree file `target`."""
    rule_key = layer if layer in RULES else layer.split("/")[0] + "/*"
    grants = [layer] + RULES[rule_key]
    for grant in grants:
        if target == grant or target.startswith(grant.rstrip("/") + "/"):
            return True
    return False


def tree_files(root):
    files = []
    for folder, dirs, names in os.walk(root):
        dirs[:] = sorted(d for d in dirs if d not in SKIPPED_DIRS and not d.startswith("build"))
        rel_folder = os.path.relpath(folder, root)
        for name in sorted(names):
            if name.endswith(SOURCE_SUFFIXES):
                rel = os.path.normpath(os.path.join(rel_folder, name))
                files.append(rel.replace(os.sep, "/"))
    return files


def resolve(includer, name, file_set, by_suffix):
    """The tree file an include names, or None for a header from outside the tree."""
    here = os.path.dirname(includer)
    for base in (here,) + INCLUDE_ROOTS:
        candidate = os.path.normpath(os.path.join(base, name)).replace(os.sep, "/")
        if candidate in file_set:
            return candidate
    # A bare name found through a library's own include folder (grec_format.h, hi_voice.h):
    # the one file of the tree with that name, preferring one under the includer's top folder.
    matches = by_suffix.get(os.path.basename(name), [])
    matches = [m for m in matches if m == name or m.endswith("/" + name)]
    if layer_of(includer) is not None:
        # product code never reaches test code through its include folders
        matches = [m for m in matches if m.split("/")[0] not in UNCHECKED]
    if len(matches) > 1:
        top = includer.split("/")[0]
        near = [m for m in matches if m.split("/")[0] == top]
        matches = near if len(near) == 1 else matches
    return matches[0] if len(matches) == 1 else None


def check(root):
    files = tree_files(root)
    file_set = set(files)
    by_suffix = {}
    for f in files:
        by_suffix.setdefault(os.path.basename(f), []).append(f)
    problems = []
    for includer in files:
        layer = layer_of(includer)
        if layer is None:
            continue
        with open(os.path.join(root, includer), encoding="utf-8", errors="replace") as text:
            for number, line in enumerate(text, 1):
                match = INCLUDE_LINE.match(line)
                if not match:
                    continue
                target = resolve(includer, match.group(1), file_set, by_suffix)
                if target is not None and not allowed(layer, target):
                    problems.append(f"{includer}:{number}: {layer}/ may not include {target}")
    return problems


def main():
    root = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..")
    problems = check(os.path.abspath(root))
    for problem in problems:
        print(problem)
    if problems:
        print(f"check-layering: {len(problems)} include(s) across a forbidden edge", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
