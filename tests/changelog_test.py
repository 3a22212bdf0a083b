#!/usr/bin/env python3
"""Checks that CHANGELOG.md is in step with the version of the build.

    changelog_test.py --changelog CHANGELOG.md --version VERSION

The version is written in CMakeLists.txt's project() alone; the changelog's
sections are headed "## VERSION", newest first. Passes (exit 0) when the
first such heading names VERSION and no version has two sections; else says
what differs and exits 1.
"""
import argparse
import re
import sys

HEADING = re.compile(r"^## (\S+)")


def versions(text):
    """The versions of the sections, in their order."""
    return [match.group(1) for match in map(HEADING.match, text.splitlines()) if match]


def problems(text, version):
    found = versions(text)
    if not found:
        return ["no section headed '## VERSION'"]
    said = []
    if found[0] != version:
        said.append(f"the newest section is {found[0]}, the build's version {version}")
    twice = sorted({v for v in found if found.count(v) > 1})
    if twice:
        said.append("versions with two sections: " + ", ".join(twice))
    return said


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--changelog", required=True)
    parser.add_argument("--version", required=True)
    args = parser.parse_args()
    with open(args.changelog, encoding="utf-8") as f:
        said = problems(f.read(), args.version)
    for line in said:
        print(f"{args.changelog}: {line}")
    return 1 if said else 0


if __name__ == "__main__":
    sys.exit(main())
