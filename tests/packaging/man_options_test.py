#!/usr/bin/env python3
"""Holds each program's --help against its man page, so they cannot drift.

For every program: the options --help lists (the first word of each
indented line, with its aliases "-h, --help") are exactly the options the
man page's OPTIONS section defines; every option of its SYNOPSIS is
defined; the exit codes --help names, where it names any, are exactly
those of EXIT STATUS; and --version prints "PROGRAM X.Y.Z" with exit 0.

Usage: man_options_test.py MAN_DIR PROGRAM=PATH...
"""
import os
import re
import subprocess
import sys

# An option word: "-h", "--save-password" or the console tool's "config=".
OPTION = r"-{1,2}[A-Za-z][\w-]*|[a-z]+="
HELP_LINE = re.compile(r"^ {1,6}((?:%s)(?:,\s*(?:%s))*)" % (OPTION, OPTION))
SCDOC_OPTION = re.compile(r"\*(%s)\*" % OPTION)


def run(path, argument):
    # --help and --version need no display; offscreen keeps Qt from asking.
    env = dict(os.environ, QT_QPA_PLATFORM="offscreen")
    done = subprocess.run([path, argument], capture_output=True, text=True,
                          env=env, timeout=30)
    return done.returncode, done.stdout


def help_options(text):
    options = set()
    for line in text.splitlines():
        match = HELP_LINE.match(line)
        if match:
            options.update(re.findall(OPTION, match.group(1)))
    return options


def help_exit_codes(text):
    """The codes of an "Exit codes:" block: a number first on each line."""
    codes, inside = set(), False
    for line in text.splitlines():
        if line.startswith("Exit codes:"):
            inside, line = True, line[len("Exit codes:"):]
        elif inside and (not line.startswith(" ") or not line.strip()):
            inside = False
        match = re.match(r"^\s+(\d+)\s", line) if inside else None
        if match:
            codes.add(match.group(1))
    return codes


def sections(scdoc):
    """The page's sections by heading, each as its lines."""
    parts, name = {}, None
    for line in scdoc.splitlines():
        if line.startswith("# "):
            name = line[2:].strip()
            parts[name] = []
        elif name:
            parts[name].append(line)
    return parts


def man_options(lines):
    """The options defined by the terms of a section (lines starting "*")."""
    options = set()
    for line in lines:
        if line.startswith("*"):
            options.update(SCDOC_OPTION.findall(line))
    return options


def check(program, path, man_dir):
    faults = []
    with open(os.path.join(man_dir, program + ".1.scd"), encoding="utf-8") as f:
        page = sections(f.read())
    code, text = run(path, "--help")
    if code != 0:
        faults.append("--help exited with %d" % code)
    listed = help_options(text)
    defined = man_options(page.get("OPTIONS", []))
    if not listed:
        faults.append("--help lists no options")
    for option in sorted(listed - defined):
        faults.append("--help lists %s, the man page's OPTIONS do not" % option)
    for option in sorted(defined - listed):
        faults.append("the man page defines %s, --help does not list it" % option)
    synopsis = set(SCDOC_OPTION.findall("\n".join(page.get("SYNOPSIS", []))))
    for option in sorted(synopsis - defined):
        faults.append("the SYNOPSIS names %s, OPTIONS do not define it" % option)

    codes = help_exit_codes(text)
    if codes:
        documented = set(re.findall(r"\*(\d+)\*", "\n".join(page.get("EXIT STATUS", []))))
        if codes != documented:
            faults.append("exit codes: --help names %s, EXIT STATUS %s"
                          % (sorted(codes), sorted(documented)))

    code, text = run(path, "--version")
    if code != 0 or not re.fullmatch(r"%s \d+\.\d+\.\d+\n" % re.escape(program), text):
        faults.append("--version exited with %d and printed %r" % (code, text))
    return faults


def main():
    man_dir, programs = sys.argv[1], sys.argv[2:]
    failed = 0
    for entry in programs:
        program, path = entry.split("=", 1)
        faults = check(program, path, man_dir)
        for fault in faults:
            print("FAIL %s: %s" % (program, fault))
        if not faults:
            print("ok   %s" % program)
        failed += bool(faults)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
