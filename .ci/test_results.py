#!/usr/bin/env python3
"""CI's reader of test results and build facts, for every suite it runs
(natively, under Wine, under an emulator).

    test_results.py run BUILD_DIR CTEST_ARGS...
        Runs ctest with CTEST_ARGS (e.g. --preset mingw-x64), then reports
        every test it ran from BUILD_DIR's Testing/Temporary/LastTest.log:
        passed or failed and its time; for a GoogleTest program run with
        --gtest_output=xml:FILE, its counts and every skipped case with the
        reason it gives (every failed case by name); for the end-to-end
        suite, its closing lines (each skipped case with its reason, what
        ran the programs, what bounded memory, its time and its counts).
        Exit status 1 when ctest failed, or a program's report is missing or
        older than this run (the program ended before writing it).
    test_results.py gtest XML
        Each case of a GoogleTest XML report and whether it passed; exit
        status 1 unless there are cases and all of them passed.
    test_results.py compare LINUX_DIR WINDOWS_DIR [--log-line TEXT]...
        Two runs of the tool on the same folder, by its Linux and its Windows
        build, left the same files: the same names and bytes (files of more
        than 64 MiB: the same size), and log.txt the same lines but for the
        time stamps and "\\" for "/" in the Windows log; each TEXT is a line
        of both logs (time stamp aside). Prints the log; exit status 1 when
        they differ.
    test_results.py cache BUILD_DIR NAME
        The value of the cache variable NAME of BUILD_DIR (CMakeCache.txt).
    test_results.py package ZIP TESTED_PROGRAM FILE...
        The release ZIP's entries, and the sha256 of its program (the entry
        named as TESTED_PROGRAM, unpacked) and of TESTED_PROGRAM; exit
        status 1 when they differ or the ZIP lacks the program or one of the
        FILEs.
"""

import difflib
import hashlib
import os
import re
import shlex
import subprocess
import sys
import tempfile
import time
import xml.etree.ElementTree as tree
import zipfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e"))
from run_e2e import log_messages  # noqa: E402  the suite's own reading of a log

# The closing lines of tests/e2e/run_e2e.py.
E2E_LINES = re.compile(r"^(SKIPPED .*|programs run under .*|memory cases bounded by .*"
                       r"|took [0-9.]+ s|e2e: [0-9]+ passed, [0-9]+ failed, [0-9]+ skipped)$")
GTEST_OUTPUT = re.compile(r"^--gtest_output=xml:(.+)$")


def ctest_log(build_dir):
    """The tests of the last ctest run in `build_dir`, in order: dicts with
    name, command (words), directory, output, seconds and passed."""
    path = os.path.join(build_dir, "Testing", "Temporary", "LastTest.log")
    with open(path, encoding="utf-8", errors="replace") as f:
        # Wine's C runtime ends the lines of Windows test programs in CR LF.
        lines = f.read().replace("\r\n", "\n").split("\n")
    tests, i = [], 0
    while i < len(lines):
        header = re.match(r"^[0-9]+/[0-9]+ Test: (.*)$", lines[i])
        i += 1
        if not header:
            continue
        test = {"name": header.group(1), "command": [], "directory": "", "output": [],
                "seconds": 0.0, "passed": False}
        while i < len(lines) and lines[i] != "Output:":
            if lines[i].startswith("Command: "):
                test["command"] = shlex.split(lines[i][len("Command: "):])
            elif lines[i].startswith("Directory: "):
                test["directory"] = lines[i][len("Directory: "):]
            i += 1
        i += 2  # "Output:" and the rule below it
        while i < len(lines) and lines[i] != "<end of output>":
            test["output"].append(lines[i])
            i += 1
        while i < len(lines) and not lines[i].startswith(f'"{test["name"]}" end time:'):
            seconds = re.match(r"^Test time = *([0-9.]+) sec$", lines[i])
            if seconds:
                test["seconds"] = float(seconds.group(1))
            if lines[i] == "Test Passed.":
                test["passed"] = True
            i += 1
        tests.append(test)
    return tests


def gtest_cases(path):
    """(name, "passed" | "failed" | "skipped", skip reason) of each case of a
    GoogleTest XML report."""
    cases = []
    for case in tree.parse(path).getroot().iter("testcase"):
        name = f"{case.get('classname')}.{case.get('name')}"
        skipped = case.find("skipped")
        if case.find("failure") is not None:
            cases.append((name, "failed", ""))
        elif skipped is not None or case.get("result") == "skipped":
            # "<file>:<line>", then the reason the test gives.
            message = (skipped.get("message", "") if skipped is not None else "").split("\n")
            cases.append((name, "skipped", " ".join(message[1:]).strip() or "no reason given"))
        elif case.get("status") == "run":
            cases.append((name, "passed", ""))
    return cases


def unfinished_case(output):
    """The case a GoogleTest program's output begins last and never ends,
    or None."""
    running = None
    for line in output:
        begun = re.match(r"^\[ RUN      \] (\S+)", line)
        if begun:
            running = begun.group(1)
        elif re.match(r"^\[ *(OK|FAILED|SKIPPED) *\] ", line):
            running = None
    return running


def report_gtest(path, started, output):
    """Prints the counts, the skipped and the failed cases of a report;
    False when it is missing or from an earlier run (then the case the
    program was in, when its output tells)."""
    if not os.path.exists(path) or os.path.getmtime(path) < started:
        print(f"  no report in {path} from this run: the program ended before its end")
        case = unfinished_case(output)
        if case:
            print(f"  it ended, or was ended, in {case}")
        return False
    cases = gtest_cases(path)
    count = {state: sum(1 for _, s, _ in cases if s == state)
             for state in ("passed", "failed", "skipped")}
    print(f"  {len(cases)} tests: {count['passed']} passed, {count['failed']} failed, "
          f"{count['skipped']} skipped")
    for name, state, reason in cases:
        if state == "skipped":
            print(f"  skipped {name}: {reason}")
        elif state == "failed":
            print(f"  FAILED {name}")
    return True


def run(build_dir, ctest_args):
    started = time.time()
    status = subprocess.run(["ctest", *ctest_args]).returncode
    complete = True
    print(f"Results in {build_dir}:")
    for test in ctest_log(build_dir):
        print(f"{test['name']}: {'passed' if test['passed'] else 'FAILED'} "
              f"in {test['seconds']:.1f} s")
        xml = [m.group(1) for m in map(GTEST_OUTPUT.match, test["command"]) if m]
        if xml:
            complete &= report_gtest(os.path.join(test["directory"], xml[0]), started,
                                     test["output"])
        for line in test["output"]:
            if E2E_LINES.match(line):
                print(f"  {line}")
    sys.stdout.flush()
    return status or (0 if complete else 1)


def gtest(path):
    cases = gtest_cases(path)
    for name, state, reason in cases:
        print(f"  {name}: {state}{': ' + reason if reason else ''}")
    if not cases or any(state != "passed" for _, state, _ in cases):
        print(f"error: not every test of {path} passed", file=sys.stderr)
        return 1
    return 0


LARGE_FILE = 64 << 20
def folder_contents(top):
    """Relative path -> bytes (or the size of a large file) of every file below `top`."""
    found = {}
    for folder, _, files in os.walk(top):
        for name in files:
            path = os.path.join(folder, name)
            rel = os.path.relpath(path, top).replace(os.sep, "/")
            size = os.path.getsize(path)
            if size > LARGE_FILE:
                found[rel] = f"<{size} bytes>"
            else:
                with open(path, "rb") as f:
                    found[rel] = f.read()
    return found


def log_lines(data, windows):
    """The lines of a log as the end-to-end suite reads them (time stamps
    taken off), with "/" for the Windows build's "\\"."""
    return [line.replace("\\", "/") for line in log_messages(data)] if windows \
        else log_messages(data)


MARK_PATH = re.compile(rb"^(.     \.)(\\[^\r\n]*)", re.M)


def merged_file(data, windows):
    """A merged file as the Linux build writes it: the paths of its mark,
    which the Windows build writes with "\\", with "/"."""
    if not windows:
        return data
    return MARK_PATH.sub(lambda m: m.group(1) + m.group(2).replace(b"\\", b"/"), data)


def compare(linux_dir, windows_dir, options):
    wanted = [options[i + 1] for i in range(0, len(options) - 1, 2)
              if options[i] == "--log-line"]
    linux, windows = folder_contents(linux_dir), folder_contents(windows_dir)
    logs = [log_lines(linux.pop("log.txt", b""), False),
            log_lines(windows.pop("log.txt", b""), True)]
    for line in logs[1]:
        print(f"  {line}")
    differ = False
    for rel in sorted(set(linux) | set(windows)):
        if rel.startswith("Zusammenfassung_") and rel in windows:
            windows[rel] = merged_file(windows[rel], True)
        if linux.get(rel) != windows.get(rel):
            print(f"error: {rel} differs between {linux_dir} and {windows_dir}", file=sys.stderr)
            differ = True
    if logs[0] != logs[1]:
        print("error: the logs differ:", file=sys.stderr)
        sys.stderr.writelines(f"{line}\n" for line in difflib.unified_diff(
            logs[0], logs[1], f"{linux_dir}/log.txt", f"{windows_dir}/log.txt", lineterm=""))
        differ = True
    for line in wanted:
        if line not in logs[1]:
            print(f"error: the log lacks the line {line!r}", file=sys.stderr)
            differ = True
    if not differ:
        merged = sorted(rel for rel in windows if rel.startswith("Zusammenfassung_"))
        print(f"the same files ({', '.join(merged)}) and log as the Linux program's")
    return 1 if differ else 0


def cache(build_dir, name):
    with open(os.path.join(build_dir, "CMakeCache.txt"), encoding="utf-8") as f:
        for line in f:
            key, _, value = line.rstrip("\n").partition("=")
            if key.partition(":")[0] == name:
                print(value)
                return 0
    print(f"error: {name} is not in the cache of {build_dir}", file=sys.stderr)
    return 1


def sha256(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


def package(path, tested, wanted):
    program = os.path.basename(tested)
    with zipfile.ZipFile(path) as archive, tempfile.TemporaryDirectory() as folder:
        names = archive.namelist()
        print(f"{path}: {', '.join(names)}")
        missing = [name for name in [program, *wanted] if name not in names]
        if missing:
            print(f"error: {', '.join(missing)} missing from {path}", file=sys.stderr)
            return 1
        shipped = archive.extract(program, folder)
        sums = sha256(shipped), sha256(tested)
    print(f"sha256 {sums[0]}  {program} in {path}")
    print(f"sha256 {sums[1]}  {tested} (tested)")
    if sums[0] != sums[1]:
        print(f"error: the program in {path} is not the tested one", file=sys.stderr)
        return 1
    print("the shipped program is the tested one, byte for byte")
    return 0


def main(argv):
    # Each command with the least number of arguments it takes.
    commands = {"run": (lambda a: run(a[0], a[1:]), 2), "gtest": (lambda a: gtest(a[0]), 1),
                "compare": (lambda a: compare(a[0], a[1], a[2:]), 2),
                "cache": (lambda a: cache(a[0], a[1]), 2),
                "package": (lambda a: package(a[0], a[1], a[2:]), 2)}
    if not argv or argv[0] not in commands or len(argv) - 1 < commands[argv[0]][1]:
        sys.exit(__doc__)
    return commands[argv[0]][0](argv[1:])


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
