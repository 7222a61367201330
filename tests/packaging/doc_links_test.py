#!/usr/bin/env python3
"""Every relative link of the README, CONTRIBUTING.md and docs/ leads
somewhere: the file exists, and a #fragment into a Markdown file names one
of its headings (as GitHub makes anchors of them).  The pages link to each
other and to the man pages instead of repeating them, so a moved file or a
renamed heading must not leave a dead link behind.

Usage: doc_links_test.py SOURCE_DIR
"""
import glob
import os
import re
import sys

LINK = re.compile(r"\]\(([^)\s]+)\)")


def anchors(path):
    found = set()
    with open(path, encoding="utf-8") as f:
        fenced = False
        for line in f:
            if line.startswith("```"):
                fenced = not fenced
            if fenced or not line.startswith("#"):
                continue
            text = line.lstrip("#").strip().lower()
            found.add(re.sub(r"[^\w\- ]", "", text).replace(" ", "-"))
    return found


def main():
    root = sys.argv[1]
    pages = [os.path.join(root, "README.md"), os.path.join(root, "CONTRIBUTING.md")]
    pages += glob.glob(os.path.join(root, "docs", "**", "*.md"), recursive=True)
    dead = 0
    for page in sorted(pages):
        with open(page, encoding="utf-8") as f:
            text = f.read()
        for link in LINK.findall(text):
            if re.match(r"[a-z]+:", link):
                continue
            path, _, fragment = link.partition("#")
            target = os.path.normpath(os.path.join(os.path.dirname(page), path)) if path else page
            shown = os.path.relpath(page, root)
            if not os.path.exists(target):
                print("FAIL %s: %s leads to no file" % (shown, link))
                dead += 1
            elif fragment and target.endswith(".md") and fragment not in anchors(target):
                print("FAIL %s: %s names no heading of %s" % (shown, link, os.path.relpath(target, root)))
                dead += 1
    print("%d page(s), %d dead link(s)" % (len(pages), dead))
    return 1 if dead else 0


if __name__ == "__main__":
    sys.exit(main())
