#!/usr/bin/env python3
"""Writes the manual page of a command from its own --help, so the page, --help and the usage
lines of docs/cli.md (checked against --help by the cli test) come from one option table.

    make-man.py --out trimel.1.gz --version 1.0.0 --summary TEXT [--subcommands]
                [--see-also PAGE]... [--description TEXT] -- COMMAND...

With --subcommands, COMMAND --help lists the subcommands in its "commands:" section and the
page has a section per subcommand from COMMAND SUB --help. The page is gzip-compressed with
no time stamp, so the same help gives the same bytes.
"""

import argparse
import gzip
import os
import re
import subprocess
import sys

# Environment variables every page names, as docs/cli.md and docs/install.md describe them.
ENVIRONMENT = [
    ("TRIMEL_DEBUG", "when set, the library writes its debug lines to standard error"),
    ("TRIMEL_LOG_DIR", "the folder of the library's log (default $XDG_STATE_HOME/trimel, "
     "~/.local/state/trimel)"),
    ("TRIMEL_LIBRARY", "for the Python commands: the libtrimel.so to load, or its folder"),
]


def help_text(command):
    env = dict(os.environ, COLUMNS="80", LC_ALL="C.UTF-8")
    done = subprocess.run(command + ["--help"], capture_output=True, text=True, env=env,
                          stdin=subprocess.DEVNULL, timeout=60)
    if done.returncode != 0 or not done.stdout.startswith("usage:"):
        raise SystemExit("make-man: %s --help failed: %s" % (" ".join(command), done.stderr.strip()))
    return done.stdout


def escape(text):
    text = text.replace("\\", "\\e").replace("-", "\\-")
    return "\\&" + text if text[:1] in (".", "'") else text


def parse(text):
    """(usage lines, [paragraph], [(section title, [(names, help)])], [epilog paragraph])."""
    blocks = [b for b in text.rstrip("\n").split("\n\n") if b.strip()]
    usage = [line[len("usage: "):] if line.startswith("usage: ") else line[len("usage: "):] if line.startswith(" " * 7) else line.strip()
             for line in blocks[0].splitlines()]
    description, sections, epilog = [], [], []
    for block in blocks[1:]:
        lines = block.splitlines()
        if re.match(r"^[a-z][a-z ]*:$", lines[0]):
            entries = []
            for line in lines[1:]:
                if re.match(r"^  \S", line):
                    names, _, rest = line.strip().partition("  ")
                    entries.append([names, rest.strip()])
                elif entries:
                    entries[-1][1] = (entries[-1][1] + " " + line.strip()).strip()
            sections.append((lines[0][:-1], entries))
        elif sections:
            epilog.append(" ".join(line.strip() for line in lines))
        else:
            description.append(" ".join(line.strip() for line in lines))
    return usage, description, sections, epilog


def render_help(out, parsed):
    usage, description, sections, epilog = parsed
    if usage:
        out += [".nf"] + [escape(line) for line in usage] + [".fi"]
    for paragraph in description:
        out += [".PP", escape(paragraph)]
    for title, entries in sections:
        out += [".PP", "\\fI%s:\\fR" % escape(title)]
        for names, text in entries:
            out += [".TP", "\\fB%s\\fR" % escape(names), escape(text)]
    for paragraph in epilog:
        out += [".PP", escape(paragraph)]


def page(name, version, summary, command, subcommands, see_also, lead=""):
    top = help_text(command)
    out = ['.TH %s 1 "" "%s %s" "User Commands"' % (name.upper(), name, version),
           ".SH NAME", "%s \\- %s" % (escape(name), escape(summary)), ".SH SYNOPSIS"]
    parsed = parse(top)
    if subcommands:
        usage, description, sections, epilog = parsed
        out += [".nf"] + [escape(line) for line in usage] + [".fi", ".SH DESCRIPTION"]
        for paragraph in ([lead] if lead else []) + description + epilog:
            out += [".PP", escape(paragraph)]
        commands = dict(sections).get("commands", [])
        if not commands:
            raise SystemExit("make-man: %s --help lists no commands" % " ".join(command))
        out.append(".SH COMMANDS")
        for sub, summary_text in commands:
            out += [".TP", "\\fB%s\\fR" % escape(sub), escape(summary_text)]
        for sub, _ in commands:
            out.append(".SH \"%s %s\"" % (escape(name).upper(), escape(sub).upper()))
            render_help(out, parse(help_text(command + [sub])))
    else:
        usage, description, sections, epilog = parsed
        out += [".nf"] + [escape(line) for line in usage] + [".fi", ".SH DESCRIPTION"]
        render_help(out, ([], description, sections, epilog))
    out.append(".SH ENVIRONMENT")
    for variable, text in ENVIRONMENT:
        out += [".TP", "\\fB%s\\fR" % variable, escape(text)]
    out += [".SH SEE ALSO", ", ".join("\\fB%s\\fR(1)" % escape(p) for p in see_also) +
            (", " if see_also else "") + escape("cli.md, fleet.md, serve.md and install.md in "
                                                "/usr/share/doc/trimel (PREFIX/share/doc/trimel)")]
    return "\n".join(out) + "\n"


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--out", required=True)
    parser.add_argument("--version", required=True)
    parser.add_argument("--summary", required=True)
    parser.add_argument("--subcommands", action="store_true")
    parser.add_argument("--see-also", action="append", default=[])
    parser.add_argument("--description", default="", help="a paragraph before the help's own (with --subcommands)")
    parser.add_argument("command", nargs="+")
    args = parser.parse_args(argv[1:])
    name = os.path.basename(args.out).split(".")[0]
    text = page(name, args.version, args.summary, args.command, args.subcommands, args.see_also,
                args.description)
    partial = args.out + ".part"
    with open(partial, "wb") as raw, gzip.GzipFile(filename="", mode="wb", fileobj=raw, compresslevel=9, mtime=0) as f:
        f.write(text.encode("utf-8"))
    os.replace(partial, args.out)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
