#!/usr/bin/env python3
"""Writes the release ZIP: the given files side by side at its top, as they
are (the program is the very file the tests ran), and the same bytes every
time it is made from the same files.

    release_zip.py --output ZIP --source-dir DIR FILE...

Every entry carries the time of DIR's last commit (git log -1 --format=%ct,
as UTC), or 1 January 1980, the earliest time a ZIP holds, where DIR is no
git checkout; never the time of the build or of the files. Entries are in
the order of their names, with fixed permissions (a program 0755, anything
else 0644) and a fixed compression level. The ZIP is written beside its
place and then put there in one step.
"""

import argparse
import os
import stat
import subprocess
import sys
import tempfile
import time
import zipfile

EARLIEST = (1980, 1, 1, 0, 0, 0)


def commit_time(source_dir):
    """The date_time of the last commit in `source_dir`, and where it came from."""
    try:
        seconds = subprocess.run(["git", "-C", source_dir, "log", "-1", "--format=%ct"],
                                 capture_output=True, text=True, check=True).stdout.strip()
        stamp = time.gmtime(int(seconds))
        # A ZIP holds even seconds only.
        return (*stamp[:5], stamp.tm_sec - stamp.tm_sec % 2), "the last commit"
    except (OSError, subprocess.CalledProcessError, ValueError):
        return EARLIEST, "no git checkout: the earliest ZIP time"


def entry(name, date_time):
    info = zipfile.ZipInfo(name, date_time)
    info.create_system = 3  # Unix: the permissions below are what unzip gives the files
    mode = 0o755 if name.lower().endswith(".exe") else 0o644
    info.external_attr = (stat.S_IFREG | mode) << 16
    info.compress_type = zipfile.ZIP_DEFLATED
    return info


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--output", required=True)
    parser.add_argument("--source-dir", required=True)
    parser.add_argument("files", nargs="+")
    args = parser.parse_args()

    date_time, origin = commit_time(args.source_dir)
    names = {os.path.basename(path): path for path in args.files}
    if len(names) != len(args.files):
        sys.exit("release_zip.py: two files of the same name")
    folder = os.path.dirname(os.path.abspath(args.output))
    handle, temporary = tempfile.mkstemp(prefix=".release-", suffix=".zip", dir=folder)
    os.close(handle)
    try:
        with zipfile.ZipFile(temporary, "w") as archive:
            for name in sorted(names):
                with open(names[name], "rb") as f:
                    archive.writestr(entry(name, date_time), f.read(), compresslevel=9)
        os.chmod(temporary, 0o644)
        os.replace(temporary, args.output)
    except BaseException:
        os.remove(temporary)
        raise
    stamp = "%04d-%02d-%02d %02d:%02d:%02d" % date_time
    print(f"{args.output}: {', '.join(sorted(names))}; entries dated {stamp} UTC ({origin})")
    return 0


if __name__ == "__main__":
    sys.exit(main())
