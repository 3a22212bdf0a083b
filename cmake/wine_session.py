#!/usr/bin/env python3
"""The Wine session of a build's tests, in the prefix WINEPREFIX names.

    wine_session.py start WINE WINESERVER
        Starts a server that stays until it is stopped, then creates the
        prefix. Without it each test program starts a server that ends with
        it, and a program that starts while the last one's server is ending
        loses its connection ("recvmsg: Connection reset by peer").
    wine_session.py stop WINE WINESERVER
        Ends the server and every process left in the prefix.
"""

import os
import subprocess
import sys
import tempfile


def main(argv):
    if len(argv) != 4 or argv[1] not in ("start", "stop"):
        print(__doc__, file=sys.stderr)
        return 2
    wine, wineserver = argv[2], argv[3]
    if argv[1] == "stop":
        subprocess.run([wineserver, "-k"], check=False)
        return 0
    # The server lives in the prefix's folder, which the prefix's creation
    # would make.
    os.makedirs(os.environ["WINEPREFIX"], exist_ok=True)
    # Every process of the session holds none of the test's descriptors:
    # ctest reads a test's output until the last holder closes it, and the
    # server and the system processes (services.exe and the rest, started
    # with the first program) stay until the session is stopped.
    quiet = dict(stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, close_fds=True)
    subprocess.run([wineserver, "-p"], check=True, stderr=subprocess.DEVNULL, **quiet)
    with tempfile.TemporaryFile() as errors:
        status = subprocess.run([wine, "wineboot", "--init"], stderr=errors, **quiet).returncode
        errors.seek(0)
        sys.stderr.write(errors.read().decode("utf-8", "replace"))
    if status != 0:
        subprocess.run([wineserver, "-k"], check=False)
        print(f"error: wineboot --init ended with status {status}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
