#!/usr/bin/env python3
"""End-to-end tests of olvex_converter_datev_lodas.

Each case makes a fresh temporary folder, writes its input files there (bytes,
CR LF and cp1252 like real LODAS files where it matters), runs the real binary
in it (working folder = that folder, no arguments) and compares, byte for byte:
the exit status, standard output, standard error, log.txt and every file,
folder and link left in the folder. Time stamps at the start of log lines are
matched by pattern; standard output must equal log.txt byte for byte whenever
log.txt can be written.

    run_e2e.py --binary TOOL --os-error-text HELPER --version VERSION [--runner "PREFIX"]
               [--real-samples DIR] [--skip NAME=REASON] [--keep] [unittest args]

--runner is a command prefix (split like a shell would, or a CMake list, e.g.
"wine" or "env WINEDEBUG=-all wine") used for both programs. A binary whose name ends in
".exe" is taken as the Windows build: Windows error codes, "\\" in paths.
With Wine as the runner, one Wine server is kept up for the whole suite, so a
run takes a tenth of a second instead of seconds. Cases the platform cannot
express are skipped by name ("test_name" or "test_name[subcase title]") with
the reason printed (see platform_skips); --skip adds more. A Linux binary that
the kernel runs through an emulator (binfmt_misc, e.g. qemu-i386 for a 32-bit
build where the kernel starts no 32-bit program) is run the same way; the
memory cases then bound the program's own address space, not the emulator's.
--pause-shim is a library preloaded into the Linux tool (tests/e2e/pause_shim.cpp)
that stops it at a point a case names, so that the case can change the folder
in the moment between the tool's listing and its reading; without it those
cases are skipped. --holder is a Windows program that holds a file open for
writing, sharing reading alone, as another program would (tests/file_holder.cpp);
without it the cases of files held by other programs are skipped. Trailing
arguments go to unittest, e.g. "-k disk_full" to run one case.
"""

import argparse
import contextlib
import functools
import itertools
import os
import re
import shlex
import shutil
import signal
import stat
import struct
import subprocess
import sys
import tempfile
import time
import unittest

# ---- Configuration (filled by main) -----------------------------------------

# The guide that ships beside the program in the release ZIP.
GUIDE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "LIESMICH.txt")

RUNNER = []          # command prefix, e.g. ["wine"]
BINARY = ""
VERSION = ""         # the version the program announces, from the build
OS_ERROR_TEXT = ""
REAL_SAMPLES = ""
WINDOWS = False      # the binary is the Windows build
WINE = False         # ... and the runner is Wine
KEEP = False
EXPLORER = ""        # a program named explorer.exe that starts its command line (Windows)
MEMORY_LIMIT = None  # address space a run may use in the memory cases, None: the platform's
EMULATOR = ""        # the emulator the kernel runs the binary with (binfmt_misc), or ""
ADDRESS_SPACE = ""   # what bounds memory in those cases, for the record
EXTRA_SKIPS = {}     # case name -> reason, from --skip
PAUSE_SHIM = ""      # a library preloaded into the tool to stop it at a named point (Linux)
HOLDER = ""          # a program that holds a file open for writing, sharing reading alone (Windows)
SUITE_TMP = ""
CURRENT_CASE = None  # the case the expected logs are made for (its inputs give the records)
CHILD_ENV = dict(os.environ)
RUN_TIMEOUT = 120    # seconds; a first start under Wine takes several
IS_ROOT = hasattr(os, "geteuid") and os.geteuid() == 0
LINUX_HOST = sys.platform.startswith("linux")
NOBODY = 65534

# ---- Platform facts ------------------------------------------------------------

# The OS error code each provoked situation gives: (POSIX, Windows).
CODES = {
    "open_folder_for_writing": (21, 5),   # EISDIR; ERROR_ACCESS_DENIED
    "replace_folder": (21, 5),            # rename onto a folder
    "no_access": (13, 5),                 # EACCES; ERROR_ACCESS_DENIED
    "disk_full": (28, 112),               # ENOSPC; ERROR_DISK_FULL
    # A read-only mount exists only with Windows programs run under Wine on
    # Linux; Wine reports EROFS as STATUS_ACCESS_DENIED, so the program
    # sees ERROR_ACCESS_DENIED, as on a folder it may not write to.
    "read_only_fs": (30, 5),              # EROFS; ERROR_ACCESS_DENIED
    # A pipe nobody reads any more: EPIPE; Windows says ERROR_NO_DATA, Wine
    # ERROR_PIPE_NOT_CONNECTED.
    "closed_pipe": (32, 232),
    "io_error": (5, 1117),                # EIO; ERROR_IO_DEVICE
    # Another program holds the file open for writing: Windows alone refuses
    # the open for it.
    "sharing_violation": (None, 32),      # ERROR_SHARING_VIOLATION
    # A folder on a file's path that is no folder any more (a link now).
    "not_a_directory": (20, 267),         # ENOTDIR; ERROR_DIRECTORY
}
WINE_CODES = {"closed_pipe": 233}
KIND_NAMES = {13: "PermissionDenied", 5: "PermissionDenied", 32: "ResourceBusy"}
OS_MESSAGES = {}     # code -> "<system text> (os error N)", asked from the helper


def code(situation):
    if WINE and situation in WINE_CODES:
        return WINE_CODES[situation]
    return CODES[situation][1 if WINDOWS else 0]


def os_message(number):
    """The tool's message for an OS error, e.g. 'Permission denied (os error 13)'."""
    return OS_MESSAGES[number]


def os_text(number):
    """The system's own text for an OS error, without its number: 'Access denied.'."""
    text = os_message(number)
    suffix = f" (os error {number})"
    assert text.endswith(suffix), text
    return text[: -len(suffix)]


def io_diagnostic(number):
    """The diagnostic form of an OS error, as the Warn line of a skipped file shows it."""
    text = os_text(number).replace("\\", "\\\\").replace('"', '\\"')
    return f'Os {{ code: {number}, kind: {KIND_NAMES[number]}, message: "{text}" }}'


def log_path():
    return ".\\log.txt" if WINDOWS else "./log.txt"


def limit_memory(limit):
    """A preexec_fn that bounds the child's address space to `limit` bytes."""
    def apply():
        import resource
        resource.setrlimit(resource.RLIMIT_AS, (limit, limit))
    return apply


def qemu_emulated():
    return os.path.basename(EMULATOR).startswith("qemu-")


def binfmt_emulator(path, table="/proc/sys/fs/binfmt_misc"):
    """The interpreter of the enabled binfmt_misc entry whose magic matches
    the start of `path` (an emulator such as qemu-i386), or "". The kernel
    asks those entries before its own loaders, so a program one matches runs
    emulated even where the kernel could run it itself."""
    try:
        with open(os.path.join(table, "status")) as f:
            if f.read().strip() != "enabled":
                return ""
        names = sorted(os.listdir(table))
        with open(path, "rb") as f:
            head = f.read(256)
    except OSError:
        return ""
    for name in names:
        if name in ("register", "status"):
            continue
        try:
            with open(os.path.join(table, name)) as f:
                lines = f.read().split("\n")
        except OSError:
            continue
        fields = dict(line.replace(":", "", 1).split(" ", 1) for line in lines[1:] if " " in line)
        if lines[0] != "enabled" or "magic" not in fields:
            continue
        offset, magic = int(fields.get("offset", "0")), bytes.fromhex(fields["magic"])
        mask = bytes.fromhex(fields.get("mask", "ff" * len(magic)))
        data = head[offset:offset + len(magic)]
        if len(data) == len(magic) and all((d ^ m) & k == 0 for d, m, k in zip(data, magic, mask)):
            return fields.get("interpreter", "")
    return ""


def pe_machine(path):
    """The machine field of a Windows program: 0x14C for 32-bit x86, 0x8664 for x64."""
    with open(path, "rb") as f:
        image = f.read(4096)
    pe = int.from_bytes(image[0x3C:0x40], "little")
    return int.from_bytes(image[pe + 4:pe + 6], "little")


def run_program(command, memory_limit=None, **options):
    """Runs `command` behind the runner prefix, without input; returns the
    CompletedProcess with standard output and error as bytes. memory_limit
    bounds the address space of the run (the runner included); under qemu
    the program's own (its guest address space), as qemu needs far more.

    Under Wine both go to temporary files, not pipes: a Wine program that
    finds no Wine server running starts one, and the server and its
    services inherit the program's handles, so a pipe would stay open for
    seconds after the program ended and reading it to its end would wait."""
    common = dict(stdin=subprocess.DEVNULL, env=CHILD_ENV, timeout=RUN_TIMEOUT, **options)
    if memory_limit is not None and qemu_emulated():
        common["env"] = dict(CHILD_ENV, QEMU_RESERVED_VA=hex(memory_limit))
    elif memory_limit is not None:
        common["preexec_fn"] = limit_memory(memory_limit)
    if not WINE:
        return subprocess.run(RUNNER + command, capture_output=True, **common)
    with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
        process = subprocess.run(RUNNER + command, stdout=out, stderr=err, **common)
        out.seek(0)
        err.seek(0)
        process.stdout, process.stderr = out.read(), err.read()
    return process


def wine_failed_to_run(status, out, err):
    """Whether Wine, not the program, failed a run: Wine's client lost its
    connection to its server ("wine client error:"), or the run ended in
    failure without a byte on either stream, which the program never does
    (its first log line comes before anything that can fail). Seen now and
    then in a prefix made moments before; never on Windows."""
    if not WINE:
        return False
    return b"wine client error:" in err or (status != 0 and not out and not err)


def note_wine_failure(what):
    print(f"note: Wine failed to run the program ({what}); the case folder is put back "
          "and the run made again", file=sys.stderr)


def start_wine_keeper():
    """Keeps one Wine server with its services up for the whole suite.

    Without it every run starts Wine's server and services anew (about a
    second) and the server lingers after it. The keeper is Wine's command
    interpreter waiting for input; it ends when its input is closed, and
    Wine then shuts the server and services down as it always does."""
    return subprocess.Popen(RUNNER + ["cmd.exe"], stdin=subprocess.PIPE,
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, env=CHILD_ENV)


def stop_wine_keeper(keeper):
    if keeper.poll() is not None:
        print(f"note: Wine's cmd.exe ended during the suite (exit status {keeper.returncode})",
              file=sys.stderr)
        return
    keeper.stdin.close()
    try:
        keeper.wait(timeout=RUN_TIMEOUT)
    except subprocess.TimeoutExpired:
        keeper.kill()
        keeper.wait()


def ask_os_messages():
    numbers = sorted({code(situation) for situation in CODES} - {None})
    done = run_program([OS_ERROR_TEXT] + [str(n) for n in numbers])
    if done.returncode != 0:
        sys.exit(f"{OS_ERROR_TEXT} failed with exit status {done.returncode}: "
                 f"{done.stderr.decode('utf-8', 'replace')}")
    texts = done.stdout.decode("utf-8").replace("\r\n", "\n").split("\n")
    if len(texts) != len(numbers) + 1 or texts[-1]:
        sys.exit(f"{OS_ERROR_TEXT} gave {texts!r} for the codes {numbers}")
    for number, text in zip(numbers, texts):
        OS_MESSAGES[number] = text


def platform_skips():
    """Cases this platform cannot express, by name, with the reason."""
    skips = {}
    if WINE:
        # Wine marks a Unix symbolic link to a folder as a reparse point
        # and hides a dangling one, so those cases run.
        skips["test_walk_does_not_follow_links[link to a file]"] = (
            "Wine lists a Unix symbolic link to a file as the file itself, "
            "with nothing that tells it is a link")
        skips["test_log_file_that_is_no_regular_file[link to a file outside]"] = (
            "Wine opens a Unix symbolic link to a file as the file itself, "
            "with nothing that tells it is a link")
        skips["test_log_file_that_is_no_regular_file[dangling link]"] = (
            "Wine follows a dangling Unix symbolic link and creates its target, "
            "whatever the program asks for")
        skips["test_closed_standard_streams[standard input and output closed]"] = (
            "Wine itself cannot start without both: its connection to the Wine server takes "
            "their numbers (\"Protocol error: ... partial recvmsg\") before the program runs")
        if IS_ROOT:
            skips["test_unreadable_entries"] = (
                "root reads everything, and Wine will not run as another user on root's prefix")
            skips["test_unreadable_working_folder"] = skips["test_unreadable_entries"]
    if not LINUX_HOST:
        skips["test_disk_full_keeps_existing_output"] = "needs a Linux host to mount a tmpfs"
    elif not IS_ROOT:
        skips["test_disk_full_keeps_existing_output"] = "needs root to mount a small tmpfs"
    if WINDOWS:
        skips["test_replaced_file_keeps_its_permissions"] = (
            "Unix permission bits belong to the POSIX build; the Windows build keeps access "
            "rights through ReplaceFileW, which under Wine it does not use (unit test "
            "NewFileKeepsTheOldFilesAttributesAndAccessRights)")
    if WINDOWS:
        skips["test_names_with_control_characters"] = (
            "Windows allows no control characters in file names")
        skips["test_names_in_cp1252"] = "names on Windows are UTF-16, never in a code page"
    if not WINDOWS:
        skips["test_file_held_open_for_writing_is_not_merged"] = (
            "POSIX lets a file be read while another program writes it; what shows is a file "
            "that changes while it is read (test_folder_changing_under_the_run)")
        skips["test_one_run_at_a_time[log.txt held open by another program]"] = (
            "on POSIX only another run's lock keeps a run out, never an open of log.txt")
    elif not HOLDER:
        skips["test_file_held_open_for_writing_is_not_merged"] = (
            "no program given to hold a file open (--holder)")
        skips["test_one_run_at_a_time[log.txt held open by another program]"] = (
            "no program given to hold a file open (--holder)")
    if not WINDOWS:
        skips["test_started_from_explorer"] = "no console windows to keep open on this platform"
    elif not EXPLORER:
        skips["test_started_from_explorer"] = "no explorer.exe stand-in given (--explorer)"
    elif not WINE or not LINUX_HOST:
        skips["test_started_from_explorer"] = "needs Wine on a Linux host for a pseudo-terminal"
    if WINDOWS:
        skips["test_memory_runs_out_while_merging"] = (
            "its sizes are those of the Linux programs; the unit test "
            "AMergedFileThatMemoryDoesNotSufficeForIsThatGroupsFailureAlone shows it everywhere")
    elif MEMORY_LIMIT is None:
        skips["test_memory_runs_out_while_merging"] = "no way to bound the program's memory here"
    if EMULATOR and MEMORY_LIMIT is None:
        skips["test_memory_runs_out"] = (
            f"no way to bound the memory of a program {EMULATOR} runs, but not the emulator's")
    elif MEMORY_LIMIT is None and not (WINDOWS and ADDRESS_SPACE):
        skips["test_memory_runs_out"] = "no way to bound the program's memory here"
    if not REAL_SAMPLES or not os.path.isdir(REAL_SAMPLES):
        skips["test_real_samples"] = f"no real samples at {REAL_SAMPLES!r}"
    skips.update(EXTRA_SKIPS)
    return skips


# ---- Building input files --------------------------------------------------------------

def lines(items, eol):
    """Each item (text in cp1252, or bytes) followed by `eol`."""
    return b"".join((item if isinstance(item, bytes) else item.encode("cp1252")) + eol
                    for item in items)


def crlf(*items):
    return lines(items, b"\r\n")


def lf(*items):
    return lines(items, b"\n")


K1 = ("1234567", "00042")
K2 = ("0123", "045")
K3 = ("123", "046")

DESC10 = ("10;u_lod_bwd_buchung_standard;abrechnung_zeitraum#bwd;pnr#bwd;la_eigene#bwd;"
          "bs_nr#bwd;bs_wert_butab#bwd;")


def rec(pnr, amount="1500,00", satz="10", month="11"):
    """One booking of description 10 (or one laid out like it); its
    Abrechnungszeitraum is the first of `month` in 2023."""
    return f"{satz};2023-{month}-01;{pnr};100;2;{amount};"


SETTINGS = ("Datumsformat=JJJJ-MM-TT", "Stringbegrenzer='")


def lodas_file(key, *sections, settings=SETTINGS, eol=b"\r\n"):
    """A LODAS import file as payroll programs write it, CR LF (or `eol`)
    and cp1252: [Allgemein] with the numbers and `settings`, then each
    (name, lines) section of `sections`."""
    return lines(["[Allgemein]", "Ziel=LODAS", "Version_SST=1.0", f"BeraterNr={key[0]}",
                  f"MandantenNr={key[1]}", *settings, "Kommentar=Lohnbüro Müller & Söhne",
                  *[line for name, content in sections for line in [f"[{name}]", *content]]],
                 eol)


def lodas(key, records=(), descriptions=(DESC10,), settings=SETTINGS, eol=b"\r\n"):
    """A LODAS file with descriptions and bookings, written canonically (no
    blank lines, descriptions in order)."""
    return lodas_file(key, ("Satzbeschreibung", descriptions), ("Bewegungsdaten", records),
                      settings=settings, eol=eol)


D21 = "21;u_lod_psd_mitarbeiter;pnr#psd;duevo_familienname#psd;duevo_vorname#psd;"


def person(pnr, surname, first_name="Anna"):
    """One master-data record of description 21."""
    return f"21;{pnr};{surname};{first_name};"


def zus(key, extension="txt"):
    return f"Zusammenfassung_{key[0]}_{key[1]}.{extension}"


# ---- How the payroll system reads a file ------------------------------------------------

HEADER = re.compile(rb"^[ \t]*\[([^\]\r\n]+)\][ \t]*(?:\r?\n|\Z)", re.M)
BOM = b"\xef\xbb\xbf"
ALLGEMEIN, SATZBESCHREIBUNG, BEWEGUNGSDATEN = b"allgemein", b"satzbeschreibung", b"bewegungsdaten"


def headed_sections(data):
    """The sections of a LODAS file's bytes as their header lines divide
    them: (name as written between the brackets, name trimmed and in small
    letters, content up to the next header line)."""
    data = data[len(BOM):] if data.startswith(BOM) else data
    headers = list(HEADER.finditer(data))
    return [(m.group(1), m.group(1).strip(b" \t").lower(),
             data[m.end():headers[i + 1].start() if i + 1 < len(headers) else len(data)])
            for i, m in enumerate(headers)]


def sections_of(data):
    """The (name trimmed and in small letters, content) sections of a file."""
    return [(key, content) for _, key, content in headed_sections(data)]


def text_lines(content):
    """The lines of a section's content, without their line breaks."""
    pieces = content.split(b"\n")
    if pieces and pieces[-1] == b"":
        pieces.pop()
    return [line[:-1] if line.endswith(b"\r") else line for line in pieces]


@functools.lru_cache(maxsize=64)
def settings_of(data):
    """The settings statements of a file: key in small letters -> value,
    the first statement of each key (comment lines are none)."""
    found = {}
    for key, content in sections_of(data):
        if key != ALLGEMEIN:
            continue
        for line in text_lines(content):
            if line.startswith(b"*"):
                continue
            name, equals, value = line.partition(b"=")
            if equals:
                found.setdefault(name.strip(b" \t").lower(), value.strip(b" \t") or value)
    return found


def comment_character(data):
    """The comment character a file's settings state, b"*" unless one byte."""
    value = settings_of(data).get(b"kommentarzeichen", b"*")
    return value if len(value) == 1 else b"*"


def is_blank(line):
    """A line of blanks and tabs alone (or empty) carries nothing."""
    return not line.strip(b" \t")


def records_of(data):
    """The data records of a file: the lines, neither blank nor comments, of
    every section but [Allgemein] and [Satzbeschreibung]."""
    comment = comment_character(data)
    return sum(1 for key, content in sections_of(data)
               if key not in (ALLGEMEIN, SATZBESCHREIBUNG)
               for line in text_lines(content)
               if not is_blank(line) and not line.startswith(comment))


def bookings_of(data):
    """The bookings of a file: the records of its [Bewegungsdaten] sections."""
    comment = comment_character(data)
    return sum(1 for key, content in sections_of(data) if key == BEWEGUNGSDATEN
               for line in text_lines(content)
               if not is_blank(line) and not line.startswith(comment))


def fields_of(line, data):
    """A line split into field values at the file's Feldtrennzeichen: a
    field that starts with the Stringbegrenzer is a text up to the next
    one, and runs on to the separator; its value lacks the two delimiters."""
    settings = settings_of(data)
    separator = settings.get(b"feldtrennzeichen", b";")
    quote = settings.get(b"stringbegrenzer", b"")
    quote = quote if len(quote) == 1 else None
    values, at = [], 0
    while True:
        value = b""
        if quote and line[at:at + 1] == quote:
            end = line.index(quote, at + 1)  # fixtures of accepted files close their texts
            value, at = line[at + 1:end], end + 1
        end = line.find(separator, at)
        if end < 0:
            values.append(value + line[at:])
            return values
        values.append(value + line[at:end])
        at = end + len(separator)


WHITE = b" \t\r\n\v\f"


def number_of(line, data):
    """The record number of a line as an identity (digits without leading
    zeros), None when it is no number: the first field's value, blanks and
    UTF-8 no-break spaces around it aside, ASCII digits with at most one "+"."""
    value = fields_of(line, data)[0]
    while True:
        trimmed = value.strip(WHITE)
        for space in (b"\xc2\xa0",):
            trimmed = trimmed[len(space):] if trimmed.startswith(space) else trimmed
            trimmed = trimmed[:-len(space)] if trimmed.endswith(space) else trimmed
        if trimmed == value:
            break
        value = trimmed
    digits = value[1:] if value.startswith(b"+") else value
    if not digits or not all(0x30 <= b <= 0x39 for b in digits):
        return None
    return digits.lstrip(b"0") or b"0"


def by_value(number):
    """The sort key of a record number identity: its value."""
    return (len(number), number)


def descriptions_of(data):
    """The descriptions of a file in its order: (number, comment lines
    above it, the line). Blank lines are none; comments after the last
    description of a section belong to none."""
    comment = comment_character(data)
    found = []
    for key, content in sections_of(data):
        if key != SATZBESCHREIBUNG:
            continue
        comments = []
        for line in text_lines(content):
            if is_blank(line):
                continue
            if line.startswith(comment):
                comments.append(line)
                continue
            number = number_of(line, data)
            assert number is not None, f"a description without a number in a fixture: {line!r}"
            found.append((number, comments, line))
            comments = []
    return found


def periods_of(data):
    """The Abrechnungszeitraum of each booking of a file, in its order: the
    value of the field that its own description of its number names
    abrechnung_zeitraum (description field k names booking field k-1)."""
    field_of = {}
    for number, _, line in descriptions_of(data):
        names = [name.strip(b" \t").lower() for name in fields_of(line, data)]
        for k, name in enumerate(names[2:], 2):
            if name in (b"abrechnung_zeitraum", b"abrechnung_zeitraum#bwd"):
                field_of.setdefault(number, k - 1)
                break
    comment = comment_character(data)
    periods = []
    for key, content in sections_of(data):
        if key != BEWEGUNGSDATEN:
            continue
        for line in text_lines(content):
            if is_blank(line) or line.startswith(comment):
                continue
            values = fields_of(line, data)
            k = field_of.get(number_of(line, data))
            if k is not None and k < len(values) and values[k]:
                periods.append(values[k])
    return periods


def line_break_of(data):
    """b"\\r\\n" or b"\\n", the kind of a file's line breaks; None without any."""
    at = data.find(b"\n")
    return None if at < 0 else b"\r\n" if data[at - 1:at] == b"\r" else b"\n"


def encoding_of(data):
    """"ASCII", "UTF-8" or "cp1252" (single-byte), judged on all the bytes."""
    if all(b < 0x80 for b in data):
        return "ASCII"
    try:
        data.decode("utf-8")
        return "UTF-8"
    except UnicodeDecodeError:
        return "cp1252"


def merge(*files):
    """The merged file of `files` (bytes, in the group's order), without its
    mark: the first file's byte-order mark and its [Allgemein] sections,
    one [Satzbeschreibung] with the descriptions of all files (the first of
    each number, after its comments, ordered by number), then file after
    file every other section in the file's own order, each under its header
    as the file writes it. Lines the tool writes itself end in the group's
    line break; a piece that ends mid-line gets one before what follows."""
    eol = next((line_break_of(data) for data in files if line_break_of(data)), b"\r\n")
    first = files[0]
    pieces = [b"[" + name + b"]" + eol + content
              for name, key, content in headed_sections(first) if key == ALLGEMEIN]
    kept = {}
    for data in files:
        for number, comments, line in descriptions_of(data):
            kept.setdefault(number, comments + [line])
    description_sections = [name for name, key, _ in headed_sections(first)
                            if key == SATZBESCHREIBUNG]
    if description_sections or kept:
        name = description_sections[0] if description_sections else b"Satzbeschreibung"
        pieces.append(b"[" + name + b"]" + eol + b"".join(
            line + eol for number in sorted(kept, key=by_value) for line in kept[number]))
    pieces += [b"[" + name + b"]" + eol + content
               for data in files for name, key, content in headed_sections(data)
               if key not in (ALLGEMEIN, SATZBESCHREIBUNG)]
    return (BOM if first.startswith(BOM) else b"") + b"".join(
        piece + (eol if i + 1 < len(pieces) and not piece.endswith(b"\n") else b"")
        for i, piece in enumerate(pieces))


# ---- XXH64, the digest of each input in a merged file's mark ----------------------------------

XXH_PRIMES = (0x9E3779B185EBCA87, 0xC2B2AE3D27D4EB4F, 0x165667B19E3779F9, 0x85EBCA77C2B2AE63,
              0x27D4EB2F165667C5)
MASK64 = (1 << 64) - 1


def xxh64(data, seed=0):
    """XXH64 of `data`, as its published description gives it."""
    p1, p2, p3, p4, p5 = XXH_PRIMES

    def rotate(x, r):
        return ((x << r) | (x >> (64 - r))) & MASK64

    def round_(acc, lane):
        return rotate((acc + lane * p2) & MASK64, 31) * p1 & MASK64

    size, at = len(data), 0
    if size >= 32:
        v = [(seed + p1 + p2) & MASK64, (seed + p2) & MASK64, seed, (seed - p1) & MASK64]
        stripes = size // 32
        lanes = struct.unpack_from(f"<{stripes * 4}Q", data)
        for i in range(0, stripes * 4, 4):
            v = [round_(v[0], lanes[i]), round_(v[1], lanes[i + 1]),
                 round_(v[2], lanes[i + 2]), round_(v[3], lanes[i + 3])]
        at = stripes * 32
        h = (rotate(v[0], 1) + rotate(v[1], 7) + rotate(v[2], 12) + rotate(v[3], 18)) & MASK64
        for lane in v:
            h = ((h ^ round_(0, lane)) * p1 + p4) & MASK64
    else:
        h = (seed + p5) & MASK64
    h = (h + size) & MASK64
    while at + 8 <= size:
        h = (rotate(h ^ round_(0, struct.unpack_from("<Q", data, at)[0]), 27) * p1 + p4) & MASK64
        at += 8
    if at + 4 <= size:
        h = (rotate(h ^ (struct.unpack_from("<I", data, at)[0] * p1 & MASK64), 23) * p2
             + p3) & MASK64
        at += 4
    while at < size:
        h = rotate(h ^ (data[at] * p5 & MASK64), 11) * p1 & MASK64
        at += 1
    h ^= h >> 33
    h = h * p2 & MASK64
    h ^= h >> 29
    h = h * p3 & MASK64
    return h ^ (h >> 32)


def digest(data):
    return f"{xxh64(data):016x}"


# ---- Expected logs ------------------------------------------------------------------------------

NO_BERATER = "    Error while reading file, skipping it: Beraternummer not found"
NO_MANDANT = "    Error while reading file, skipping it: Mandantennummer not found"
NOT_LODAS = '    Section Allgemein not found: SectionNotFound("Allgemein")'


def io_warn(number):
    return "    Error while reading file, skipping it: " + io_diagnostic(number)


class FolderWarn:
    """A folder that cannot be read: its Warn line and its reason in the summary."""

    def __init__(self, path, number):
        self.line = f"    Error while reading folder {path}, skipping it: {os_message(number)}"
        self.reason = f"folder could not be read ({os_message(number)})"


class EntryWarn:
    """An entry whose type cannot be learnt: its Warn line and its reason in the summary."""

    def __init__(self, path, number):
        self.line = f"    Error while reading entry {path}, skipping it: {os_message(number)}"
        self.reason = f"entry could not be read ({os_message(number)})"


def entry_warn(rel, number):
    """The read of the entry `rel` ("/"-separated, below the working folder)
    whose type cannot be learnt, for run_log."""
    return (rel, EntryWarn(dot_path(rel), number))


CHANGED = ('    Error while reading file, skipping it: Custom { kind: InvalidData, error: '
           '"the file changed while it was read" }')


def folder_warn(rel, number):
    """The read of the folder `rel` ("/"-separated, below the working folder;
    "" for the working folder itself) that cannot be read, for run_log."""
    path = "." + "".join(("\\" if WINDOWS else "/") + name for name in rel.split("/") if name)
    return (rel, FolderWarn(path, number))


def refused(text):
    return f'    Error while reading file, skipping it: Line is invalid "{text}"'


def first_file(rel):
    """How a reason names the group's first file `rel`."""
    return f"{dot_path(rel)}, the first file of the same group"


def earlier_file(rel):
    """How a reason names a later file of the group, `rel`."""
    return f"{dot_path(rel)}, an earlier file of the same group"


def conflict_warn(satznummer, reference):
    return refused(f"Satzbeschreibung {satznummer} differs from {reference}")


def setting_warn(key, here, there, reference):
    """A setting stated otherwise than in the group's first file; None: not stated."""
    def value(text):
        return "not stated" if text is None else text
    return refused(f"{key} is {value(here)} here, {value(there)} in {reference}")


def period_warn(here, there, reference):
    return refused(f"Abrechnungszeitraum {here} differs from {there} in {reference}")


def imported_warn(sic):
    return refused(f"imported already with {dot_path(sic)}")


def start_message():
    return f"Starting Olvex DATEV Lodas converter (version {VERSION})"


class LostAtWriting:
    """A file judged and filed with its records, that the writing could not
    read again as it was judged: its group's merged file is not written, and
    the file stands under "Could not be read" with `reason`."""

    def __init__(self, records, reason):
        self.records = records
        self.reason = reason


class NotRead:
    """A walk entry that gets no line of its own, only its line in the summary."""

    def __init__(self, reason):
        self.reason = reason


class Elsewhere:
    """A file not merged whose bookings stand elsewhere too: its outcome in
    the log (a Warn line, or NotRead), and what the summary adds to its
    reason under the heading of such files."""

    def __init__(self, outcome, where):
        self.outcome = outcome
        self.where = where
        self.reason = not_merged_reason(outcome) + where


# The reason of a file refused for bookings that stand in an earlier file or
# were imported: listed with the files whose bookings stand elsewhere.
HELD = re.compile(r"(its booking|its [0-9]+ bookings|[0-9]+ of its [0-9]+ bookings) "
                  r"(is in|are in|was imported|were imported) .*")


def held_refusal(outcome):
    """Whether `outcome` is the Warn line of such a refusal."""
    prefix = refused("")[:-1]
    return (isinstance(outcome, str) and outcome.startswith(prefix)
            and HELD.fullmatch(outcome[len(prefix):-1]) is not None)


def logged(outcome):
    """The outcome as the log shows it."""
    return outcome.outcome if isinstance(outcome, Elsewhere) else outcome


STALE = NotRead("a merged file this run did not write, so it is not up to date")
NAMED_ZUS = NotRead("its name contains Zusammenfassung, so it is never read")
NAMED_LOG = NotRead("a log file by its name, never read")
LINK = NotRead("a link, which is never followed")


def dot_path(rel):
    """How the log shows the path of `rel` (\"/\"-separated, below the working folder)."""
    sep = "\\" if WINDOWS else "/"
    return "." + sep + rel.replace("/", sep)


WARN_REASONS = [  # a Warn line of a skipped file -> its reason in the summary
    (re.compile(r'    Error while reading file, skipping it: Line is invalid "(.*)"'),
     lambda m: m.group(1)),
    (re.compile(r"    Error while reading file, skipping it: Os \{ code: ([0-9]+), .*"),
     lambda m: os_message(int(m.group(1)))),
    (re.compile(r'    Error while reading file, skipping it: Custom \{ kind: \w+, error: "(.*)" \}'),
     lambda m: m.group(1)),
    (re.compile(r"    Error while reading file, skipping it: (.*)"), lambda m: m.group(1)),
]


def not_merged_reason(outcome):
    if isinstance(outcome, (NotRead, FolderWarn, EntryWarn, Elsewhere)):
        return outcome.reason
    for pattern, reason in WARN_REASONS:
        match = pattern.fullmatch(outcome)
        if match:
            return reason(match)
    raise AssertionError(f"no reason known for {outcome!r}")


def could_not_be_read(outcome):
    """Whether a file's read failed with an I/O error or because it changed."""
    return isinstance(outcome, str) and (
        outcome == CHANGED
        or outcome.startswith("    Error while reading file, skipping it: Os {"))


def numbers_read(outcome):
    """Whether a read got as far as the file's advisor and client numbers
    (as spelled): accepted, or refused for what follows them."""
    if isinstance(outcome, int):
        return True
    outcome = logged(outcome)
    prefix = refused("")[:-1]
    if not isinstance(outcome, str) or not outcome.startswith(prefix):
        return False
    reason = outcome[len(prefix):-1]
    return not (reason.startswith(("a UTF-16 file", "a merged file written by this tool",
                                   "imported already with"))
                or reason.endswith(", an earlier file of the same client"))


def differs_from(outcome, first):
    """Whether a refusal compares the file with the group's first file `first`."""
    outcome = logged(outcome)
    prefix = refused("")[:-1]
    if not isinstance(outcome, str) or not outcome.startswith(prefix) or held_refusal(outcome):
        return False
    reason = outcome[len(prefix):-1]
    return (reason.endswith(" " + first_file(first))
            and not reason.startswith(("same content as", "same records as")))


def records_text(count):
    return f"{count} record{'' if count == 1 else 's'}"


def files_text(count):
    return f"{count} file{'' if count == 1 else 's'}"


def cp1252(name):
    """A name's bytes (not UTF-8) as Windows reads them; every byte one character."""
    return "".join(bytes([b]).decode("cp1252") if b not in (0x81, 0x8D, 0x8F, 0x90, 0x9D)
                   else chr(b) for b in name)


def shown(text):
    """`text` (a path, "/"-separated) as the log shows it: each name that is
    not UTF-8 read as cp1252, control characters escaped."""
    if not WINDOWS:
        names = []
        for name in os.fsencode(text).split(b"/"):
            try:
                names.append(name.decode("utf-8"))
            except UnicodeDecodeError:
                names.append(cp1252(name))
        text = "/".join(names)
    named = {"\n": "\\n", "\r": "\\r", "\t": "\\t", "\0": "\\0"}
    return "".join(named.get(c, f"\\u{{{ord(c):x}}}" if ord(c) < 0x20 or 0x7F <= ord(c) <= 0x9F
                             else c) for c in text)


def input_bytes(path):
    """The bytes of the input `path` of the current case, as the log shows its path."""
    for rel, data in CURRENT_CASE.inputs.items():
        if dot_path(shown(rel)) == path:
            return data
    raise KeyError(f"no input {path!r} in the case")


def mark_digests(merged):
    """The digests the mark of a merged file lists."""
    return {match.group(1).decode() for match in re.finditer(
        rb"\([0-9]+ records?, digest ([0-9a-f]{16})\)\r?$", merged, re.M)}


def mark_paths(merged):
    """The paths the mark of a merged file lists, as text (the mark writes
    them in cp1252 unless its group is UTF-8)."""
    found = set()
    for match in re.finditer(rb"^.     (.*) \([0-9]+ records?, digest [0-9a-f]{16}\)\r?$", merged,
                             re.M):
        raw = match.group(1)
        try:
            found.add(raw.decode("utf-8"))
        except UnicodeDecodeError:
            found.add(raw.decode("cp1252"))
    return found


UNREADABLE_HEADING = ("Could not be read; make them readable (close the program that holds them) "
                      "and start again:")


def run_log(reads=(), groups=(), writes=(), sic=(), replaced=None):
    """The log messages of a run, without time stamps.

    reads: (path, outcome) or (path, outcome, key), in walk order: the path
    below the working folder ("/"-separated), the records found, the Warn
    line, or NotRead; the key may be left out when there is one group; and
    the folders that cannot be read (see folder_warn) where the walk meets
    them;
    groups: (key, entries), in the order the keys were first met;
    writes: the lines of the writing part (see wrote);
    sic: the .sic files beneath the folder, in walk order (never logged;
    the inputs they block are the reads refused with imported_warn);
    replaced: merged file name -> the bytes of the merged file this run
    replaces. The summary at the end follows from these."""
    log = [start_message(), "#### Reading files:"]
    read_count = 0
    for path, outcome, *_ in reads:
        outcome = logged(outcome)
        if isinstance(outcome, LostAtWriting):
            read_count += 1
            log += [f"Reading file {path.split('/')[-1]}", f"    Found {outcome.records} entries"]
            continue
        if isinstance(outcome, NotRead):
            continue
        if isinstance(outcome, (FolderWarn, EntryWarn)):
            log.append(outcome.line)
            continue
        read_count += 1
        log.append(f"Reading file {path.split('/')[-1]}")
        if isinstance(outcome, int):
            # One count: what the log says it found is the summary's count.
            assert outcome == records_of(input_bytes(dot_path(shown(path)))), (path, outcome)
        log.append(f"    Found {outcome} entries" if isinstance(outcome, int) else outcome)
    log += [f"Reading files finished; read a total of {read_count} files",
            "#### Statistics:",
            f"Found a total of {sum(n for _, n in groups)} entries",
            f"Found a total of {len(groups)} groups"]
    log += [f"    Group Beraternummer: {b}; Mandantennummer: {m}: found a total of {n} entries"
            for (b, m), n in groups]
    log.append("#### Writing files:")
    if not groups:
        assert not writes
        log.append("    No files written, no entries found")
    log += list(writes)

    def owner(rest):
        if rest:
            return rest[0]
        assert len(groups) == 1, "give the key of each file of a run of several groups"
        return groups[0][0]

    # The summary: each merged file, in the order written, with its files.
    summary = []
    names = [line[len("Writing to file "):] for line in writes
             if line.startswith("Writing to file ")]
    assert len(names) == len(groups), (names, groups)
    for name, (key, _) in zip(names, groups):
        files = [path for path, outcome, *rest in reads
                 if isinstance(outcome, int) and not isinstance(outcome, bool)
                 and owner(rest) == key]
        data = [input_bytes(dot_path(shown(path))) for path in files]
        counts = [records_of(d) for d in data]
        failure = [line for line in writes if line.startswith(f"    Error while writing {name}: ")]
        if failure:
            message = failure[0][len(f"    Error while writing {name}: "):]
            summary.append(f"{name} was not written ({message}); its files are not merged:")
        else:
            periods = []
            for period in (p.decode("cp1252") for d in data for p in periods_of(d)):
                periods += [] if period in periods else [period]
            period_text = f", Abrechnungszeitraum {', '.join(periods)}" if periods else ""
            summary.append(f"{name} merges {files_text(len(files))} "
                           f"({records_text(sum(counts))}{period_text}):")
        earlier = mark_digests((replaced or {}).get(name, b""))
        earlier_paths = mark_paths((replaced or {}).get(name, b""))

        def replaced_note(path, d):
            if digest(d) in earlier:
                return ", also in the merged file this run replaced"
            if dot_path(shown(path)) in earlier_paths:
                return ", changed since the merged file this run replaced"
            return ""
        summary += [f"    {dot_path(shown(path))} ({records_text(n)})" + replaced_note(path, d)
                    for path, n, d in zip(files, counts, data)]
        # Most of the group's files refused for differing from its first file.
        group_reads = [outcome for path, outcome, *rest in reads
                       if numbers_read(outcome) and (rest or len(groups) == 1)
                       and owner(rest) == key]
        differing = sum(1 for outcome in group_reads if differs_from(outcome, files[0]))
        if 2 * differing > len(group_reads):
            summary.append(f"{differing} of {len(group_reads)} files of this group were refused "
                           f"because they differ from {dot_path(shown(files[0]))}: "
                           "check that file first")
    blocked = [(path, outcome) for path, outcome, *_ in reads
               if isinstance(outcome, str) and outcome.startswith(refused("imported already")[:-1])]

    def blocks_of(sic_path):
        """The inputs a .sic file kept out, in walk order: by its mark, or
        for holding bookings of it."""
        shown_sic = dot_path(shown(sic_path))
        found = []
        for p, outcome, *_ in reads:
            if outcome == imported_warn(sic_path):
                found.append(dot_path(shown(p)))
            elif held_refusal(outcome):
                _, _, imported = outcome[:-1].partition(" imported already with ")
                if shown_sic in imported.split(", "):
                    found.append(dot_path(shown(p)))
        return found

    if sic:
        summary.append("Imported already (the payroll system renamed them to .sic); "
                       "never merged again:")
        for path in sic:
            blocks = blocks_of(path)
            data = input_bytes(dot_path(shown(path)))
            settings = settings_of(data)
            if not any(key == ALLGEMEIN for key, _ in sections_of(data)):
                checked = "Section Allgemein not found"
            elif not settings.get(b"beraternr", b"").isdigit():
                checked = "Beraternummer not found"
            elif not settings.get(b"mandantennr", b"").isdigit():
                checked = "Mandantennummer not found"
            else:
                count = bookings_of(data)
                checked = f"its {count} booking{'' if count == 1 else 's'} checked"
            summary.append(f"    {dot_path(shown(path))}: imported, "
                           + (f"blocks {', '.join(blocks)}" if blocks else checked))
        summary += [f"    {dot_path(shown(path))}: {not_merged_reason(outcome)}"
                    for path, outcome in blocked]
    sections = {"elsewhere": [], "not merged": [], "not LODAS": [], "unreadable": []}
    for path, outcome, *_ in reads:
        if isinstance(outcome, (int, LostAtWriting)) or (path, outcome) in blocked:
            continue
        where = dot_path(shown(path)) if path else "."
        if isinstance(outcome, Elsewhere) or held_refusal(outcome):
            sections["elsewhere"].append(f"    {where}: {not_merged_reason(outcome)}")
        elif outcome == NOT_LODAS:
            sections["not LODAS"].append(f"    {where}")
        elif could_not_be_read(outcome):
            sections["unreadable"].append(f"    {where}: {not_merged_reason(outcome)}")
        else:
            sections["not merged"].append(f"    {where}: {not_merged_reason(outcome)}")
    # The files the writing could not read again come last: found then.
    sections["unreadable"] += [f"    {dot_path(shown(path))}: {outcome.reason}"
                               for path, outcome, *_ in reads
                               if isinstance(outcome, LostAtWriting)]
    for title, heading in [
            ("elsewhere",
             "Not merged: their bookings are in a merged file or imported already; import one "
             "on its own only where its bookings are meant twice:"),
            ("not merged",
             "Not merged; import these on their own, or correct them and start again:"),
            ("not LODAS", "Not LODAS import files (no [Allgemein] section), left as they are:"),
            ("unreadable", UNREADABLE_HEADING)]:
        if sections[title]:
            summary += [heading] + sections[title]
    if summary:
        log += ["#### Summary:"] + summary
    return log


def unreadable_report(log):
    """Standard error of a run whose summary `log` lists files that could not
    be read, b"" when it lists none."""
    if UNREADABLE_HEADING not in log:
        return b""
    count = len(log) - log.index(UNREADABLE_HEADING) - 1
    return f"{files_text(count)} could not be read; see the summary in log.txt.\n".encode()


MARK = " Merged by the Olvex DATEV LODAS converter"
INPUT_LINE = re.compile(r"    (.*) \(([0-9]+ records?)\)(?:, (?:also in|changed since) the merged "
                        r"file this run replaced)?")


def merged_marks(log):
    """The mark lines of each merged file that the summary of `log` says was
    written: merged file name -> its lines as text, without the comment
    character, and the encoding of its group."""
    marks = {}
    current = None
    for line in log:
        found = re.fullmatch(r"(Zusammenfassung_\S+) merges ([0-9]+) files? \(.*\):", line)
        listed = INPUT_LINE.fullmatch(line)
        if found:
            current = found.group(1)
            marks[current] = ([f"{MARK} from {files_text(int(found.group(2)))}:"], [])
        elif current and listed:
            data = input_bytes(listed.group(1))
            marks[current][0].append(f"     {listed.group(1)} ({listed.group(2)}, "
                                     f"digest {digest(data)})")
            marks[current][1].append(encoding_of(data))
        else:
            current = None
    # Names in the mark are in the group's encoding: cp1252 unless it is UTF-8.
    return {name: [text.encode("utf-8" if "UTF-8" in encodings else "cp1252", "replace")
                   for text in texts]
            for name, (texts, encodings) in marks.items()}


def with_mark(content, mark):
    """`content`, a merged file, with `mark` after its first [Allgemein]
    section (before the next header), each line in the comment character of
    the file's settings and ending in the group's line break (as the header
    line before it); a line break first when that section ends mid-line."""
    comment = comment_character(content)
    eol = line_break_of(content) or b"\r\n"
    bom = BOM if content.startswith(BOM) else b""
    content = content[len(bom):]
    for i, match in enumerate(headers := list(HEADER.finditer(content))):
        if match.group(1).strip(b" \t").lower() != ALLGEMEIN:
            continue
        at = headers[i + 1].start() if i + 1 < len(headers) else len(content)
        before = content[:at]
        if not before.endswith(b"\n"):
            before += eol
        return bom + before + b"".join(comment + line + eol for line in mark) + content[at:]
    return bom + content


def marked(log, files):
    """`files` (name -> bytes) with the mark of each merged file that the
    summary of `log` says was written put into it."""
    marks = merged_marks(log)
    return {name: with_mark(data, marks[name]) if name in marks and isinstance(data, bytes)
            else data for name, data in files.items()}


def wrote(name, entries, existed=False, failed=None):
    """The writing lines of one merged file; entries None: its writing failed
    with the OS error `failed` (a number), or with the message `failed`."""
    out = [f"Writing to file {name}"]
    if existed:
        out.append("    File already exists, overwriting it")
    if entries is not None:
        out.append(f"    Wrote {entries} entries")
    else:
        message = failed if isinstance(failed, str) else os_message(failed)
        out.append(f"    Error while writing {name}: {message}")
    return out

def error_report(number):
    return error_report_text(os_message(number))


def error_report_text(message):
    return f"Error: IoError occurred\n\nCaused by:\n    {message}\n".encode()


def log_facility_line(number):
    """What the log facility says, once, of a log file it cannot open: the OS
    error `number`, or None for a log file refused for not being a regular
    file."""
    reason = "not a regular file" if number is None else os_message(number)
    return (f"Log facility: cannot open the log file {log_path()}: {reason}; "
            "the log goes to standard output alone\n").encode()


def another_run_report():
    """What a run says on standard error when another run works in its folder;
    on Windows, which cannot tell it from another program holding log.txt
    open, it names that too."""
    if WINDOWS:
        text = ("Another run of the tool is working in this folder, or another program holds "
                "log.txt open; start again when that run has finished or log.txt is closed.")
    else:
        text = "Another run of the tool is working in this folder; start again when it has finished."
    return f"Error: {text}\n".encode()


def stdout_diagnostic(number):
    """What the log facility says, once, when standard output fails with the OS error `number`."""
    return (f"Log facility: cannot write to standard output: {os_message(number)}; "
            f"the rest of the log goes to {log_path()} alone\n").encode()


TEMPORARY_NAME = re.compile(r"\.olvex-[0-9a-z]{1,7}-[0-9a-z]{1,7}-[0-9a-z]+\.tmp")


def computer_tag(name):
    """The tag of a computer in temporary names: FNV-1a (32 bits) of its
    name up to the first ".", ASCII letters in small letters."""
    tag = 2166136261
    for byte in name.split(".")[0].encode().lower():
        tag = ((tag ^ byte) * 16777619) & 0xFFFFFFFF
    return tag


def this_computer():
    import socket
    return computer_tag(socket.gethostname())


def base36(n):
    digits = ""
    while True:
        n, digit = divmod(n, 36)
        digits = "0123456789abcdefghijklmnopqrstuvwxyz"[digit] + digits
        if n == 0:
            return digits


def temporary_name(process, number, computer=None):
    """The name the tool gives its temporary files: the computer's tag (this
    computer's by default), the process and the number in base 36."""
    computer = this_computer() if computer is None else computer
    return f".olvex-{base36(computer)}-{base36(process)}-{base36(number)}.tmp"


# The numbers of the holds of files (Case.held_open), for their ready files.
HOLDS = itertools.count()

# No process has this id: beyond Linux's largest, and Windows gives even ones
# far below it.
NO_PROCESS = 2**31 - 2


# ---- Folders, runs and snapshots ------------------------------------------------------

FOLDER = "<folder>"
LARGE_FILE = 64 << 20
UNREADABLE = "<unreadable>"
STAMP = re.compile(rb"[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} ")


def snapshot(top):
    """Everything below `top`: relative path ("/"-separated, folders ending in
    "/") -> bytes, FOLDER, UNREADABLE or "<link to TARGET>"."""
    found = {}

    def visit(path, prefix):
        try:
            names = sorted(os.listdir(path))
        except PermissionError:
            found[prefix] = UNREADABLE
            return
        for name in names:
            full = os.path.join(path, name)
            info = os.lstat(full)
            if stat.S_ISLNK(info.st_mode):
                found[prefix + name] = f"<link to {os.readlink(full)}>"
            elif stat.S_ISDIR(info.st_mode):
                found[prefix + name + "/"] = FOLDER
                visit(full, prefix + name + "/")
            elif stat.S_ISREG(info.st_mode) and info.st_size > LARGE_FILE:
                # Large inputs (sparse files of gigabytes) by size and time
                # stamp: reading them whole twice per run would take minutes.
                found[prefix + name] = f"<{info.st_size} bytes, modified {info.st_mtime_ns}>"
            elif stat.S_ISREG(info.st_mode):
                try:
                    with open(full, "rb") as f:
                        found[prefix + name] = f.read()
                except PermissionError:
                    found[prefix + name] = UNREADABLE
            else:
                found[prefix + name] = f"<mode {info.st_mode:o}>"

    visit(top, "")
    return found


def settled_snapshot(top):
    """The snapshot of `top` once it stops changing. After a Windows program
    run by Wine is killed, the Wine server closes its handles a moment
    later, and only then are files marked for deletion removed."""
    previous = None
    for _ in range(50):
        try:
            current = snapshot(top)
        except FileNotFoundError:  # removed while looked at
            current = None
        if current is not None and current == previous:
            return current
        previous = current
        time.sleep(0.1)
    raise AssertionError(f"{top} kept changing")


def make_removable(top):
    """Gives the owner full rights on every folder below `top` again."""
    for path, folders, _ in os.walk(top):
        for name in folders:
            full = os.path.join(path, name)
            if not os.path.islink(full):
                os.chmod(full, 0o755)


def log_messages(data):
    """The log lines of `data` without their time stamps; a line without a
    valid stamp shows as '<no time stamp> ...'."""
    out = []
    chunks = data.split(b"\n")
    for line in chunks[:-1]:
        if STAMP.match(line):
            out.append(line[20:].decode("utf-8", "replace"))
        else:
            out.append("<no time stamp> " + line.decode("utf-8", "replace"))
    if chunks[-1]:
        out.append("<no line feed at the end> " + chunks[-1].decode("utf-8", "replace"))
    return out


def terminal_text(raw):
    """What a terminal shows of `raw`: control sequences and carriage returns removed."""
    text = re.sub(rb"\x1b\[[0-9;?]*[A-Za-z]|\x1b\][^\x07]*\x07|\r", b"", raw)
    return text.decode("utf-8", "replace")


# The closing block of a window that waits: a rule line, rows of at most 79
# columns, the last one asking for Enter.
RULE = "-" * 79
ENTER = "Drücken Sie die Eingabetaste, um das Fenster zu schließen."


def block_rows(text):
    """`text` as rows of the closing block: broken between words at 79
    columns, each row after the first indented by two blanks."""
    rows = [""]
    for word in text.split(" "):
        if not rows[-1]:
            rows[-1] = word
        elif len(rows[-1]) + 1 + len(word) <= 79:
            rows[-1] += " " + word
        else:
            rows.append("  " + word)
    return rows


def closing_block(rows):
    """The window's closing block of `rows`, the row asking for Enter last."""
    for row in rows:
        assert len(row) <= 79, row
    return "\n".join([RULE, *rows, ENTER]) + "\n"


def make_immutable(path):
    """Keeps every open of `path` for writing out, root's too (chattr +i);
    returns why not where it cannot, else None."""
    if not IS_ROOT or not LINUX_HOST:
        return "needs root on a Linux host"
    try:
        done = subprocess.run(["chattr", "+i", path], capture_output=True)
    except OSError as error:
        return str(error)
    return done.stderr.decode(errors="replace").strip() or None if done.returncode else None


def make_mutable(path):
    subprocess.run(["chattr", "-i", path], capture_output=True)


class Result:
    def __init__(self, case, process, before):
        self.case = case
        self.exit = process.returncode
        self.stdout = process.stdout
        self.stderr = process.stderr
        self.before = before
        self.after = snapshot(case.root)

    def messages(self):
        """The log lines of standard output without their time stamps; a line
        without a valid stamp shows as '<no time stamp> ...'."""
        return log_messages(self.stdout)


class Case:
    """A fresh folder: `work` is the working folder of the run, `outside`
    a neighbour for link targets."""

    def __init__(self):
        self.root = tempfile.mkdtemp(prefix="case-", dir=SUITE_TMP)
        self.work = os.path.join(self.root, "work")
        self.outside = os.path.join(self.root, "outside")
        os.mkdir(self.work)
        os.mkdir(self.outside)
        self.mounts = []
        self.inputs = {}  # what write() wrote: path below the working folder -> bytes

    def path(self, rel):
        return os.path.join(self.work, *rel.split("/"))

    def write(self, rel, data):
        self.inputs[rel] = data
        full = self.path(rel)
        os.makedirs(os.path.dirname(full), exist_ok=True)
        with open(full, "wb") as f:
            f.write(data)

    def mkdir(self, rel):
        os.makedirs(self.path(rel), exist_ok=True)

    def symlink(self, rel, target):
        full = self.path(rel)
        os.makedirs(os.path.dirname(full), exist_ok=True)
        os.symlink(target, full)

    def mount(self, *options):
        """Mounts or remounts the working folder; returns the error text or None."""
        if options[0] == "remount":
            cmd = ["mount", "-o", ",".join(options), self.work]
        else:
            cmd = ["mount", "-t", "tmpfs", "-o", ",".join(options), "tmpfs", self.work]
        try:
            done = subprocess.run(cmd, capture_output=True)
        except OSError as error:
            return str(error)
        if done.returncode != 0:
            return done.stderr.decode(errors="replace").strip() or f"exit {done.returncode}"
        if options[0] != "remount":
            self.mounts.append(self.work)
        return None

    def give_to(self, uid):
        for path, folders, files in os.walk(self.root):
            os.lchown(path, uid, uid)
            for name in folders + files:
                os.lchown(os.path.join(path, name), uid, uid)

    def run(self, *args, user=None, memory_limit=None):
        before = snapshot(self.root)
        extra = {}
        if user is not None:
            extra = {"user": user, "group": user, "extra_groups": []}
        process = run_program([BINARY, *args], cwd=self.work, memory_limit=memory_limit, **extra)
        if wine_failed_to_run(process.returncode, process.stdout, process.stderr):
            if self.restore(before):
                note_wine_failure(f"exit status {process.returncode}, standard error "
                                  f"{process.stderr[:200]!r}")
                process = run_program([BINARY, *args], cwd=self.work, memory_limit=memory_limit,
                                      **extra)
        return Result(self, process, before)

    def restore(self, before):
        """Puts back what a run changed below the case folder, where it
        changed only files of bytes: removes those it made, writes those it
        changed or removed. Returns whether the folder is as `before` now."""
        after = snapshot(self.root)
        for rel in sorted(set(before) | set(after)):
            was, now = before.get(rel), after.get(rel)
            if was == now:
                continue
            if not isinstance(now, (bytes, type(None))) or not isinstance(was, (bytes, type(None))):
                return False
            path = os.path.join(self.root, rel)
            if was is None:
                os.remove(path)
            else:
                with open(path, "wb") as f:
                    f.write(was)
        return snapshot(self.root) == before

    def run_paused(self, stop, change, user=None):
        """Runs the tool with the pause shim preloaded and `stop` (the shim's
        settings) in its environment (as `user`, when given); once it has
        stopped itself, calls `change` and lets it go on. Without a stop the
        run goes straight through. Returns the Result."""
        before = snapshot(self.root)
        env = dict(CHILD_ENV, LD_PRELOAD=PAUSE_SHIM, **stop)
        extra = {} if user is None else {"user": user, "group": user, "extra_groups": []}
        with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
            process = subprocess.Popen(RUNNER + [BINARY], cwd=self.work, stdin=subprocess.DEVNULL,
                                       stdout=out, stderr=err, env=env, **extra)
            try:
                if "OLVEX_UNKNOWN_TYPE" not in stop:
                    _, status = os.waitpid(process.pid, os.WUNTRACED)
                    if not os.WIFSTOPPED(status):
                        raise AssertionError(f"the tool ended before it stopped ({status:#x})")
                    change()
                    os.kill(process.pid, signal.SIGCONT)
                process.wait(timeout=RUN_TIMEOUT)
            finally:
                if process.poll() is None:
                    process.kill()
                    process.wait()
            out.seek(0)
            err.seek(0)
            process.stdout, process.stderr = out.read(), err.read()
        return Result(self, process, before)

    @contextlib.contextmanager
    def held_open(self, rel):
        """Holds the file `rel` (below the working folder, made when missing)
        open for writing, sharing reading alone, while the block runs, as
        another program would (the --holder program, behind the runner)."""
        ready = os.path.join(SUITE_TMP, f"held-{next(HOLDS)}")
        windows_path = "Z:" + ready.replace("/", "\\") if WINE else ready
        holder = subprocess.Popen(RUNNER + [HOLDER, rel.replace("/", "\\"), windows_path],
                                  cwd=self.work, stdin=subprocess.PIPE,
                                  stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                  env=CHILD_ENV)
        try:
            deadline = time.monotonic() + RUN_TIMEOUT
            while not os.path.exists(ready):
                if holder.poll() is not None:
                    raise AssertionError(f"the holder ended at once (exit status {holder.returncode})")
                if time.monotonic() > deadline:
                    raise AssertionError(f"the holder did not hold {rel} within {RUN_TIMEOUT} s")
                time.sleep(0.02)
            yield
        finally:
            holder.stdin.close()
            try:
                holder.wait(timeout=RUN_TIMEOUT)
            except subprocess.TimeoutExpired:
                holder.kill()
                holder.wait()
            if os.path.exists(ready):
                os.remove(ready)

    def run_with_stdout(self, stdout):
        """Runs the tool with `stdout` (a descriptor) as standard output;
        returns the CompletedProcess, standard error as bytes."""
        with tempfile.TemporaryFile() as err:
            process = subprocess.run(RUNNER + [BINARY], cwd=self.work, stdin=subprocess.DEVNULL,
                                     stdout=stdout, stderr=err, env=CHILD_ENV,
                                     timeout=RUN_TIMEOUT)
            err.seek(0)
            process.stderr = err.read()
        return process

    def run_with_closed(self, descriptors):
        """Runs the tool started without the standard `descriptors` (0, 1);
        returns the CompletedProcess, standard error as bytes."""
        def close():
            for descriptor in descriptors:
                os.close(descriptor)
        with tempfile.TemporaryFile() as err:
            process = subprocess.run(RUNNER + [BINARY], cwd=self.work, stdin=subprocess.DEVNULL,
                                     stdout=subprocess.DEVNULL, stderr=err, env=CHILD_ENV,
                                     timeout=RUN_TIMEOUT, preexec_fn=close)
            err.seek(0)
            process.stderr = err.read()
        return process

    def run_into_head(self):
        """Runs the tool as `tool | head -1` would: its standard output is a
        pipe from which one line is read before it is closed. Returns the
        finished process (standard error as bytes) and that line."""
        with tempfile.TemporaryFile() as err:
            process = subprocess.Popen(RUNNER + [BINARY], cwd=self.work, stdin=subprocess.DEVNULL,
                                       stdout=subprocess.PIPE, stderr=err, env=CHILD_ENV)
            first_line = process.stdout.readline()
            process.stdout.close()
            process.wait(timeout=RUN_TIMEOUT)
            err.seek(0)
            process.stderr = err.read()
        return process, first_line

    def log_messages(self):
        """The lines of log.txt without their time stamps."""
        with open(self.path("log.txt"), "rb") as f:
            lines = f.read().split(b"\n")
        assert lines[-1] == b"", lines[-1]
        for line in lines[:-1]:
            assert STAMP.match(line), line
        return [line[20:].decode("utf-8", "replace") for line in lines[:-1]]

    def read(self, rel):
        with open(self.path(rel), "rb") as f:
            return f.read()

    def sparse(self, rel, head, size):
        """A file of `size` bytes that starts with `head` and takes a few KiB on disk."""
        self.write(rel, head)
        os.truncate(self.path(rel), size)

    def run_on_terminal(self, command, answer_after):
        """Runs `command` (behind the runner) in the working folder on a new
        pseudo-terminal, where Wine gives it a console; types Enter once the
        terminal shows `answer_after`. Returns (exit status, the text the
        terminal showed without its control sequences, whether Enter was
        typed, snapshot before)."""
        before = snapshot(self.root)
        status, shown, answered = self.on_terminal(command, answer_after)
        # The program writes its first log line to the console before
        # anything else: a terminal that shows nothing at all is Wine's
        # failure to run it.
        if WINE and not shown.strip() and self.restore(before):
            note_wine_failure(f"exit status {status}, nothing on the terminal")
            status, shown, answered = self.on_terminal(command, answer_after)
        return status, shown, answered, before

    def on_terminal(self, command, answer_after):
        """The run of run_on_terminal: (exit status, text, whether Enter was typed)."""
        import fcntl
        import pty
        import select
        import struct
        import termios
        master, slave = pty.openpty()
        # Wide enough that no line of the run wraps; Enter arrives as a
        # carriage return, as a console's Enter key gives it.
        fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", 50, 400, 0, 0))
        attributes = termios.tcgetattr(slave)
        attributes[0] &= ~termios.ICRNL
        termios.tcsetattr(slave, termios.TCSANOW, attributes)
        process = subprocess.Popen(RUNNER + command, stdin=slave, stdout=slave, stderr=slave,
                                   cwd=self.work, env=CHILD_ENV, start_new_session=True)
        os.close(slave)
        raw, answered, deadline = b"", False, time.monotonic() + RUN_TIMEOUT
        try:
            while True:
                ready, _, _ = select.select([master], [], [], 0.1)
                chunk = b""
                if ready:
                    try:
                        chunk = os.read(master, 65536)
                    except OSError:  # the terminal closed with the program
                        chunk = b""
                    raw += chunk
                if not answered and answer_after in terminal_text(raw):
                    os.write(master, b"\r")
                    answered = True
                if not chunk and process.poll() is not None:
                    break
                if time.monotonic() > deadline:
                    raise AssertionError(f"no end within {RUN_TIMEOUT} s; the terminal showed "
                                         f"{terminal_text(raw)!r}")
        finally:
            if process.poll() is None:
                process.kill()
            process.wait()
            os.close(master)
        return process.returncode, terminal_text(raw), answered

    def close(self):
        for mount_point in reversed(self.mounts):
            subprocess.run(["umount", "-l", mount_point], capture_output=True)
        self.mounts = []
        if KEEP:
            return
        make_removable(self.root)
        shutil.rmtree(self.root, ignore_errors=True)


class E2E(unittest.TestCase):
    maxDiff = None

    def setUp(self):
        self.skip_if_listed(self._testMethodName)

    def skip_if_listed(self, name):
        """Skips the case (or, inside subTest, the subcase) listed in SKIPS
        as `name`: the method name, with "[title]" for a subcase."""
        reason = SKIPS.get(name)
        if reason:
            self.skipTest(reason)

    def new_case(self):
        global CURRENT_CASE
        case = Case()
        self.addCleanup(case.close)
        CURRENT_CASE = case
        return case

    def expect(self, result, log, *, exit=None, stderr=None, files=None, log_written=True):
        """Checks a whole run. files: path below the working folder -> bytes
        or FOLDER for what the run must have created or changed (None: must
        be gone); everything else must be as before the run. With
        log_written, log.txt must hold exactly what standard output holds.
        Unless given, the exit status and standard error are those of a run
        that went well, or failed only for the files that could not be read."""
        where = f"(case folder {result.case.root}; --keep keeps it)"
        if stderr is None:
            stderr = unreadable_report(log)
        if exit is None:
            exit = 1 if unreadable_report(log) else 0
        self.assertEqual(result.messages(), log,
                         f"log on standard output; exit status {result.exit}, standard error "
                         f"{result.stderr[:2000]!r} {where}")
        self.assertEqual(result.stderr.decode("utf-8", "replace"),
                         stderr.decode("utf-8", "replace"), f"standard error {where}")
        self.assertEqual(result.stderr, stderr, f"standard error bytes {where}")
        self.assertEqual(result.exit, exit, f"exit status {where}")
        expected = dict(result.before)
        for rel, content in marked(log, files or {}).items():
            key = "work/" + rel
            if content is None:
                expected.pop(key, None)
            else:
                expected[key] = content
        if log_written:
            expected["work/log.txt"] = result.stdout
        self.assertEqual(result.after, expected, f"files left {where}")

    def unprivileged_user(self, case):
        """The user to run a case that needs permissions to bite: None (this
        user) when not root; as root, 'nobody', owning the case folder."""
        if not IS_ROOT:
            return None
        if not hasattr(os, "lchown"):
            self.skipTest("no way to run as another user here")
        case.give_to(NOBODY)
        return NOBODY

    def run_as(self, case, user):
        try:
            return case.run(user=user)
        except PermissionError as error:
            self.skipTest(f"the tool cannot be started as user {user}: {error}")

    # ---- Program frame and log --------------------------------------------------------

    def test_empty_folder_and_log_rewritten(self):
        case = self.new_case()
        empty_run = run_log()
        self.assertEqual(len(empty_run), 8)
        self.expect(case.run(), empty_run)
        # A second run empties the log first: lines of an earlier, longer log
        # never survive.
        with open(case.path("log.txt"), "ab") as f:
            f.write(b"2000-01-01 00:00:00 line of an earlier run\n" * 400)
        self.expect(case.run(), empty_run)

    def test_arguments_ignored(self):
        case = self.new_case()
        case.write("lohn.txt", lodas(K1, [rec(1001), rec(1002)]))
        result = case.run("--help", "-v", "lohn.txt", "Zusammenfassung", "log.txt")
        self.expect(result,
                    run_log([("lohn.txt", 2)], [(K1, 2)], wrote(zus(K1), 2)),
                    files={zus(K1): lodas(K1, [rec(1001), rec(1002)])})

    def test_log_file_that_is_no_regular_file(self):
        # Whatever stands at log.txt that is not a regular file is left as it
        # is, and so is anything it leads to: the log goes to standard output
        # alone, and the facility says so once, with the reason.
        def outside_file(case):
            with open(os.path.join(case.outside, "wichtig.txt"), "wb") as f:
                f.write(b"Lohnbuero, wichtig\r\n")
            case.symlink("log.txt", "../outside/wichtig.txt")

        def outside_folder(case):
            os.mkdir(os.path.join(case.outside, "ordner"))
            case.symlink("log.txt", "../outside/ordner")

        def folder(case):
            case.mkdir("log.txt")
            case.write("log.txt/alt.log", b"old log\n")

        def device(case):
            try:  # a character device like /dev/null; only root may make one
                os.mknod(case.path("log.txt"), stat.S_IFCHR | 0o666, os.makedev(1, 3))
            except OSError as error:
                self.skipTest(f"cannot make a device here: {error}")

        # Title, how log.txt is made, the OS error for it (None: refused as
        # no regular file).
        table = [
            ("link to a file outside", outside_file, None),
            ("dangling link", lambda case: case.symlink("log.txt", "../outside/fehlt.txt"), None),
            # Wine shows a Unix symbolic link to a folder as a reparse point
            # that is a folder, which no program may open for writing.
            ("link to a folder outside", outside_folder,
             code("open_folder_for_writing") if WINDOWS else None),
            ("FIFO", lambda case: os.mkfifo(case.path("log.txt")), None),
            ("FIFO with a reader", lambda case: os.mkfifo(case.path("log.txt")), None),
            ("device", device, None),
            # A folder cannot be opened for writing, even by root.
            ("folder", folder, code("open_folder_for_writing")),
        ]
        for title, make, number in table:
            with self.subTest(title):
                self.skip_if_listed(f"{self._testMethodName}[{title}]")
                case = self.new_case()
                case.write("lohn.txt", lodas(K1, [rec(1001)]))
                make(case)
                reader = None
                if title == "FIFO with a reader":
                    reader = os.open(case.path("log.txt"), os.O_RDONLY | os.O_NONBLOCK)
                    self.addCleanup(os.close, reader)
                log = run_log([("lohn.txt", 1)], [(K1, 1)], wrote(zus(K1), 1))
                self.expect(case.run(), log, stderr=log_facility_line(number),
                            files={zus(K1): lodas(K1, [rec(1001)])}, log_written=False)
                if reader is not None:
                    try:
                        self.assertEqual(os.read(reader, 65536), b"")  # no writer left
                    except BlockingIOError:
                        self.fail("the FIFO's reader is kept waiting: a writer is still open")

    def test_closed_standard_output(self):
        # Standard output that nobody reads: the first line written there
        # fails and is reported on standard error, once; the run goes on
        # with log.txt alone.
        files = {zus(K1): lodas(K1, [rec(1001)]), zus(K2): lodas(K2, [rec(2001)])}
        diagnostic = stdout_diagnostic(code("closed_pipe"))

        def new_case():
            case = self.new_case()
            case.write("a.txt", lodas(K1, [rec(1001)]))
            case.write("b.txt", lodas(K2, [rec(2001)]))
            return case

        def full_log():
            return run_log([("a.txt", 1, K1), ("b.txt", 1, K2)], [(K1, 1), (K2, 1)],
                           wrote(zus(K1), 1) + wrote(zus(K2), 1))

        with self.subTest("closed before the run"):
            case = new_case()
            reader, writer = os.pipe()
            os.close(reader)
            try:
                process = case.run_with_stdout(writer)
            finally:
                os.close(writer)
            log = case.log_messages()
            self.assertEqual(log, full_log())
            self.assertEqual(process.stderr, diagnostic)
            self.assertEqual(process.returncode, 0)
            self.assertEqual({name: case.read(name) for name in files}, marked(log, files))

        with self.subTest("| head -1"):
            case = new_case()
            process, first_line = case.run_into_head()
            log = case.log_messages()
            self.assertEqual(log, full_log())
            with open(case.path("log.txt"), "rb") as f:
                self.assertEqual(first_line, f.readline())
            # Nothing to report when the pipe took every line before it was closed.
            self.assertIn(process.stderr, (b"", diagnostic))
            self.assertEqual(process.returncode, 0)
            self.assertEqual({name: case.read(name) for name in files}, marked(log, files))

    def test_closed_standard_streams(self):
        # Started without standard input and output (`tool <&- >&-`, as some
        # schedulers start programs), or without standard output alone: no
        # file the tool opens takes their place, the lines meant for standard
        # output go nowhere, and log.txt and the merged files are exact.
        table = [
            ("standard input and output closed", (0, 1)),
            ("standard output closed", (1,)),
        ]
        def expected_log():
            return run_log([("a.txt", 1, K1), ("b.txt", 1, K2)], [(K1, 1), (K2, 1)],
                           wrote(zus(K1), 1) + wrote(zus(K2), 1))
        for title, closed in table:
            with self.subTest(title):
                self.skip_if_listed(f"{self._testMethodName}[{title}]")
                case = self.new_case()
                case.write("a.txt", lodas(K1, [rec(1001)]))
                case.write("b.txt", lodas(K2, [rec(2001)]))
                before = snapshot(case.root)
                process = case.run_with_closed(closed)
                where = f"(case folder {case.root}; --keep keeps it)"
                self.assertEqual(process.stderr, b"", f"standard error {where}")
                self.assertEqual(process.returncode, 0, f"exit status {where}")
                log = expected_log()
                self.assertEqual(case.log_messages(), log, f"log.txt {where}")
                expected = dict(before)
                merged = marked(log, {zus(K1): lodas(K1, [rec(1001)]),
                                      zus(K2): lodas(K2, [rec(2001)])})
                expected.update({"work/" + name: data for name, data in merged.items()})
                expected["work/log.txt"] = case.read("log.txt")
                self.assertEqual(snapshot(case.root), expected, f"files left {where}")

    # ---- The walk and its filters --------------------------------------------------------

    def test_walk_filters(self):
        # Every entry named as an input is read or named in the summary:
        # files named "Zusammenfassung" or "log.txt" (in any case) are never
        # read; in the working folder itself, names of merged files that
        # this run did not write are old merged files; the working folder's
        # own log.txt is the log.
        case = self.new_case()
        walk = [  # in walk order: the entries read, each with its own record, and the others
            (".verborgen/alt.txt", rec(1005)),   # hidden entries are walked too
            ("AlteZusammenfassung.csv", NAMED_ZUS),
            ("daten.txt/DATEN.CSV", rec(1002)),  # a folder named like a candidate is walked into
            ("daten.txt/Log.TXT", NAMED_LOG),
            ("log.txt.txt", rec(1003)),
            ("LOHN.TXT", rec(1006)),             # endings in any case
            ("Mandant 4711/2023/lohn.txt", rec(1001)),
            ("sub/log.txt", NAMED_LOG),
            ("tief/LOG.txt", NAMED_LOG),
            ("tief/Zusammenfassung.csv", NAMED_ZUS),
            ("zusammenfassung.txt", NAMED_ZUS),
            ("Zusammenfassung_1234_42.txt", STALE),
            ("ZUSAMMENFASSUNG_1_2.CSV", STALE),
        ]
        records = [record for _, record in walk if isinstance(record, str)]
        for number, (rel, record) in reversed(list(enumerate(walk))):
            # Those not read hold bookings of their own: none stands elsewhere.
            case.write(rel, lodas(K1, [record if isinstance(record, str) else rec(9900 + number)]))
        for rel in ["lohn.txt.bak", "lohn.csv.old"]:
            case.write(rel, lodas(K1, [rec(9999)]))
        case.mkdir("leer")
        self.expect(case.run(),
                    run_log([(rel, 1 if isinstance(record, str) else record)
                             for rel, record in walk], [(K1, 5)],
                            wrote(zus(K1), 5)),
                    files={zus(K1): merge(*[lodas(K1, [record]) for record in records])})

    def test_the_guide_shipped_beside_the_program(self):
        # The release ZIP unpacked into the month's folder, or into a folder
        # of its own there: its guide is neither read nor counted nor listed.
        # It is known by its first line; another file of that name (an
        # import file, a note) is read as any other.
        with open(GUIDE, "rb") as f:
            guide = f.read()
        case = self.new_case()
        case.write("LIESMICH.txt", guide)
        case.write(f"olvex_converter_datev_lodas-{VERSION}-win32/LIESMICH.txt", guide)
        case.write("Mandant 00042/LIESMICH.txt", lodas(K1, [rec(1001)]))
        case.write("Notizen/LIESMICH.txt", crlf("Rückfragen an Frau Müller"))
        self.expect(case.run(),
                    run_log([("Mandant 00042/LIESMICH.txt", 1), ("Notizen/LIESMICH.txt", NOT_LODAS)],
                            [(K1, 1)], wrote(zus(K1), 1)),
                    files={zus(K1): lodas(K1, [rec(1001)])})

    def test_walk_order(self):
        # Files made in the reverse of name order (so the system lists
        # them in another order than the name order on most file systems);
        # the walk takes every folder's files and folders together in the
        # order of their upper-cased names, "_" after the letters, umlauts
        # after ASCII, and the months of a year in their order.
        order = ["Korrektur/lohn_2026_02_korrektur.txt", "lohn_2025_12.txt", "Lohn_2026_01.txt",
                 "lohn_2026_02.txt", "lohn_2026_10.txt", "Nachtrag/alt.txt", "Nachtrag/Zulage.txt",
                 "_entwurf.txt", "Änderung.txt"]
        case = self.new_case()
        for number, rel in reversed(list(enumerate(order))):
            case.write(rel, lodas(K1, [rec(1001 + number)]))
        self.expect(case.run(),
                    run_log([(rel, 1) for rel in order], [(K1, len(order))],
                            wrote(zus(K1), len(order))),
                    files={zus(K1): merge(*[lodas(K1, [rec(1001 + n)])
                                            for n in range(len(order))])})

    def test_walk_does_not_follow_links(self):
        # Each kind of link alone, so that a platform that cannot show one
        # kind still checks the others.
        table = [
            ("link to a file", "lohn.txt", "../outside/ziel.txt"),
            ("link to a folder of candidates", "Mandant", "../outside/ordner"),
            ("dangling link", "sub/kaputt.txt", "../nirgends.txt"),
        ]
        for title, rel, target in table:
            with self.subTest(title):
                self.skip_if_listed(f"{self._testMethodName}[{title}]")
                case = self.new_case()
                case.write("echt.txt", lodas(K1, [rec(1001)]))
                with open(os.path.join(case.outside, "ziel.txt"), "wb") as f:
                    f.write(lodas(K2, [rec(2001)]))
                os.mkdir(os.path.join(case.outside, "ordner"))
                with open(os.path.join(case.outside, "ordner", "innen.txt"), "wb") as f:
                    f.write(lodas(K2, [rec(2002)]))
                case.symlink(rel, target)
                # Every link is listed as not merged, whatever its name: one
                # to a client's folder hides that client's files. Wine hides
                # a dangling link altogether.
                seen = not (WINE and title == "dangling link")
                link = [(rel, LINK)] if seen else []
                self.expect(case.run(),
                            run_log([("echt.txt", 1)] + link, [(K1, 1)], wrote(zus(K1), 1)),
                            files={zus(K1): lodas(K1, [rec(1001)])})

    def test_unreadable_entries(self):
        # An unreadable folder is reported in walk order and skipped with all
        # beneath it; an unreadable candidate is read, fails and is logged
        # with the OS error, and the run fails: the merged files are written,
        # the summary lists the file under its own heading, standard error
        # says so and the exit status is 1.
        case = self.new_case()
        case.write("lohn.txt", lodas(K1, [rec(1001)]))
        case.write("gesperrt/innen.txt", lodas(K2, [rec(2001)]))
        case.write("Mandant 0044/Januar/lohn.txt", lodas(K2, [rec(2002)]))
        case.write("geheim.txt", lodas(K3, [rec(3001)]))
        user = self.unprivileged_user(case)
        os.chmod(case.path("gesperrt"), 0)
        os.chmod(case.path("Mandant 0044/Januar"), 0)
        os.chmod(case.path("geheim.txt"), 0)
        result = self.run_as(case, user)
        denied = code("no_access")
        self.expect(result,
                    run_log([("geheim.txt", io_warn(denied)), folder_warn("gesperrt", denied),
                             ("lohn.txt", 1), folder_warn("Mandant 0044/Januar", denied)],
                            [(K1, 1)], wrote(zus(K1), 1)),
                    files={zus(K1): lodas(K1, [rec(1001)])})

    def test_folder_changing_under_the_run(self):
        # What another program changes in the folder while the tool runs is
        # never read through a link, never merged half-read, never written
        # through; an entry that cannot be asked what it is is named. The
        # tool stops itself at the moment named (the pause shim), the case
        # changes the folder, and the tool goes on.
        def swap_folder_for_link(case):
            # Mandant, listed and opened, is moved away; a link to a folder
            # outside takes its name before lohn.txt is opened.
            os.rename(case.path("Mandant"), case.path("Mandant.alt"))
            os.symlink("../outside/fremd", case.path("Mandant"))

        def rewrite(case):
            case.write("Mandant/lohn.txt", lodas(K1, [rec(1001), rec(1002)]))

        inside = lodas(K1, [rec(1001)])
        table = [
            # title, where the tool stops, what changes then, the reads, the
            # files changed
            # Read through the folder it was listed in; read again to be
            # copied, it is not there: no merged file is written that holds
            # anything but what was judged.
            ("folder swapped for a link after it was listed",
             {"OLVEX_STOP_BEFORE_OPEN": "lohn.txt"}, swap_folder_for_link,
             [("kaputt/innen.txt", 1),
              ("Mandant/lohn.txt", LostAtWriting(1, os_message(code("not_a_directory")))),
              ("z.txt", 1)],
             {"Mandant/": None, "Mandant/lohn.txt": None, "Mandant": "<link to ../outside/fremd>",
              "Mandant.alt/": FOLDER, "Mandant.alt/lohn.txt": inside}),
            ("file rewritten while it is read",
             {"OLVEX_STOP_AFTER_READ": "lohn.txt"}, rewrite,
             [("kaputt/innen.txt", 1), ("Mandant/lohn.txt", CHANGED), ("z.txt", 1)],
             {zus(K1): merge(lodas(K1, [rec(4001)]), lodas(K1, [rec(3001)])),
              "Mandant/lohn.txt": lodas(K1, [rec(1001), rec(1002)])}),
            # Judged, then rewritten before it is read again to be copied:
            # what was judged is no more; no merged file of the group.
            ("file rewritten between its two reads",
             {"OLVEX_STOP_BEFORE_REOPEN": "lohn.txt"}, rewrite,
             [("kaputt/innen.txt", 1),
              ("Mandant/lohn.txt", LostAtWriting(1, "changed while the run read it; start again")),
              ("z.txt", 1)],
             {"Mandant/lohn.txt": lodas(K1, [rec(1001), rec(1002)])}),
            ("entry whose type cannot be learnt",
             {"OLVEX_UNKNOWN_TYPE": "kaputt"}, None,
             [entry_warn("kaputt", code("io_error")), ("Mandant/lohn.txt", 1), ("z.txt", 1)],
             {zus(K1): merge(lodas(K1, [rec(1001)]), lodas(K1, [rec(3001)]))}),
        ]
        for title, stop, change, reads, files in table:
            with self.subTest(title):
                self.skip_if_listed(f"{self._testMethodName}[{title}]")
                if WINDOWS:
                    self.skipTest("only the Linux program can be stopped by a preloaded "
                                  "library; the Windows forms are unit tests")
                if not PAUSE_SHIM:
                    self.skipTest("no pause shim (--pause-shim), which the sanitizer builds "
                                  "cannot preload")
                case = self.new_case()
                case.write("kaputt/innen.txt", lodas(K1, [rec(4001)]))
                case.write("Mandant/lohn.txt", inside)
                case.write("z.txt", lodas(K1, [rec(3001)]))
                os.mkdir(os.path.join(case.outside, "fremd"))
                with open(os.path.join(case.outside, "fremd", "lohn.txt"), "wb") as f:
                    f.write(lodas(K1, [rec(9999)]))
                merged = sum(1 for _, outcome, *_ in reads if outcome == 1)
                lost = [(path, outcome) for path, outcome, *_ in reads
                        if isinstance(outcome, LostAtWriting)]
                # The file rewritten while it was read cannot be read: the run
                # fails for it (exit status 1), the others are merged. One
                # the writing cannot read again fails its group's merged file.
                if lost:
                    failure = f"{dot_path(lost[0][0])}: {lost[0][1].reason}"
                    log = run_log(reads, [(K1, merged + lost[0][1].records)],
                                  wrote(zus(K1), None, failed=failure))
                    stderr = error_report_text(failure)
                else:
                    log = run_log(reads, [(K1, merged)], wrote(zus(K1), merged))
                    stderr = None
                self.expect(case.run_paused(stop, lambda: change(case)), log,
                            exit=1 if lost else None, stderr=stderr, files=files)

    def test_file_held_open_for_writing_is_not_merged(self):
        # An export not yet finished: another program holds the file open
        # for writing, sharing reading alone (.NET's default). The tool
        # opens its inputs sharing reading alone, so that open fails with
        # the sharing violation: the file stands under "Could not be read"
        # with the system's reason, never merged half-written.
        case = self.new_case()
        case.write("lohn_01.txt", lodas(K1, [rec(1001)]))
        case.write("lohn_02.txt", lodas(K1, [rec(1002), rec(1003)])[:-20])  # cut in a record
        with case.held_open("lohn_02.txt"):
            result = case.run()
        self.expect(result,
                    run_log([("lohn_01.txt", 1), ("lohn_02.txt", io_warn(code("sharing_violation")))],
                            [(K1, 1)], wrote(zus(K1), 1)),
                    files={zus(K1): lodas(K1, [rec(1001)])})

    def test_log_file_with_other_names(self):
        # A log.txt that is a hard link, as a snapshot made with `cp -al` or
        # `rsync --link-dest` leaves it, is replaced by a new file: the
        # snapshot's copy keeps what it holds.
        case = self.new_case()
        case.write("lohn.txt", lodas(K1, [rec(1001)]))
        snapshot_log = os.path.join(case.outside, "log.txt")
        with open(snapshot_log, "wb") as f:
            f.write(b"2000-01-01 00:00:00 log of the snapshot\n")
        os.link(snapshot_log, case.path("log.txt"))
        result = case.run()
        self.expect(result, run_log([("lohn.txt", 1)], [(K1, 1)], wrote(zus(K1), 1)),
                    files={zus(K1): lodas(K1, [rec(1001)])})
        self.assertEqual(os.stat(case.path("log.txt")).st_nlink, 1)

    def test_one_run_at_a_time(self):
        # A run locks its folder, through log.txt, before it reads anything,
        # and holds the lock until its log is written. A second run started
        # meanwhile writes nothing, neither a merged file nor log.txt, says
        # why and ends with exit status 1; the first run ends as if alone.
        # On Linux the first run is held at the moment named (the pause
        # shim) while the second one starts; on Windows another program that
        # holds log.txt open stands in for it, which Windows cannot tell
        # from a run.
        table = [  # title, where the first run stops (None: a program holds log.txt)
            ("second run before the first has read a file", {"OLVEX_STOP_BEFORE_OPEN": "lohn.txt"}),
            ("second run while the first writes its log", {"OLVEX_STOP_AFTER_WRITE": "log.txt"}),
            ("log.txt held open by another program", None),
        ]
        earlier_log = b"2000-01-01 00:00:00 log of an earlier run\n"
        for title, stop in table:
            with self.subTest(title):
                self.skip_if_listed(f"{self._testMethodName}[{title}]")
                if stop is not None and WINDOWS:
                    self.skipTest("only the Linux program can be stopped by a preloaded library")
                if stop is not None and not PAUSE_SHIM:
                    self.skipTest("no pause shim (--pause-shim), which the sanitizer builds "
                                  "cannot preload")
                case = self.new_case()
                case.write("lohn.txt", lodas(K1, [rec(1001)]))
                case.write(zus(K1), crlf("merged file of an earlier run"))
                with open(case.path("log.txt"), "wb") as f:
                    f.write(earlier_log)
                seconds = []

                def second_run():
                    second = case.run()
                    seconds.append(second)
                    where = f"(case folder {case.root}; --keep keeps it)"
                    self.assertEqual(second.stdout, b"", f"standard output {where}")
                    self.assertEqual(second.stderr, another_run_report(), f"standard error {where}")
                    self.assertEqual(second.exit, 1, f"exit status {where}")
                    self.assertEqual(second.after, second.before, f"files left {where}")

                if stop is None:
                    with case.held_open("log.txt"):
                        second_run()
                    self.assertEqual(case.read("log.txt"), earlier_log)
                    first = case.run()  # once the program lets go of log.txt
                else:
                    first = case.run_paused(stop, second_run)
                self.assertEqual(len(seconds), 1)
                self.expect(first, run_log([("lohn.txt", 1)], [(K1, 1)],
                                           wrote(zus(K1), 1, existed=True)),
                            files={zus(K1): lodas(K1, [rec(1001)])})

    def test_one_run_at_a_time_when_log_txt_is_another_clerks(self):
        # Two clerks on one share: the folder is writable for both, log.txt
        # for the first alone. The second clerk's run, which may not write
        # log.txt, still locks it (opened for reading): neither run starts
        # while the other works, whichever came first. The one that may not
        # write log.txt leaves it as it is and logs to standard output alone.
        if WINDOWS:
            self.skipTest("only the Linux program can be stopped by a preloaded library; the "
                          "Windows lock shows in the unit test ReadLockTest and in "
                          "test_started_from_explorer")
        if not IS_ROOT:
            self.skipTest("needs root to run the tool as a second user")
        if not PAUSE_SHIM:
            self.skipTest("no pause shim (--pause-shim), which the sanitizer builds cannot preload")
        earlier_log = b"2000-01-01 00:00:00 log of the first clerk's last run\n"
        table = [  # title, who runs first, who second (None: root, the first clerk)
            ("the clerk who may not write log.txt starts second", None, NOBODY),
            ("... and first", NOBODY, None),
        ]
        for title, first_user, second_user in table:
            with self.subTest(title):
                case = self.new_case()
                case.write("lohn.txt", lodas(K1, [rec(1001)]))
                case.write("log.txt", earlier_log)
                case.give_to(NOBODY)
                os.chown(case.path("log.txt"), 0, 0)
                os.chmod(case.path("log.txt"), 0o644)
                seconds = []

                def second_run():
                    second = case.run(user=second_user)
                    seconds.append(second)
                    where = f"(case folder {case.root}; --keep keeps it)"
                    self.assertEqual(second.stdout, b"", f"standard output {where}")
                    self.assertEqual(second.stderr, another_run_report(), f"standard error {where}")
                    self.assertEqual(second.exit, 1, f"exit status {where}")
                    self.assertEqual(second.after, second.before, f"files left {where}")

                first = case.run_paused({"OLVEX_STOP_BEFORE_OPEN": "lohn.txt"}, second_run,
                                        user=first_user)
                self.assertEqual(len(seconds), 1)
                log = run_log([("lohn.txt", 1)], [(K1, 1)], wrote(zus(K1), 1))
                files = {zus(K1): lodas(K1, [rec(1001)])}
                if first_user is None:
                    self.expect(first, log, files=files)
                else:
                    self.expect(first, log, stderr=log_facility_line(code("no_access")),
                                files=files, log_written=False)
                    self.assertEqual(case.read("log.txt"), earlier_log)

    def test_summary_of_a_tree(self):
        # Several clients, a refused file, notes, a link, a FIFO and a folder
        # that cannot be read: the summary says which files each merged file
        # holds and lists everything else under its heading, in walk order.
        case = self.new_case()
        case.write("Mandant 00042/lohn_2023_11.txt", lodas(K1, [rec(1001)]))
        case.write("Mandant 00042/lohn_2023_11_nachtrag.txt", lodas(K1, [rec(1002)]))
        case.write("Mandant 00044/Lohn_2023_11.txt", lodas(K2, [rec(2001)]))
        case.write("Mandant 00044/Lohn_2023_11_Zeiterfassung.txt",
                   lodas(K2, [rec(2002)], settings=("Datumsformat=TT.MM.JJJJ",
                                                    "Stringbegrenzer='")))
        case.write("Mandant 00045/lohn.txt", lodas(K3, [rec(3001)]))
        case.write("Notizen.txt", crlf("Rückfrage beim Lohnbüro"))
        os.mkdir(os.path.join(case.outside, "ordner"))
        case.symlink("verweis.txt", "../outside/ordner")
        reads = [("Mandant 00042/lohn_2023_11.txt", 1, K1),
                 ("Mandant 00042/lohn_2023_11_nachtrag.txt", 1, K1),
                 ("Mandant 00044/Lohn_2023_11.txt", 1, K2),
                 ("Mandant 00044/Lohn_2023_11_Zeiterfassung.txt",
                  setting_warn("Datumsformat", "TT.MM.JJJJ", "JJJJ-MM-TT",
                               first_file("Mandant 00044/Lohn_2023_11.txt")), K2)]
        # Wine lists a FIFO as nothing at all, and runs no Windows program as
        # another user in root's prefix.
        if not WINE:
            os.mkfifo(case.path("pipe.txt"))
        unreadable = not (WINE and IS_ROOT)
        user = self.unprivileged_user(case) if unreadable else None
        if unreadable:
            os.chmod(case.path("Mandant 00045"), 0)
            reads.append(folder_warn("Mandant 00045", code("no_access")))
        else:
            reads.append(("Mandant 00045/lohn.txt", 1, K3))
        reads.append(("Notizen.txt", NOT_LODAS))
        if not WINE:
            reads.append(("pipe.txt", NotRead("not a regular file")))
        reads.append(("verweis.txt", NotRead("a link, which is never followed")))
        groups = [(K1, 2), (K2, 1)] + ([] if unreadable else [(K3, 1)])
        result = self.run_as(case, user)
        if unreadable:
            os.chmod(case.path("Mandant 00045"), 0o755)
        merged = {zus(K1): merge(lodas(K1, [rec(1001)]), lodas(K1, [rec(1002)])),
                  zus(K2): lodas(K2, [rec(2001)])}
        if not unreadable:
            merged[zus(K3)] = lodas(K3, [rec(3001)])
        self.expect(result,
                    run_log(reads, groups, [l for k, n in groups for l in wrote(zus(k), n)]),
                    files=merged)

    def test_unreadable_working_folder(self):
        # Started in a folder it may enter but not list: that folder's Warn
        # line, and nothing else is read.
        case = self.new_case()
        case.write("lohn.txt", lodas(K1, [rec(1001)]))
        user = self.unprivileged_user(case)
        os.chmod(case.work, 0o333)
        result = self.run_as(case, user)
        os.chmod(case.work, 0o755)
        self.expect(result, run_log([folder_warn("", code("no_access"))]))

    # ---- Reading report and statistics -----------------------------------------------------

    def test_warn_lines_and_statistics(self):
        case = self.new_case()
        inputs = [  # in walk order: name, bytes, outcome, group
            ("a.txt", lodas(K1, [rec(1001), rec(1002)]), 2, K1),
            ("b.txt", lodas(K1, [rec(1003), rec(1004), rec(1005)]), 3, K1),
            ("blank_nach_gleich.txt", crlf("BeraterNr= 1234567", "MandantenNr=00042"),
             NOT_LODAS, None),
            ("c.txt", lodas(K2, [rec(2001)]), 1, K2),
            ("d.txt", lodas(K3), 0, K3),
            # A master-data file counts its records too.
            ("e.txt", lodas_file(K2, ("Satzbeschreibung", [D21]),
                                 ("Stammdaten", [person(2002, "Neu"), "", "* Eintritt",
                                                 person(2003, "Neuer")])), 2, K2),
            # No LODAS file at all: no [Allgemein].
            ("leer.txt", b"", NOT_LODAS, None),
            # Numbers outside [Allgemein] never count.
            ("ohne_abschnitte.txt", crlf("BeraterNr=77", "MandantenNr=1"), NOT_LODAS, None),
            ("ohne_berater.txt", crlf("[Allgemein]", "MandantenNr=00042", "[Bewegungsdaten]",
                                      rec(1)), NO_BERATER, None),
            ("ohne_mandant.csv", crlf("[Allgemein]", "BeraterNr=1234567", "[Bewegungsdaten]",
                                      rec(1)), NO_MANDANT, None),
        ]
        for name, data, _, _ in inputs:
            case.write(name, data)
        merged = [(K1, merge(inputs[0][1], inputs[1][1]), 5),
                  (K2, merge(inputs[3][1], inputs[5][1]), 3), (K3, lodas(K3), 0)]
        self.expect(case.run(),
                    run_log([(name, outcome, key) for name, _, outcome, key in inputs],
                            [(key, entries) for key, _, entries in merged],
                            [l for key, _, entries in merged for l in wrote(zus(key), entries)]),
                    files={zus(key): data for key, data, _ in merged})

    def test_remembered_extension(self):
        # Each merged file gets the extension of its group's last file read
        # successfully, in lower case; "csv" when that one has none.
        cases = [  # files in walk order with their groups (None: invalid), each group's extension
            ("a.txt valid, b.csv invalid", [("a.txt", K1), ("b.csv", None)], {K1: "txt"}),
            ("only a file named .txt", [(".txt", K1)], {K1: "csv"}),
            ("-a.txt and then .txt", [("-a.txt", K1), (".txt", K2)], {K1: "txt", K2: "csv"}),
            ("one extension per group", [("a.txt", K1), ("b.csv", K2)], {K1: "txt", K2: "csv"}),
            ("the last file of the group decides", [("a.txt", K1), ("b.csv", K1), ("c.txt", K2)],
             {K1: "csv", K2: "txt"}),
            ("capitals", [("LOHN.TXT", K1)], {K1: "txt"}),
            ("capitals last", [("a.txt", K1), ("B.Csv", K2)], {K1: "txt", K2: "csv"}),
        ]
        for title, files, extensions in cases:
            with self.subTest(title):
                case = self.new_case()
                records = {}
                for number, (name, key) in enumerate(files):
                    records.setdefault(key, []).append(rec(1001 + number))
                    case.write(name, lodas(key, [records[key][-1]]) if key else crlf("kein Inhalt"))
                keys = list(extensions)
                self.expect(case.run(),
                            run_log([(n, 1 if key else NOT_LODAS, key) for n, key in files],
                                    [(k, len(records[k])) for k in keys],
                                    [l for k in keys
                                     for l in wrote(zus(k, extensions[k]), len(records[k]))]),
                            files={zus(k, extensions[k]):
                                   merge(*[lodas(k, [r]) for r in records[k]]) for k in keys})

    # ---- Merged files -------------------------------------------------------------------------

    def test_byte_order_mark(self):
        case = self.new_case()
        case.write("bom.txt", b"\xef\xbb\xbf" + lodas(K1, [rec(1001)]))
        self.expect(case.run(),
                    run_log([("bom.txt", 1)], [(K1, 1)], wrote(zus(K1), 1)),
                    files={zus(K1): b"\xef\xbb\xbf" + lodas(K1, [rec(1001)])})

    def test_lf_only_input(self):
        # An LF group: the lines the tool writes itself (headers,
        # descriptions, the mark) end in LF as well.
        case = self.new_case()
        case.write("lf.txt", lf(
            "[Allgemein]", "Ziel=LODAS", "BeraterNr=1234567", "MandantenNr=00042", "",
            "[Satzbeschreibung]", "", "* Buchung", DESC10,
            "* Stammdaten", "2;u_lod_psd_mitarbeiter;pnr#psd;duevo_familienname#psd;", "",
            "* Kommentar nach der letzten Beschreibung geht verloren",
            "[Bewegungsdaten]", rec(1001), "2;1001;Müller;", "",
            "[Hinweisdaten]", "Hinweis: Lohnbüro"))
        merged = lf("[Allgemein]", "Ziel=LODAS", "BeraterNr=1234567", "MandantenNr=00042", "",
                    "[Satzbeschreibung]", "* Stammdaten",
                    "2;u_lod_psd_mitarbeiter;pnr#psd;duevo_familienname#psd;",
                    "* Buchung", DESC10,
                    "[Bewegungsdaten]", rec(1001), "2;1001;Müller;", "",
                    "[Hinweisdaten]", "Hinweis: Lohnbüro")
        self.expect(case.run(),
                    run_log([("lf.txt", 3)], [(K1, 3)], wrote(zus(K1), 3)),
                    files={zus(K1): merged})

    def test_a_cr_alone_ends_a_line(self):
        # For the payroll system a CR alone ends a line: a file saved with
        # CR line breaks (Excel for Mac's "CSV (Macintosh)") or with CR CR LF
        # has its [Allgemein] and its bookings, and is refused for its line
        # breaks, never left as a file that is no LODAS file. The same file
        # in CR LF or LF is merged as it always was.
        data = lodas(K1, [rec(1001), rec(1002)])
        table = [  # title, the file's bytes, records found or the Warn line
            ("CR LF", data, 2),
            ("LF", data.replace(b"\r\n", b"\n"), 2),
            ("CR alone", data.replace(b"\r\n", b"\r"),
             refused("lines end in CR alone: save it with CR LF")),
            ("CR CR LF", data.replace(b"\r\n", b"\r\r\n"), refused("a CR without LF in line 1")),
        ]
        for title, content, found in table:
            with self.subTest(title):
                case = self.new_case()
                case.write("lohn.txt", content)
                if isinstance(found, int):
                    self.expect(case.run(),
                                run_log([("lohn.txt", found)], [(K1, found)], wrote(zus(K1), found)),
                                files={zus(K1): content})
                else:
                    self.expect(case.run(), run_log([("lohn.txt", found)]))

    def test_missing_final_line_break(self):
        # A file's last line may end without a line break: alone it stays
        # so (nothing is added at the end), before the next file's header it
        # gets the group's line break. Its last booking counts.
        def head(eol):
            return lodas(K1, eol=eol)  # ends with the "[Bewegungsdaten]" header line

        def data(eol, *lines):
            return head(eol) + eol.join(rec(n).encode() for n in lines)

        table = []
        for kind, eol in [("CR LF", b"\r\n"), ("LF", b"\n")]:
            header = b"[Bewegungsdaten]" + eol
            table += [
                (f"{kind}: alone, it stays as it stands",
                 [("a.txt", data(eol, 1001, 1002), 2)],
                 data(eol, 1001, 1002)),
                (f"{kind}: before the next file's header, the group's line break",
                 [("a.txt", data(eol, 1001, 1002), 2), ("b.txt", data(eol, 1003, 1004) + eol, 2)],
                 data(eol, 1001, 1002) + eol + header + data(eol, 1003, 1004)[len(head(eol)):]
                 + eol),
                (f"{kind}: the last file's last line stays without one",
                 [("a.txt", data(eol, 1001) + eol, 1), ("b.txt", data(eol, 1002), 1)],
                 data(eol, 1001) + eol + header + rec(1002).encode()),
                (f"{kind}: a first file that ends in its [Allgemein], mid-line",
                 [("a.txt", head(eol).split(b"[Satzbeschreibung]")[0].rstrip(b"\r\n"), 0),
                  ("b.txt", data(eol, 1001), 1)],
                 head(eol).split(b"[Satzbeschreibung]")[0] + b"[Satzbeschreibung]" + eol
                 + DESC10.encode() + eol + header + rec(1001).encode()),
            ]
        self.check_merges(table)

    def check_merges(self, table):
        """Runs each (title, files[, merged]) row of `table`: the files (name
        or path, bytes, records found or the Warn line), listed in walk
        order and written in the reverse order, all of group K1; the merged
        file's bytes, by default merge() of the files merged."""
        for title, files, *merged in table:
            with self.subTest(title):
                case = self.new_case()
                for rel, data, _ in reversed(files):
                    case.write(rel, data)
                accepted = [data for _, data, found in files if isinstance(found, int)]
                entries = sum(found for _, _, found in files if isinstance(found, int))
                self.expect(case.run(),
                            run_log([(rel, found) for rel, _, found in files],
                                    [(K1, entries)], wrote(zus(K1), entries)),
                            files={zus(K1): merged[0] if merged else merge(*accepted)})

    def test_several_data_sections(self):
        # Each file's data sections, in its own order, each under its own
        # header as the file writes it, an empty one as its header alone:
        # file after file, never one moved across another.
        allgemein = crlf("[Allgemein]", "Ziel=LODAS", "BeraterNr=1234567", "MandantenNr=00042")
        d20 = "20;u_lod_psd_beschaeftigung;pnr#psd;eintrittdatum#psd;"
        many_sections = crlf(
            "[Bewegungsdaten]", rec(1001), "", "* Beträge zur Abrechnung",
            "[Bewegungsdaten]",
            "[Stammdaten]", "20;998;2019-08-01;",
            "[Bewegungsdaten]", rec(1002), rec(1003),
            "[Hinweisdaten]", "Hinweis: PNR 998",
            "[bewegungsdaten]", rec(1004))
        many = allgemein + crlf("[Satzbeschreibung]", DESC10, d20,
                                "* Stunden zur Abrechnung") + many_sections
        two_sections = crlf("[Bewegungsdaten]", rec(2001), "[Bewegungsdaten]", rec(2002))
        two = allgemein + crlf("[Satzbeschreibung]", DESC10) + two_sections
        self.check_merges([
            ("the file with many sections first",
             [("a.txt", many, 6), ("b.txt", two, 2)],
             allgemein + crlf("[Satzbeschreibung]", DESC10, d20) + many_sections + two_sections),
            ("the file with two data sections first",
             [("a.txt", two, 2), ("b.txt", many, 6)],
             allgemein + crlf("[Satzbeschreibung]", DESC10, d20) + two_sections + many_sections),
        ])

    def test_three_file_group(self):
        # Descriptions united and sorted whatever the order; data records
        # file after file in walk order, unchanged.
        d1 = "1;u_lod_psd_taetigkeit;pnr#psd;berufsbezeichnung#psd;"
        d2 = "2;u_lod_bwd_buchung_brutto;abrechnung_zeitraum#bwd;pnr#bwd;"
        d11 = "11;u_lod_bwd_buchung_netto;abrechnung_zeitraum#bwd;pnr#bwd;la_eigene#bwd;"
        d21 = "21;u_lod_psd_mitarbeiter;pnr#psd;duevo_familienname#psd;"
        files = [  # in walk order
            ("lohn.txt", [DESC10, d21], [rec(1001), "21;1001;Müller;"]),
            ("nachtrag.txt", [d2, DESC10], [rec(1001, satz="2"), rec(1002)]),
            ("zulagen.txt", ["* Tätigkeit", d1, d11], [rec(1001, satz="11"),
                                                      "1;1001;Lohnbuchhalterin;"]),
        ]
        merged = (lodas(K1, descriptions=["* Tätigkeit", d1, d2, DESC10, d11, d21])
                  + b"".join(crlf(*records) + b"[Bewegungsdaten]\r\n"
                             for _, _, records in files)[:-len(b"[Bewegungsdaten]\r\n")])
        self.check_merges([
            ("three files", [(name, lodas(K1, records, descriptions), 2)
                             for name, descriptions, records in files], merged)])

    def test_description_order(self):
        # By the number's value: 2 before 10; blanks around it, one "+" and
        # leading zeros allowed, numbers of any length. The first
        # description of a number wins, with its comments; 010 is 10, and a
        # later file's other description of a number its records do not use
        # is dropped with its comments. A description whose number is no
        # number refuses its file, naming the line.
        # Description 10 names the field of the person (the third), so that
        # the two files' bookings are two.
        descriptions = [
            "10;zehn;;pnr#bwd", "* zur Zwei", "2;zwei", "1;eins", "+3;plus drei",
            " 4 ;mit Blanks", b"\xc2\xa05\xc2\xa0;UTF-8-Leerzeichen", "010;zehn;;pnr#bwd",
            "18446744073709551616;zu gross für 64 Bits", "18446744073709551615;groesste Zahl",
            "0018446744073709551614;eins weniger",
            "* Kommentar nach der letzten Zeile geht verloren",
        ]
        case = self.new_case()
        case.write("a.txt", lodas(K1, [rec(1001)], descriptions))
        case.write("b.txt", lodas(K1, [rec(1002)], ["* verworfen mit ihrer Zeile", "2;zwei doppelt",
                                                   DESC10.replace(DESC10[3:], "zehn;;pnr#bwd")]))
        reads = [("a.txt", 1), ("b.txt", 1)]
        # Each of these in a file of its own: no record number, by the rule
        # the records' numbers are read with.
        for number, line in enumerate(["A1;buchstabe", "-1;minus", ";leer", "1 0;Blank in der Zahl",
                                       b"\xa06;cp1252-Leerzeichen"]):
            name = f"c{number}.txt"
            case.write(name, lodas(K1, [rec(1003 + number)], ["2;zwei", line]))
            reads.append((name, refused("Satzbeschreibung in line 11 has no record number")))
        merged = merge(lodas(K1, [rec(1001)], [
            "1;eins", "* zur Zwei", "2;zwei", "+3;plus drei", " 4 ;mit Blanks",
            b"\xc2\xa05\xc2\xa0;UTF-8-Leerzeichen", "10;zehn;;pnr#bwd",
            "0018446744073709551614;eins weniger", "18446744073709551615;groesste Zahl",
            "18446744073709551616;zu gross für 64 Bits"]), lodas(K1, [rec(1002)], []))
        self.expect(case.run(), run_log(reads, [(K1, 2)], wrote(zus(K1), 2)),
                    files={zus(K1): merged})

    def test_existing_output_overwritten(self):
        case = self.new_case()
        case.write("lohn.txt", lodas(K1, [rec(1001)]))
        case.write("Mandant/gehalt.txt", lodas(K2, [rec(2001)]))
        case.write(zus(K1), crlf("alter Stand, länger als der neue") * 500)
        case.write(zus(K1, "csv"), b"old merged file of another extension\r\n")
        # The one of another extension stays, and the summary says it is old.
        self.expect(case.run(),
                    run_log([("lohn.txt", 1, K1), ("Mandant/gehalt.txt", 1, K2),
                             (zus(K1, "csv"), STALE)], [(K1, 1), (K2, 1)],
                            wrote(zus(K1), 1, existed=True) + wrote(zus(K2), 1)),
                    files={zus(K1): lodas(K1, [rec(1001)]), zus(K2): lodas(K2, [rec(2001)])})

    def test_link_at_output_name_is_replaced(self):
        # The link is replaced by the merged file; its target stays as it was.
        case = self.new_case()
        case.write("a.txt", lodas(K1, [rec(1001)]))
        case.write("b.txt", lodas(K2, [rec(2001)]))
        with open(os.path.join(case.outside, "ziel.txt"), "wb") as f:
            f.write(b"target of the link, untouched\r\n")
        case.symlink(zus(K1), "../outside/ziel.txt")
        case.symlink(zus(K2), "../outside/fehlt.txt")  # dangling: counts as absent
        self.expect(case.run(),
                    run_log([("a.txt", 1, K1), ("b.txt", 1, K2)], [(K1, 1), (K2, 1)],
                            wrote(zus(K1), 1, existed=True) + wrote(zus(K2), 1)),
                    files={zus(K1): lodas(K1, [rec(1001)]), zus(K2): lodas(K2, [rec(2001)])})

    def test_replaced_file_keeps_its_permissions(self):
        # The new merged file takes over the old one's permission bits, and
        # as root also its owner and group.
        case = self.new_case()
        case.write("a.txt", lodas(K1, [rec(1001)]))
        case.write(zus(K1), crlf("merged file of an earlier run"))
        os.chmod(case.path(zus(K1)), 0o640)
        owner = (NOBODY, NOBODY) if IS_ROOT else (os.getuid(), os.getgid())
        if IS_ROOT:
            os.chown(case.path(zus(K1)), *owner)
        self.expect(case.run(),
                    run_log([("a.txt", 1)], [(K1, 1)], wrote(zus(K1), 1, existed=True)),
                    files={zus(K1): lodas(K1, [rec(1001)])})
        info = os.stat(case.path(zus(K1)))
        self.assertEqual((stat.S_IMODE(info.st_mode), info.st_uid, info.st_gid),
                         (0o640, *owner))

    def test_temporary_files_of_ended_runs_removed(self):
        # Temporary files that killed runs on this computer left in the
        # working folder go; everything else stays, also what only looks
        # like one of them, another computer's (its run may still be
        # writing it on a shared folder) and those of the earlier form
        # without a computer, which may be another computer's too.
        case = self.new_case()
        case.write("a.txt", lodas(K1, [rec(1001)]))
        stale = [temporary_name(NO_PROCESS, 0), temporary_name(NO_PROCESS, 1295)]
        kept = ["notizen.tmp", temporary_name(NO_PROCESS, 2) + ".bak",
                "Mandant/" + temporary_name(NO_PROCESS, 3),
                temporary_name(NO_PROCESS, 6, computer=this_computer() ^ 1),
                f".olvex-{base36(NO_PROCESS)}-7.tmp"]
        if not WINDOWS:
            kept.append(temporary_name(os.getpid(), 4))  # a running process's
        for rel in stale + kept:
            case.write(rel, b"left behind\r\n")
        case.mkdir(temporary_name(NO_PROCESS, 5))
        self.expect(case.run(), run_log([("a.txt", 1)], [(K1, 1)], wrote(zus(K1), 1)),
                    files={zus(K1): lodas(K1, [rec(1001)]), **{rel: None for rel in stale}})

    # ---- Failing runs ---------------------------------------------------------------------------

    def test_output_name_taken_by_folder(self):
        case = self.new_case()
        case.write("a.txt", lodas(K1, [rec(1001)]))
        case.write("b.txt", lodas(K2, [rec(2001)]))
        case.write(zus(K2) + "/inhalt.dat", b"stays\r\n")
        case.write("c.txt", lodas(K3, [rec(3001)]))
        # The blocked group keeps what is there; the others are written.
        self.expect(case.run(),
                    run_log([("a.txt", 1, K1), ("b.txt", 1, K2), ("c.txt", 1, K3)],
                            [(K1, 1), (K2, 1), (K3, 1)],
                            wrote(zus(K1), 1)
                            + wrote(zus(K2), None, existed=True, failed=code("replace_folder"))
                            + wrote(zus(K3), 1)),
                    exit=1, stderr=error_report(code("replace_folder")),
                    files={zus(K1): lodas(K1, [rec(1001)]), zus(K3): lodas(K3, [rec(3001)])})

    def test_merged_file_that_may_not_be_written(self):
        # A merged file the user made read-only fails its group as opening it
        # for writing would, and stays as it is; the groups before and after
        # it are written, and the summary says which merged file is old.
        case = self.new_case()
        case.write("a.txt", lodas(K1, [rec(1001)]))
        case.write("b.txt", lodas(K2, [rec(2001)]))
        case.write("c.txt", lodas(K3, [rec(3001)]))
        case.write(zus(K2), crlf("merged file of an earlier run, read-only"))
        # Under Wine the read-only attribute bites whoever runs the tool.
        user = None if WINE else self.unprivileged_user(case)
        os.chmod(case.path(zus(K2)), 0o444)
        self.expect(self.run_as(case, user),
                    run_log([("a.txt", 1, K1), ("b.txt", 1, K2), ("c.txt", 1, K3)],
                            [(K1, 1), (K2, 1), (K3, 1)],
                            wrote(zus(K1), 1)
                            + wrote(zus(K2), None, existed=True, failed=code("no_access"))
                            + wrote(zus(K3), 1)),
                    exit=1, stderr=error_report(code("no_access")),
                    files={zus(K1): lodas(K1, [rec(1001)]), zus(K3): lodas(K3, [rec(3001)])})
        self.assertEqual(stat.S_IMODE(os.stat(case.path(zus(K2))).st_mode), 0o444)

    def test_names_with_control_characters(self):
        # A name cannot forge log lines or send control sequences to the
        # terminal: its control characters show escaped.
        case = self.new_case()
        case.write("lohn\n2026-01-01 00:00:00     Wrote 99 entries.txt", lodas(K1, [rec(1001)]))
        case.write("\x1b[2Jnotiz\t.txt", crlf("ohne Nummern"))
        self.expect(case.run(),
                    run_log([("\\u{1b}[2Jnotiz\\t.txt", NOT_LODAS),
                             ("lohn\\n2026-01-01 00:00:00     Wrote 99 entries.txt", 1)],
                            [(K1, 1)], wrote(zus(K1), 1)),
                    files={zus(K1): lodas(K1, [rec(1001)])})

    def test_killed_runs_leave_merged_files_whole(self):
        # Killed at points all through a run: every merged file is its
        # earlier self or the new one complete, nothing else changes but
        # log.txt, and a temporary file left in the moment of being put in
        # place is gone after the next run.
        case = self.new_case()
        keys = [(str(1000 + g), "00001") for g in range(8)]
        records = {key: [rec(10000 + i, f"{i},00") for i in range(20000)] for key in keys}
        for key in keys:
            case.write(f"{key[0]}.txt", lodas(key, records[key]))  # about 700 KiB each
            case.write(zus(key), crlf(f"merged file of an earlier run for {key[0]}"))
        earlier = snapshot(case.work)

        started = time.monotonic()
        first = case.run()
        self.assertEqual(first.exit, 0)
        duration = time.monotonic() - started
        merged = marked(first.messages(), {zus(key): lodas(key, records[key]) for key in keys})
        for rel, content in merged.items():
            case.write(rel, earlier[rel])

        left = []
        for point in range(1, 11):
            process = subprocess.Popen(RUNNER + [BINARY], cwd=case.work, stdin=subprocess.DEVNULL,
                                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                       env=CHILD_ENV)
            time.sleep(duration * point / 10)
            process.kill()
            process.wait(timeout=RUN_TIMEOUT)
            after = settled_snapshot(case.work)
            for rel, content in after.items():
                if rel in merged:
                    self.assertIn(content, (earlier[rel], merged[rel]), f"{rel} at point {point}")
                elif TEMPORARY_NAME.fullmatch(rel):
                    left.append(rel)
                elif rel != "log.txt":
                    self.assertEqual(content, earlier.get(rel), f"{rel} at point {point}")
            self.assertEqual(set(after) - {"log.txt"} - set(left), set(earlier),
                             f"at point {point}")

        result = case.run()
        self.assertEqual(result.exit, 0)
        self.assertEqual({rel: content for rel, content in snapshot(case.work).items()
                          if rel != "log.txt"}, {**earlier, **merged})
        if left:
            print(f"note: {len(left)} temporary file(s) outlived a kill until the next run",
                  file=sys.stderr)

    def test_disk_full_keeps_existing_output(self):
        case = self.new_case()
        error = case.mount("size=1m", "mode=0755")
        if error:
            self.skipTest(f"cannot mount a tmpfs: {error}")
        records = [rec(1000 + i, f"{i},00") for i in range(6000)]  # about 200 KiB
        case.write("gross.txt", lodas(K1, records))
        case.write(zus(K1), crlf("merged file of an earlier run, must stay intact"))
        free = os.statvfs(case.work)
        filler = free.f_bavail * free.f_frsize - 64 * 1024  # leave 64 KiB
        self.assertGreater(filler, 0)
        case.write("platzhalter.bin", b"\0" * filler)
        log = run_log([("gross.txt", 6000)], [(K1, 6000)],
                      wrote(zus(K1), None, existed=True, failed=code("disk_full")))
        self.expect(case.run(), log, exit=1, stderr=error_report(code("disk_full")))

    def test_read_only_working_folder(self):
        # Neither log.txt nor the temporary file can be created: the log
        # goes to standard output alone, the facility says so once, and the
        # run ends with the report of the creation error.
        case = self.new_case()
        user = None
        if IS_ROOT and LINUX_HOST:
            error = case.mount("size=1m", "mode=0755")
            if error:
                self.skipTest(f"cannot mount a tmpfs: {error}")
            case.write("lohn.txt", lodas(K1, [rec(1001)]))
            error = case.mount("remount", "ro")
            if error:
                self.skipTest(f"cannot make the tmpfs read-only: {error}")
            number = code("read_only_fs")
        elif IS_ROOT:
            self.skipTest("root writes into read-only folders, and no tmpfs can be mounted here")
        else:
            case.write("lohn.txt", lodas(K1, [rec(1001)]))
            os.chmod(case.work, 0o555)
            number = code("no_access")
        result = self.run_as(case, user)
        log = run_log([("lohn.txt", 1)], [(K1, 1)], wrote(zus(K1), None, failed=number))
        self.expect(result, log, exit=1,
                    stderr=log_facility_line(number) + error_report(number),
                    log_written=False)

    # ---- Conflicting record descriptions ---------------------------------------------------------

    def test_conflicting_description(self):
        d10_brutto = ("10;u_lod_bwd_buchung_brutto;abrechnung_zeitraum#bwd;pnr#bwd;la_eigene#bwd;"
                      "bs_wert_butab#bwd;")
        d11 = "11;u_lod_bwd_buchung_netto;abrechnung_zeitraum#bwd;pnr#bwd;la_eigene#bwd;"
        d20_a = "20;u_lod_psd_taetigkeit;pnr#psd;berufsbezeichnung#psd;"
        d20_b = "20;u_lod_psd_taetigkeit;pnr#psd;persgrs#psd;"
        d21_b = "21;u_lod_psd_mitarbeiter;pnr#psd;duevo_vorname#psd;duevo_familienname#psd;"
        brutto = lodas(K1, [rec(1001), "11;2023-11-01;1001;9606;-15,0;"], [d10_brutto, d11])
        # This file uses 10 only in its second data section; the first one
        # holds a comment and a blank line, which use nothing.
        standard = (lodas(K1, ["", "*10;auskommentiert"])
                    + crlf("[Bewegungsdaten]", rec(1002)))
        # The second file describes 20 differently, but uses it only in a
        # comment, and an empty line is no record: harmless, the first
        # description wins. A record in any other data section uses it.
        first = lodas(K1, [rec(1003)], [DESC10, d20_a])
        second_records = [rec(1004), "", "*20;auskommentiert"]
        second = lodas(K1, second_records, [DESC10, d20_b])
        second_notes = second + crlf("[Hinweisdaten]", "20;1001;Lohnbuchhalterin;")
        # Master data use their descriptions as bookings do.
        staff = [(n, lodas_file(K1, ("Satzbeschreibung", [DESC10, d]),
                                ("Stammdaten", [person(pnr, surname)]),
                                ("Bewegungsdaten", [rec(pnr)])))
                 for n, d, pnr, surname in [("a.txt", D21, 1001, "Müller"),
                                            ("b.txt", d21_b, 1002, "Schmidt")]]
        desc10_open = DESC10.rstrip(";")
        self.check_merges([
            ("the later file uses the number: skipped",
             [("a.txt", brutto, 2), ("b.txt", standard, conflict_warn(10, first_file("a.txt")))]),
            ("the other way round",
             [("a.txt", standard, 1), ("b.txt", brutto, conflict_warn(10, first_file("a.txt")))]),
            ("the later file does not use the number: merged",
             [("a.txt", first, 1), ("b.txt", second, 1)]),
            ("the other way round",
             [("a.txt", second, 1), ("b.txt", first, 1)]),
            ("used in notes: skipped",
             [("a.txt", first, 1),
              ("b.txt", second_notes, conflict_warn(20, first_file("a.txt")))]),
            ("used by master data only: skipped",
             [(staff[0][0], staff[0][1], 2),
              (staff[1][0], staff[1][1], conflict_warn(21, first_file("a.txt")))]),
            ("the description kept is an earlier file's: that file is named",
             [("a.txt", lodas(K1, [rec(1001)]), 1),
              ("b.txt", staff[0][1].replace(b"1001", b"1002"), 2),
              ("c.txt", staff[1][1].replace(b"1002", b"1003"),
               conflict_warn(21, earlier_file("b.txt")))]),
            ("differing only by a final semicolon: merged, the first written",
             [("a.txt", lodas(K1, [rec(1001)]), 1),
              ("b.txt", lodas(K1, [rec(1002)], [desc10_open]), 1)]),
            ("the other way round",
             [("a.txt", lodas(K1, [rec(1001)], [desc10_open]), 1),
              ("b.txt", lodas(K1, [rec(1002)]), 1)]),
        ])

    # ---- Lossless merge ----------------------------------------------------------------------

    def test_master_data_and_missing_sections(self):
        def satz(*lines):
            return ("Satzbeschreibung", list(lines))

        def stamm(*lines):
            return ("Stammdaten", list(lines))

        def bew(*lines):
            return ("Bewegungsdaten", list(lines))

        hinweis = ("Hinweisdaten", ["Hinweis: Urlaubsgeld im Juni"])
        lf_first = (lf("[Allgemein]", "Ziel=LODAS", "Version_SST=1.0", "BeraterNr=1234567",
                       "MandantenNr=00042", *SETTINGS, "Kommentar=Lohnbüro Müller & Söhne",
                       "[Satzbeschreibung]", DESC10, "[Hinweisdaten]", "Hinweis: Juni")
                    + b"Hinweis: ohne Zeilenende")
        self.check_merges([
            ("master data in two files",
             [("a.txt", lodas_file(K1, satz(DESC10, D21), stamm(person(1001, "Müller")),
                                   bew(rec(1001))), 2),
              ("b.txt", lodas_file(K1, satz(DESC10, D21), stamm(person(1002, "Schäfer")),
                                   bew(rec(1002))), 2)],
             lodas_file(K1, satz(DESC10, D21), stamm(person(1001, "Müller")), bew(rec(1001)),
                        stamm(person(1002, "Schäfer")), bew(rec(1002)))),
            ("a master-data file first: the bookings after its master data",
             [("Eintritte_2026_01.txt", lodas_file(K1, satz(D21), stamm(person(1003, "Neumann"))),
               1),
              ("Lohn_2026_01.txt", lodas_file(K1, satz(DESC10), bew(rec(1001), rec(1003))), 2)],
             lodas_file(K1, satz(DESC10, D21), stamm(person(1003, "Neumann")),
                        bew(rec(1001), rec(1003)))),
            ("a first file without descriptions: its bookings would be read with another's",
             [("a.txt", lodas_file(K1, bew(rec(1001))),
               refused("Satzbeschreibung 10 not found in the file")),
              ("b.txt", lodas(K1, [rec(1002)]), 1)]),
            ("a first file without descriptions: the descriptions after its settings",
             [("a.txt", lodas_file(K1, bew("* noch keine Buchungen"), hinweis), 1),
              ("b.txt", lodas_file(K1, satz(DESC10, D21), stamm(person(1002, "Schäfer")),
                                   bew(rec(1002))), 2)],
             lodas_file(K1, satz(DESC10, D21), bew("* noch keine Buchungen"), hinweis,
                        stamm(person(1002, "Schäfer")), bew(rec(1002)))),
            ("a first file's notes stay before the next file's bookings",
             [("a.txt", lodas_file(K1, satz(D21), stamm(person(1001, "Müller")), hinweis), 2),
              ("b.txt", lodas_file(K1, satz(DESC10), bew(rec(1001))), 1)],
             lodas_file(K1, satz(DESC10, D21), stamm(person(1001, "Müller")), hinweis,
                        bew(rec(1001)))),
            ("a first file ending mid-line: a line break of the group's kind before the next file",
             [("a.txt", lf_first, 2), ("b.txt", lodas(K1, [rec(1001)], eol=b"\n"), 1)],
             lf("[Allgemein]", "Ziel=LODAS", "Version_SST=1.0", "BeraterNr=1234567",
                "MandantenNr=00042", *SETTINGS, "Kommentar=Lohnbüro Müller & Söhne",
                "[Satzbeschreibung]", DESC10, "[Hinweisdaten]", "Hinweis: Juni",
                "Hinweis: ohne Zeilenende", "[Bewegungsdaten]", rec(1001))),
        ])

    def test_settings_conflicts(self):
        # A file whose records would be read with other settings than its
        # own under the first file's [Allgemein] is refused, naming the key,
        # both values and the first file: a key stated by one of the two
        # files only counts as well.
        def data(pnr, separator=";"):
            return (("Satzbeschreibung", [DESC10.replace(";", separator),
                                          D21.replace(";", separator)]),
                    ("Stammdaten", [person(pnr, "Lehmann").replace(";", separator)]),
                    ("Bewegungsdaten", [rec(pnr).replace(";", separator)]))

        def bookings(pnr):
            return (("Satzbeschreibung", [DESC10]), ("Bewegungsdaten", [rec(pnr)]))

        table = []
        for key, first, other in [
                ("Feldtrennzeichen", ";", ","), ("Zahlenkomma", ",", "."),
                ("Datumsformat", "JJJJ-MM-TT", "TT.MM.JJJJ"), ("Stringbegrenzer", "'", '"'),
                ("Kommentarzeichen", "#", "*"), ("BetrieblichePNrVerwenden", "Nein", "Ja"),
                ("StammdatenGueltigAb", "01.01.2026", "01.02.2026")]:
            separator = other if key == "Feldtrennzeichen" else ";"
            table.append((f"{key} differs",
                          [("a.txt", lodas_file(K1, *data(1001), settings=(f"{key}={first}",)), 2),
                           ("b.txt", lodas_file(K1, *data(1002, separator),
                                                settings=(f"{key}={other}",)),
                            setting_warn(key, other, first, first_file("a.txt")))]))
        no_date = ("Stringbegrenzer='",)
        table += [
            ("the first file decides: a key only a later file states, a file that matches",
             [("a.txt", lodas_file(K1, *bookings(1001), settings=no_date), 1),
              ("b.txt", lodas_file(K1, *bookings(1002), settings=("Datumsformat=JJJJ-MM-TT",
                                                                 "Stringbegrenzer='")),
               setting_warn("Datumsformat", "JJJJ-MM-TT", None, first_file("a.txt"))),
              ("c.txt", lodas_file(K1, *bookings(1003), settings=no_date), 1)]),
            ("a key only the first file states",
             [("a.txt", lodas_file(K1, *bookings(1001)), 1),
              ("b.txt", lodas_file(K1, *bookings(1002), settings=no_date),
               setting_warn("Datumsformat", None, "JJJJ-MM-TT", first_file("a.txt")))]),
            ("Ziel in another case means the same; another Version_SST does not",
             [("a.txt", lodas(K1, [rec(1001)]), 1),
              ("b.txt", lodas(K1, [rec(1002)]).replace(b"Ziel=LODAS", b"Ziel=lodas"), 1),
              ("c.txt", lodas(K1, [rec(1003)]).replace(b"Version_SST=1.0", b"Version_SST=1.1"),
               setting_warn("Version_SST", "1.1", "1.0", first_file("a.txt")))]),
            ("StammdatenGueltigAb differing in a file without master data",
             [("a.txt", lodas_file(K1, *data(1001), settings=("StammdatenGueltigAb=01.01.2026",)),
               2),
              ("b.txt",
               lodas_file(K1, *bookings(1002), settings=("StammdatenGueltigAb=01.02.2026",)), 1)]),
        ]
        self.check_merges(table)

    def test_one_rulebook(self):
        # Each file is read as the payroll system reads it: section names and
        # setting keys in any case and with blanks around, every section
        # merged, record numbers by their value; what would read otherwise
        # in the merged file is refused with its reason.
        def section(name, *lines):
            return (name, list(lines))

        other_dates = ("Stringbegrenzer='",)
        notes = section("Hinweisdaten", "1002;Krankenkasse: AOK")
        removal = section("Entfernen", "10;1002")
        pipe = ("Datumsformat=JJJJ-MM-TT", "Stringbegrenzer='", "Feldtrennzeichen=|")
        d10_pipe = DESC10.replace(";", "|")
        dates = lodas(K1, [rec(1002)]).replace(b"Datumsformat=JJJJ-MM-TT", b"%s")
        other = setting_warn("Datumsformat", "TT.MM.JJJJ", "JJJJ-MM-TT", first_file("a.txt"))
        table = [
            ("a later file's notes and removals are merged, in its order",
             [("a.txt", lodas(K1, [rec(1001)]), 1),
              ("b.txt", lodas_file(K1, section("Satzbeschreibung", DESC10),
                                   section("Bewegungsdaten", rec(1002)), notes, removal), 3)]),
            ("settings in any spelling: datumsformat=",
             [("a.txt", lodas(K1, [rec(1001)]), 1),
              ("b.txt", dates % b"datumsformat=TT.MM.JJJJ", other)]),
            ("settings in any spelling: blanks around the =",
             [("a.txt", lodas(K1, [rec(1001)]), 1),
              ("b.txt", dates % b"Datumsformat = TT.MM.JJJJ", other)]),
            ("settings in a second [Allgemein]",
             [("a.txt", lodas(K1, [rec(1001)]), 1),
              ("b.txt", lodas_file(K1, section("Allgemein", "Datumsformat=TT.MM.JJJJ"),
                                   section("Satzbeschreibung", DESC10),
                                   section("Bewegungsdaten", rec(1002)), settings=other_dates),
               other)]),
            ("settings in [allgemein] and [ Allgemein ]",
             [("a.txt", lodas(K1, [rec(1001)]), 1),
              ("b.txt", (dates % b"Datumsformat=TT.MM.JJJJ").replace(b"[Allgemein]",
                                                                     b"[allgemein]"), other),
              ("c.txt", (dates % b"Datumsformat=TT.MM.JJJJ").replace(b"[Allgemein]",
                                                                     b" [ Allgemein ] ")
               .replace(b";1002;", b";1003;"),
               other)]),
            ("sections in other spellings in a later file, written as it writes them",
             [("a.txt", lodas_file(K1, section("Satzbeschreibung", DESC10, D21),
                                   section("Stammdaten", person(1001, "Müller")),
                                   section("Bewegungsdaten", rec(1001))), 2),
              ("b.txt", lodas_file(K1, section("SATZBESCHREIBUNG", DESC10, D21),
                                   section("STAMMDATEN", person(1002, "Schäfer")),
                                   section("bewegungsdaten", rec(1002))), 2)],
             lodas_file(K1, section("Satzbeschreibung", DESC10, D21),
                        section("Stammdaten", person(1001, "Müller")),
                        section("Bewegungsdaten", rec(1001)),
                        section("STAMMDATEN", person(1002, "Schäfer")),
                        section("bewegungsdaten", rec(1002)))),
            ("another field separator: one layout of a number, or a refusal",
             [("a.txt", lodas(K1, [rec(1001).replace(";", "|")], [d10_pipe], settings=pipe)
               .replace(b"[Satzbeschreibung]", b"[Satzbeschreibung]\r\n11|x;y"), 1),
              ("b.txt", lodas(K1, [rec(1002).replace(";", "|")], [d10_pipe + "|"], settings=pipe),
               1),
              ("c.txt", lodas(K1, [rec(1003).replace(";", "|")], ["10|anders"], settings=pipe),
               conflict_warn(10, first_file("a.txt")))]),
            ("record numbers by their value",
             [("a.txt", lodas(K1, [rec(1001)]), 1),
              ("b.txt", lodas(K1, [rec(1002)], [" 10;anders;;pnr#bwd"]),
               conflict_warn(10, first_file("a.txt"))),
              ("c.txt", lodas(K1, [rec(1003)], ["010;anders;;pnr#bwd"]),
               conflict_warn("010", first_file("a.txt"))),
              ("d.txt", lodas(K1, [rec(1004, satz="010")], ["10;ganz anders"]),
               conflict_warn(10, first_file("a.txt"))),
              ("e.txt", lodas(K1, [rec(1005)], ["010" + DESC10[2:]]), 1)]),
            ("a number the file describes twice itself",
             [("a.txt", lodas(K1, [rec(1001, satz="1400")], ["1400;erste;", "1400;zweite;"]),
               refused("Satzbeschreibung 1400 is described twice in the file")),
              ("b.txt", lodas(K1, [rec(1002)]), 1)]),
            ("a first file with two description sections: one block",
             [("a.txt", lodas_file(K1, section("Satzbeschreibung", DESC10),
                                   section("Satzbeschreibung", D21),
                                   section("Bewegungsdaten", rec(1001)),
                                   section("Stammdaten", person(1001, "Müller"))), 2),
              ("b.txt", lodas(K1, [rec(1002)]), 1)],
             lodas_file(K1, section("Satzbeschreibung", DESC10, D21),
                        section("Bewegungsdaten", rec(1001)),
                        section("Stammdaten", person(1001, "Müller")),
                        section("Bewegungsdaten", rec(1002)))),
            ("a header on the last line is a header; the next file's bookings stay bookings",
             [("a.txt", lodas(K1, [rec(1001)]), 1),
              ("b.txt", lodas(K1, [rec(1002)]) + b"[Hinweisdaten]", 1),
              ("c.txt", lodas(K1, [rec(1003)]), 1)]),
            ("... also when that file comes first",
             [("b.txt", lodas(K1, [rec(1002)]) + b"[Hinweisdaten]", 1),
              ("c.txt", lodas(K1, [rec(1003)]), 1)],
             lodas(K1, [rec(1002)]) + crlf("[Hinweisdaten]", "[Bewegungsdaten]", rec(1003))),
            ("a header with a blank after the bracket",
             [("a.txt", lodas(K1, [rec(1001)]), 1),
              ("b.txt", lodas_file(K1, section("Satzbeschreibung", DESC10),
                                   section("Bewegungsdaten", rec(1002)), notes)
               + crlf("[Bewegungsdaten] ", rec(1003)), 3)],
             lodas(K1, [rec(1001)]) + crlf("[Bewegungsdaten]", rec(1002),
                                           "[Hinweisdaten]", "1002;Krankenkasse: AOK",
                                           "[Bewegungsdaten]", rec(1003))),
            ("the numbers [Allgemein] states; notes without [Allgemein]; CR line breaks",
             [("Anleitung.txt", crlf("BeraterNr=1234567 und MandantenNr=00042 eintragen"),
               NOT_LODAS),
              ("cr.txt", lodas(K1, [rec(1009)]).replace(b"\r\n", b"\r"),
               refused("lines end in CR alone: save it with CR LF")),
              ("lohn.txt", lodas(K1, [rec(1001)])
               .replace(b"MandantenNr=00042", b"MandantenNr = 00042")
               + crlf("[Hinweisdaten]", "Rückfrage an MandantenNr=43"), 2)]),
            ("a backup copy of a file",
             [("lohn_2026_03.txt", lodas(K1, [rec(1001)]), 1),
              ("lohn_2026_03_siko.txt", lodas(K1, [rec(1001)]),
               Elsewhere(refused(f"same content as {first_file('lohn_2026_03.txt')}"),
                         f"; its booking is in {zus(K1)}"))]),
        ]
        self.check_merges(table)

    def test_every_record_read_one_way(self):
        # Each row a refusal and its accepted counterpart: a merged file
        # means what importing each of its files would have meant, or the
        # file is refused with its reason.
        def section(name, *lines):
            return (name, list(lines))

        tab = ("Datumsformat=JJJJ-MM-TT", "Stringbegrenzer='", "Feldtrennzeichen=\t")
        blank = ("Datumsformat=JJJJ-MM-TT", "Stringbegrenzer='", "Feldtrennzeichen= ")
        d10_tab = DESC10.replace(";", "\t")
        reexport = (b"\xef\xbb\xbf" + lf("[Allgemein]", "BeraterNr=1234567", "MandantenNr=00042",
                                          *SETTINGS, "Ziel=LODAS", "* neu exportiert",
                                          "[Satzbeschreibung]", DESC10 + ";;",
                                          "[bewegungsdaten]", "* Januar", rec(1001), "", rec(1002)))
        self.check_merges([
            ("numbers only from [Allgemein]: a note names none",
             [("a.txt", lodas(K1, [rec(1001)]), 1),
              ("b.txt", lodas_file(K1, section("Satzbeschreibung", DESC10),
                                   section("Bewegungsdaten", rec(1002)),
                                   section("Hinweisdaten", "MandantenNr=00042"))
               .replace(b"MandantenNr=00042\r\nDatumsformat", b"MandantenNr=\r\nDatumsformat"),
               NO_MANDANT),
              ("c.txt", lodas(K1, [rec(1003)]).replace(b"BeraterNr=1234567", b"BeraterNr=7a"),
               NO_BERATER)]),
            ("one number, one rule: +10 is 10 in descriptions and records",
             [("a.txt", lodas(K1, [rec(1001)]), 1),
              ("b.txt", lodas(K1, [rec(1002, satz="+10")], ["+10;anders"]),
               conflict_warn("+10", first_file("a.txt"))),
              ("c.txt", lodas(K1, [rec(1003, satz=" +010")], ["+10" + DESC10[2:]]), 1)]),
            ("a TAB and a blank are two field separators; two bytes are none",
             [("a.txt", lodas(K1, [rec(1001).replace(";", "\t")], [d10_tab], settings=tab), 1),
              ("b.txt", lodas(K1, [rec(1002).replace(";", " ")], [DESC10.replace(";", " ")],
                              settings=blank),
               setting_warn("Feldtrennzeichen", " ", "\\t", first_file("a.txt"))),
              ("c.txt", lodas(K1, [rec(1003)], settings=SETTINGS + ("Feldtrennzeichen=||",)),
               refused("Feldtrennzeichen is not one character")),
              ("d.txt", lodas(K1, [rec(1004).replace(";", "\t")], [d10_tab], settings=tab), 1)]),
            ("every description a file gives is its own",
             [("a.txt", lodas(K1, [rec(1001)]), 1),
              ("b.txt", lodas(K1, [rec(1002)], [DESC10, "11;erste", "11;zweite"]),
               refused("Satzbeschreibung 11 is described twice in the file")),
              ("c.txt", lodas_file(K1, section("Bewegungsdaten", rec(1003))),
               refused("Satzbeschreibung 10 not found in the file")),
              ("d.txt", lodas_file(K1, section("Satzbeschreibung", D21),
                                   section("Stammdaten", person(1004, "Neu"), "22;1004;x;")),
               refused("Satzbeschreibung 22 not found in the file")),
              ("e.txt", lodas_file(K1, section("Satzbeschreibung", DESC10),
                                   section("Bewegungsdaten", rec(1005)),
                                   section("Hinweisdaten", "99;frei")), 2)]),
            ("a re-export with other comments and line breaks is a copy",
             [("a.txt", lodas(K1, [rec(1001), rec(1002)]), 2),
              ("a_neu.txt", reexport,
               Elsewhere(refused(f"same records as {first_file('a.txt')}"),
                         f"; its 2 bookings are in {zus(K1)}")),
              ("b.txt", lodas(K1, [rec(1003)]), 1)]),
            ("a byte-order mark is part of how a file is read",
             [("a.txt", b"\xef\xbb\xbf" + lodas(K1, [rec(1001)]), 1),
              ("b.txt", lodas(K1, [rec(1002)]),
               refused(f"Byte-order mark differs from {first_file('a.txt')}")),
              ("c.txt", b"\xef\xbb\xbf" + lodas(K1, [rec(1003)]), 1)]),
            ("Kommentarzeichen is named before BetrieblichePNrVerwenden",
             [("a.txt", lodas(K1, [rec(1001)]), 1),
              ("b.txt", lodas(K1, [rec(1002)], settings=SETTINGS + (
                  "BetrieblichePNrVerwenden=ja", "Kommentarzeichen=#")),
               setting_warn("Kommentarzeichen", "#", None, first_file("a.txt")))]),
        ])

    def test_one_month_one_reading(self):
        # Each row a small folder: the shapes whose merged file would mean
        # something else than importing each file, refused with their
        # reason, beside their accepted counterparts.
        def section(name, *lines):
            return (name, list(lines))

        def satz(*lines):
            return section("Satzbeschreibung", *lines)

        def stamm(*lines):
            return section("Stammdaten", *lines)

        def bew(*lines):
            return section("Bewegungsdaten", *lines)

        def plain(data):
            """`data` with settings in ASCII alone."""
            return data.replace("Kommentar=Lohnbüro Müller & Söhne".encode("cp1252"),
                                b"Kommentar=Lohnbuero")

        def numbers(berater, mandant, pnr):
            return lodas((berater, mandant), [rec(pnr)])

        d21_wrapped = ["21;u_lod_psd_mitarbeiter;pnr#psd;duevo_familienname#ps",
                       "d;duevo_vorname#psd;"]
        # The period's field named in capitals, with blanks, without #bwd.
        period = ("12;u_lod_bwd_buchung_standard; ABRECHNUNG_ZEITRAUM ;pnr#bwd;la_eigene#bwd;"
                  "bs_nr#bwd;bs_wert_butab#bwd;")
        version_db = SETTINGS + ("Version_DB=11.66",)
        utf8 = lodas(K1, [rec(1001)]).decode("cp1252").encode("utf-8")
        self.check_merges([
            ("the first file's bookings before its master data: each file in its own order",
             [("a.txt", lodas_file(K1, satz(DESC10, D21), bew(rec(1003)),
                                   stamm(person(1003, "Neumann"))), 2),
              ("b.txt", lodas_file(K1, satz(DESC10, D21), stamm(person(1004, "Weiß")),
                                   bew(rec(1004))), 2)],
             crlf("[Allgemein]", "Ziel=LODAS", "Version_SST=1.0", "BeraterNr=1234567",
                  "MandantenNr=00042", *SETTINGS, "Kommentar=Lohnbüro Müller & Söhne",
                  "[Satzbeschreibung]", DESC10, D21,
                  "[Bewegungsdaten]", rec(1003), "[Stammdaten]", person(1003, "Neumann"),
                  "[Stammdaten]", person(1004, "Weiß"), "[Bewegungsdaten]", rec(1004))),
            ("the first file's two [Allgemein] sections: the mark after the first",
             [("a.txt", lodas_file(K1, section("Allgemein", "Zahlenkomma=,"), satz(DESC10),
                                   bew(rec(1001))), 1),
              ("b.txt", lodas_file(K1, section("Allgemein", "Zahlenkomma=,"), satz(DESC10),
                                   bew(rec(1002))), 1)],
             crlf("[Allgemein]", "Ziel=LODAS", "Version_SST=1.0", "BeraterNr=1234567",
                  "MandantenNr=00042", *SETTINGS, "Kommentar=Lohnbüro Müller & Söhne",
                  "[Allgemein]", "Zahlenkomma=,", "[Satzbeschreibung]", DESC10,
                  "[Bewegungsdaten]", rec(1001), "[Bewegungsdaten]", rec(1002))),
            ("settings and descriptions before the records",
             [("a.txt", lodas(K1, [rec(1001)]), 1),
              ("b.txt", lodas_file(K1, satz(DESC10), bew(rec(1002)),
                                   section("Allgemein", "Zahlenkomma=.")),
               refused("[Allgemein] stands after records")),
              ("c.txt", lodas_file(K1, satz(DESC10), bew(rec(1003)), satz(D21),
                                   stamm(person(1003, "Neu"))),
               refused("[Satzbeschreibung] stands after records")),
              ("d.txt", lodas_file(K1, satz(DESC10), bew("* Buchungen folgen"),
                                   section("Allgemein", "Ziel=LODAS"), bew(rec(1004))), 1)]),
            ("an [Entfernen] with records closes the group",
             [("a.txt", lodas_file(K1, satz(D21), stamm(person(1001, "Müller"))), 1),
              ("b.txt", lodas_file(K1, section("Entfernen", "* nichts zu entfernen")), 0),
              ("c.txt", lodas_file(K1, section("ENTFERNEN", "21;1001")), 1),
              ("d.txt", lodas_file(K1, satz(D21), stamm(person(1001, "Müller", "Anne"))),
               refused("an [Entfernen] section removes data before it, in "
                       f"{earlier_file('c.txt')}; import this file after the merged file"))]),
            ("one Abrechnungszeitraum: the first booking's",
             [("a.txt", lodas(K1, [rec(1001, month="01"), rec(1002, month="12")]), 2),
              ("b.txt", lodas(K1, [rec(1003, month="02")]),
               period_warn("2023-02-01", "2023-01-01", first_file("a.txt"))),
              ("c.txt", lodas(K1, [rec(1004, month="01", satz="12")], [period]), 1),
              ("d.txt", lodas(K1, [rec(1005, month="12")]),
               period_warn("2023-12-01", "2023-01-01", first_file("a.txt"))),
              ("e.txt", lodas_file(K1, satz(D21), stamm(person(1006, "Neu"))), 1),
              ("f.txt", lodas(K1, [rec(1007, month="02", satz="12")], [period]),
               period_warn("2023-02-01", "2023-01-01", first_file("a.txt"))),
              ("g.txt", lodas(K1, ["10;;1008;100;2;1500,00;"]), 1)]),
            ("every setting compared, each with both values",
             [("a.txt", lodas(K1, [rec(1001)], settings=version_db), 1),
              ("b.txt", lodas(K1, [rec(1002)], settings=SETTINGS + ("Version_DB=11.63",)),
               setting_warn("Version_DB", "11.63", "11.66", first_file("a.txt"))),
              ("c.txt", lodas(K1, [rec(1003)], settings=version_db + ("Datumsangaben=TTMMJJJJ",)),
               setting_warn("Datumsangaben", "TTMMJJJJ", None, first_file("a.txt"))),
              ("d.txt", lodas(K1, [rec(1004)], settings=SETTINGS + (
                  "version_db = 11.66", "* Version_DB=11.63")), 1),
              ("e.txt", lodas(K1, [rec(1005)], settings=version_db), 1)]),
            ("several settings differ: the known keys first; a long value cut",
             [("a.txt", lodas(K1, [rec(1001)], settings=version_db), 1),
              ("b.txt", lodas(K1, [rec(1002)], settings=version_db + (
                  "Datumsangaben=TTMMJJJJ", "Zahlenkomma=.")),
               setting_warn("Zahlenkomma", ".", None, first_file("a.txt"))),
              ("c.txt", lodas(K1, [rec(1003)],
                              settings=SETTINGS + ("Version_DB=" + "1234567890" * 5,)),
               setting_warn("Version_DB", "1234567890" * 4 + "...", "11.66", first_file("a.txt"))),
              ("d.txt", lodas(K1, [rec(1004)], settings=version_db), 1)]),
            ("one encoding: the first file beyond ASCII decides",
             [("a.txt", plain(lodas_file(K1, satz(D21), stamm(person(1001, "Mueller")))), 1),
              ("b.txt", plain(lodas_file(K1, satz(D21), stamm(person(1002, "Schäfer")))), 1),
              ("c.txt", plain(lodas_file(K1, satz(D21), stamm(person(1003, "Jürgens"))))
               .decode("cp1252").encode("utf-8"),
               refused(f"encoding is UTF-8 here, cp1252 in {earlier_file('b.txt')}")),
              ("d_März_Ω.txt", plain(lodas_file(K1, satz(D21), stamm(person(1004, "Neu")))), 1),
              ("e.txt", plain(lodas_file(K1, satz(D21), stamm(person(1005, "Weiß")))), 1)]),
            ("a UTF-8 group: the mark names its files in UTF-8",
             [("Lohn März.txt", utf8, 1),
              ("Zulage.txt", lodas(K1, [rec(1003)]).decode("cp1252").encode("utf-8"), 1)]),
            ("one kind of line break",
             [("a.txt", lodas(K1, [rec(1001)]), 1),
              ("b.txt", lodas(K1, [rec(1002)], eol=b"\n"),
               refused(f"line breaks are LF here, CR LF in {first_file('a.txt')}")),
              ("c.txt", lodas(K1, [rec(1003)]).replace(b"\r\n[Bewegungsdaten]",
                                                       b"\n[Bewegungsdaten]"),
               refused("line breaks of more than one kind")),
              ("d.txt", lodas(K1, [rec(1004)]), 1)]),
            ("a lone CR splits a line for the payroll system",
             [("a.txt", lodas(K1, [rec(1001)]), 1),
              ("b.txt", lodas(K1, [rec(1002)], [DESC10 + "\r" + D21]),
               refused("a CR without LF in line 10")),
              ("c.txt", lodas(K1, [rec(1003)], [DESC10, D21]), 1)]),
            ("a record number in Stringbegrenzer is the number; a text must end in its line",
             [("a.txt", lodas(K1, [rec(1001)]), 1),
              ("b.txt", lodas(K1, ["'10';'2023-11-01';1002;100;2;1500,00;"]), 1),
              ("c.txt", lodas(K1, ["10;2023-11-01;1003;'Zulage; Nacht';2;1500,00;"]), 1),
              ("d.txt", lodas(K1, [rec(1004), "10;2023-11-01;1004;'offen;2;1500,00;"]),
               refused("a text in Stringbegrenzer does not end in line 13"))]),
            ("a wrapped description has no record number",
             [("a.txt", lodas_file(K1, satz(D21, DESC10), stamm(person(1001, "Müller")),
                                   bew(rec(1001))), 2),
              ("b.txt", lodas_file(K1, satz(*d21_wrapped, DESC10), stamm(person(1002, "Neu")),
                                   bew(rec(1002))),
               refused("Satzbeschreibung in line 11 has no record number"))]),
            ("lines of blanks are no records; an empty number is named by its line",
             [("a.txt", lodas_file(K1, satz(D21), stamm(person(1001, "Müller"), " ",
                                                        person(1002, "Schäfer"), "\t ",
                                                        person(1003, "Weiß"), " ")), 3),
              ("b.txt", lodas(K1, [rec(1004), ";1"]),
               refused("Satzbeschreibung in line 13 not found in the file"))]),
            ("one client, one spelling",
             [("a.txt", lodas(K1, [rec(1001)]), 1),
              ("b.txt", numbers("1234567", "42", 1002),
               refused(f"Mandantennummer 42 is written 00042 in {dot_path('a.txt')}, "
                       "an earlier file of the same client")),
              ("c.txt", numbers("01234567", "042", 1003),
               refused(f"Beraternummer 01234567 is written 1234567 in {dot_path('a.txt')}, "
                       "an earlier file of the same client")),
              ("d.txt", numbers(*K1, 1004), 1)]),
        ])

    def test_never_paid_twice(self):
        # Each row a small folder: files whose bookings would be paid twice,
        # or whose refusal the clerk must act on, beside their accepted
        # counterparts.
        def section(name, *lines):
            return (name, list(lines))

        d21_other = "21;u_lod_psd_mitarbeiter;pnr#psd;duevo_vorname#psd;duevo_familienname#psd;"
        first = lodas_file(K1, section("Satzbeschreibung", DESC10, D21),
                           section("Stammdaten", person(1001, "Müller")),
                           section("Bewegungsdaten", rec(1001)))
        second = lodas(K1, [rec(1002)])
        other_dates = ("Datumsformat=TT.MM.JJJJ", "Stringbegrenzer='")
        tree = "Mandant 00042/"
        utf16 = lodas(K1, [rec(1002)]).decode("cp1252")
        self.check_merges([
            ("a cumulative export holds every booking of an earlier file",
             [("a.txt", lodas(K1, [rec(1001), rec(1002)]), 2),
              ("b.txt", lodas(K1, [rec(1001), rec(1002), rec(1003)]),
               refused(f"2 of its 3 bookings are in {first_file('a.txt')}")),
              ("c.txt", lodas(K1, [rec(1003)]), 1)]),
            ("a merged file without its mark beside its inputs; master data twice change nothing",
             [("a.txt", first, 2), ("b.txt", second, 1),
              ("c.txt", lodas_file(K1, section("Satzbeschreibung", D21),
                                   section("Stammdaten", person(1001, "Müller"))), 1),
              ("sammel.txt", merge(first, second),
               refused(f"its 2 bookings are in {dot_path('a.txt')}, {dot_path('b.txt')}, "
                       "earlier files of the same group"))]),
            ("the records of a master-data file and a last booking without a line break count",
             [("Eintritte.txt", lodas_file(K1, section("Satzbeschreibung", D21), section(
                 "Stammdaten", person(1001, "Müller"), person(1002, "Schäfer"), "",
                 "* zum 1. November", person(1003, "Weiß"), person(1004, "Köhler"))), 4),
              ("Lohn.txt", lodas(K1, [rec(1001), rec(1002)])[:-2], 2)]),
            ("a refusal names its reference and both values",
             [("a.txt", lodas(K1, [rec(1001)]), 1),
              ("b.txt", lodas(K1, [rec(1002)], settings=other_dates),
               setting_warn("Datumsformat", "TT.MM.JJJJ", "JJJJ-MM-TT", first_file("a.txt"))),
              ("c.txt", first.replace(b"1001", b"1003"), 2),
              ("d.txt", lodas_file(K1, section("Satzbeschreibung", DESC10, d21_other),
                                   section("Stammdaten", person(1004, "Neu")),
                                   section("Bewegungsdaten", rec(1004))),
               conflict_warn(21, earlier_file("c.txt")))]),
            ("most files refused for the first file: check that file first",
             [(tree + "Arbeitszeit.txt", lodas(K1, [rec(1001)], settings=other_dates), 1)]
             + [(tree + f"Lohn_{n}.txt", lodas(K1, [rec(1001 + n)]),
                 setting_warn("Datumsformat", "JJJJ-MM-TT", "TT.MM.JJJJ",
                              first_file(tree + "Arbeitszeit.txt"))) for n in (1, 2, 3)]),
            ("a shopping list is no LODAS file; notes with [Allgemein] lack the numbers",
             [("Anleitung.txt", crlf("[Allgemein]", "BeraterNr und MandantenNr eintragen"),
               NO_BERATER),
              ("Einkaufsliste.txt", crlf("Milch", "Kaffee für das Büro"), NOT_LODAS),
              ("lohn.txt", lodas(K1, [rec(1001)]), 1)]),
            ("a UTF-16 file is refused before anything else is read",
             [("a.txt", BOM + lodas(K1, [rec(1001)]).decode("cp1252").encode("utf-8"), 1),
              ("b.txt", "\ufeff".encode("utf-16-le") + utf16.encode("utf-16-le"),
               refused("a UTF-16 file: save it as ANSI or UTF-8 and start again")),
              ("c.txt", "\ufeff".encode("utf-16-be") + utf16.encode("utf-16-be"),
               refused("a UTF-16 file: save it as ANSI or UTF-8 and start again"))]),
        ])

    def test_one_ledger_of_bookings(self):
        # Each row a small folder of one run: a booking is the same booking
        # by its values, however its line is written, and a file with one
        # booking that an earlier file of its client holds is not merged;
        # a file whose bookings all differ is. The summary never tells to
        # import on its own a file whose bookings are elsewhere.
        def section(name, *lines):
            return (name, list(lines))

        original = lodas(K1, [rec(101, "160,00"), rec(102, "152,50")])
        version_db = SETTINGS + ("Version_DB=11.66",)
        written_otherwise = lodas_file(
            K1, section("Satzbeschreibung", "010" + DESC10[2:]),
            section("Bewegungsdaten", "010;'2023-11-01';0101;100;2;160,0"))
        old_merged = merge(lodas(K1, [rec(101, "160,00")]), lodas(K1, [rec(999)]))
        self.check_merges([
            ("a corrected full re-export beside its original",
             [("lohn_2026_01.txt", original, 2),
              ("lohn_2026_01_korrigiert.txt",
               lodas(K1, [rec(101, "160,00"), rec(102, "155,00"), rec(103)]),
               refused(f"1 of its 3 bookings is in {first_file('lohn_2026_01.txt')}"))]),
            ("... and files that share no booking: every one differs in a value",
             [("lohn_2026_01.txt", original, 2),
              ("lohn_2026_01_nachtrag.txt",
               lodas(K1, [rec(101, "160,01"), rec(102, "152,50", month="11").replace(
                   ";100;", ";101;"), rec(103)]), 3)]),
            ("the same booking written otherwise: record number, Stringbegrenzer, zeros, the end",
             [("a.txt", original, 2),
              ("b.txt", written_otherwise,
               refused(f"its booking is in {first_file('a.txt')}"))]),
            ("a refused original whose re-export was merged: not to be imported on its own",
             [("lohn.txt", lodas(K1, [rec(101, "160,00"), rec(102, "152,50")],
                                settings=version_db), 2),
              ("lohn_alt.txt", lodas(K1, [rec(102, "152,50"), rec(101, "160,00")],
                                     settings=SETTINGS + ("Version_DB=11.63",)),
               Elsewhere(setting_warn("Version_DB", "11.63", "11.66", first_file("lohn.txt")),
                         f"; its 2 bookings are in {zus(K1)}"))]),
            ("two refused files that share a booking name each other",
             [("a.txt", lodas(K1, [rec(101)]), 1),
              ("b.txt", lodas(K1, [rec(102)], settings=version_db),
               Elsewhere(setting_warn("Version_DB", None, "not stated", first_file("a.txt"))
                         .replace("Version_DB is not stated here, not stated",
                                  "Version_DB is 11.66 here, not stated"),
                         f"; its booking is in {dot_path('c.txt')} too, which is not merged "
                         "either")),
              ("c.txt", lodas(K1, [rec(102), rec(103)], settings=version_db),
               Elsewhere(setting_warn("Version_DB", "11.66", None, first_file("a.txt")),
                         f"; 1 of its 2 bookings is in {dot_path('b.txt')} too, which is not "
                         "merged either")),
              ("d.txt", lodas(K1, [rec(104)], settings=version_db),
               setting_warn("Version_DB", "11.66", None, first_file("a.txt")))]),
            ("earlier merged files: in a sub-folder, of the other extension, with more bookings",
             [("Archiv/Zusammenfassung_1234567_00042.txt", merge(original),
               Elsewhere(NAMED_ZUS, f"; its 2 bookings are in {zus(K1)}")),
              ("Archiv/Zusammenfassung_alt.txt", old_merged,
               Elsewhere(NAMED_ZUS, f"; 1 of its 2 bookings is in {zus(K1)}; holds 1 booking "
                                    "that no merged file of this run holds")),
              ("Archiv/Zusammenfassung_fremd.txt", merge(lodas(K1, [rec(998)])), NAMED_ZUS),
              (zus(K1, "csv"), merge(original),
               Elsewhere(STALE, f"; its 2 bookings are in {zus(K1)}")),
              ("lohn.txt", original, 2)]),
        ])

    def test_imported_bookings_never_paid_again(self):
        # A month of two runs: run, import (the payroll system renames the
        # merged file to .sic and puts the date and time of the import
        # before its name), then files arrive again. Each row what arrives,
        # refused for bookings imported already whatever else it holds; new
        # bookings are merged.
        sic = "20270104_0930_Zusammenfassung_1234567_00042.sic"
        month = lodas(K1, [rec(1001), rec(1002)])
        sep = "\\" if WINDOWS else "/"

        def with_sic(in_it):
            return refused(f"{in_it} imported already with {dot_path(sic)}")

        rows = [
            ("the clerk's file saved once more, a blank line more at its end",
             [("a.txt", month + b"\r\n", with_sic("its 2 bookings were"))]),
            ("the exporting program added a booking to the file",
             [("a.txt", lodas(K1, [rec(1001), rec(1002), rec(1003)]),
               with_sic("2 of its 3 bookings were"))]),
            ("a cumulative file of the month plus a booking, beside the file imported",
             [("a.txt", month, imported_warn(sic)),
              ("monat.txt", lodas(K1, [rec(1002), rec(1001), rec(1004)]),
               with_sic("2 of its 3 bookings were"))]),
            ("part of the file imported",
             [("teil.txt", lodas(K1, [rec(1002)]), with_sic("its booking was"))]),
            ("a re-export that writes the client's number otherwise",
             [("neu.txt", lodas(("1234567", "42"), [rec(1001), rec(1002)]),
               with_sic("its 2 bookings were"), ("1234567", "42"))]),
            ("new bookings are merged",
             [("b.txt", lodas(K1, [rec(1005)]), 1)]),
        ]
        for title, arriving in rows:
            with self.subTest(title):
                case = self.new_case()
                case.write("a.txt", month)
                self.assertEqual(case.run().exit, 0)
                os.rename(case.path(zus(K1)), case.path(sic))
                case.inputs[sic] = case.read(sic)
                del case.inputs["a.txt"]
                os.remove(case.path("a.txt"))
                for rel, data, *_ in arriving:
                    case.write(rel, data)
                merged = [(rel, data) for rel, data, found, *_ in arriving
                          if isinstance(found, int)]
                groups = [(K1, sum(found for _, _, found, *_ in arriving
                                   if isinstance(found, int)))] if merged else []
                self.expect(case.run(),
                            run_log([(rel, found, *key) for rel, _, found, *key in arriving],
                                    groups,
                                    wrote(zus(K1), groups[0][1]) if merged else [], sic=[sic]),
                            files={zus(K1): merge(*[data for _, data in merged])} if merged
                            else {})

        # A file refused, then imported on its own (renamed to x.sic, with no
        # mark): a copy of it is refused by its bookings; and the merged
        # file's mark cut short, or one without digests, still blocks every
        # booking it holds.
        for title, mark_lines in [
                ("a mark cut short", lambda lines: lines[:1]),
                ("a mark written before marks held digests",
                 lambda lines: [line.split(b", digest")[0] + b")" if b"digest" in line else line
                                for line in lines])]:
            with self.subTest(title):
                case = self.new_case()
                case.write("a.txt", month)
                case.write("x.txt", lodas(K1, [rec(1009)], settings=SETTINGS + ("Version_DB=1",)))
                self.assertEqual(case.run().exit, 0)
                data = case.read(zus(K1))
                head, _, rest = data.partition(b"* Merged by")
                mark, _, tail = (b"* Merged by" + rest).partition(b"[Satzbeschreibung]")
                lines_of_mark = [line for line in mark.split(b"\r\n") if line]
                cut = head + b"\r\n".join(mark_lines(lines_of_mark)) + b"\r\n" + \
                    b"[Satzbeschreibung]" + tail
                os.remove(case.path(zus(K1)))
                case.write(sic, cut)
                os.rename(case.path("x.txt"), case.path("x.sic"))
                case.inputs["x.sic"] = case.read("x.sic")
                del case.inputs["x.txt"]
                case.write("x (1).txt", case.inputs["x.sic"])
                self.expect(case.run(),
                            run_log([("a.txt", with_sic("its 2 bookings were")),
                                     ("x (1).txt",
                                      refused(f"its booking was imported already with "
                                              f"{dot_path('x.sic')}"))],
                                    [], [], sic=[sic, "x.sic"]))
        del sep

    def test_imported_files_never_merged_again(self):
        # The payroll system renames a file it imported to .sic. Such a file
        # is never read as an input; when it is a merged file, every input
        # its mark lists by digest that the run finds again, wherever it now
        # lies, is refused; a changed input is merged.
        case = self.new_case()
        month = lodas(K1, [rec(1001), rec(1002)])
        bonus = lodas(K1, [rec(1003)])
        case.write("Mandant 00042/lohn_2023_11.txt", month)
        case.write("Mandant 00042/zulagen_2023_11.txt", bonus)
        log = run_log([("Mandant 00042/lohn_2023_11.txt", 2),
                       ("Mandant 00042/zulagen_2023_11.txt", 1)], [(K1, 3)], wrote(zus(K1), 3))
        self.expect(case.run(), log, files={zus(K1): merge(month, bonus)})

        imported = "Zusammenfassung_1234567_00042.sic"
        os.rename(case.path(zus(K1)), case.path(imported))
        case.inputs[imported] = case.read(imported)
        os.makedirs(case.path("Archiv"))
        os.rename(case.path("Mandant 00042/lohn_2023_11.txt"), case.path("Archiv/lohn_2023_11.txt"))
        case.write("Archiv/lohn_2023_11.txt", month)
        del case.inputs["Mandant 00042/lohn_2023_11.txt"]
        corrected = lodas(K1, [rec(1003, "1600,00")])
        case.write("Mandant 00042/zulagen_2023_11.txt", corrected)
        case.write("alt.SIC", lodas(K1, [rec(1001)]))  # an import file of its own, imported
        self.expect(case.run(),
                    run_log([("Archiv/lohn_2023_11.txt", imported_warn(imported)),
                             ("Mandant 00042/zulagen_2023_11.txt", 1)], [(K1, 1)],
                            wrote(zus(K1), 1), sic=["alt.SIC", imported]),
                    files={zus(K1): corrected})

    def test_second_run_after_a_correction(self):
        # A correction arrives after the merged file was made; the clerk
        # adds it and starts the tool again. The new merged file replaces
        # the last one, and the summary marks every file the replaced one
        # held too: if that one was imported, those files must not be
        # imported again.
        case = self.new_case()
        month = lodas(K1, [rec(1001), rec(1002)])
        bonus = lodas(K1, [rec(1003)])
        correction = lodas(K1, [rec(1002, "-1500,00")])
        case.write("lohn_2023_11.txt", month)
        case.write("zulagen_2023_11.txt", bonus)
        first = run_log([("lohn_2023_11.txt", 2), ("zulagen_2023_11.txt", 1)], [(K1, 3)],
                        wrote(zus(K1), 3))
        self.expect(case.run(), first, files={zus(K1): merge(month, bonus)})
        earlier = case.read(zus(K1))

        case.write("Korrektur/lohn_2023_11_korrektur.txt", correction)
        second = run_log([("Korrektur/lohn_2023_11_korrektur.txt", 1), ("lohn_2023_11.txt", 2),
                          ("zulagen_2023_11.txt", 1)], [(K1, 4)],
                         wrote(zus(K1), 4, existed=True), replaced={zus(K1): earlier})
        self.assertEqual(sum(line.endswith(", also in the merged file this run replaced")
                             for line in second), 2)
        self.expect(case.run(), second, files={zus(K1): merge(correction, month, bonus)})

        # A file the replaced merged file lists by its path, changed since:
        # what that file held of it may be imported already.
        earlier = case.read(zus(K1))
        changed = lodas(K1, [rec(1003, "1600,00")])
        case.write("zulagen_2023_11.txt", changed)
        third = run_log([("Korrektur/lohn_2023_11_korrektur.txt", 1), ("lohn_2023_11.txt", 2),
                         ("zulagen_2023_11.txt", 1)], [(K1, 4)],
                        wrote(zus(K1), 4, existed=True), replaced={zus(K1): earlier})
        self.assertIn("    ./zulagen_2023_11.txt (1 record), changed since the merged file this "
                      "run replaced".replace("/", "\\" if WINDOWS else "/"), third)
        self.expect(case.run(), third, files={zus(K1): merge(correction, month, changed)})

    def test_digest_matches_its_published_values(self):
        # The digest the mark gives each input is XXH64 (seed 0): the
        # suite's own, from the published description, against the
        # published values.
        for text, value in [("", "ef46db3751d8e999"), ("a", "d24ec4f1a98c6e5b"),
                            ("abc", "44bc2cf5ad770999"),
                            ("The quick brown fox jumps over the lazy dog", "0b242d361fda71bc"),
                            ("12345678901234567890123456789012", "40fd1aa52d98274c")]:
            with self.subTest(text):
                self.assertEqual(digest(text.encode()), value)

    def test_renamed_merged_file_is_never_merged_again(self):
        # A merged file says what it is: its mark lists every input with its
        # records and the digest of its bytes. A copy of it under another
        # name beside its inputs is refused instead of doubling every
        # booking, and the summary marks the inputs that the merged file
        # this run replaces holds too.
        case = self.new_case()
        month = lodas(K1, [rec(1001), rec(1002)])
        later = lodas(K1, [rec(1003)])
        case.write("Mandant 00042/lohn_2023_11.txt", month)
        case.write("Mandant 00042/lohn_2023_11_nachtrag.txt", later)
        sep = "\\" if WINDOWS else "/"
        merged = crlf("[Allgemein]", "Ziel=LODAS", "Version_SST=1.0", "BeraterNr=1234567",
                      "MandantenNr=00042", *SETTINGS, "Kommentar=Lohnbüro Müller & Söhne",
                      "* Merged by the Olvex DATEV LODAS converter from 2 files:",
                      f"*     .{sep}Mandant 00042{sep}lohn_2023_11.txt (2 records, "
                      f"digest {digest(month)})",
                      f"*     .{sep}Mandant 00042{sep}lohn_2023_11_nachtrag.txt (1 record, "
                      f"digest {digest(later)})",
                      "[Satzbeschreibung]", DESC10,
                      "[Bewegungsdaten]", rec(1001), rec(1002), "[Bewegungsdaten]", rec(1003))
        reads = [("Mandant 00042/lohn_2023_11.txt", 2),
                 ("Mandant 00042/lohn_2023_11_nachtrag.txt", 1)]
        first = case.run()
        self.assertEqual(first.exit, 0)
        self.assertEqual(case.read(zus(K1)), merged)
        case.write("Mandant 00042/Import 00042 November.txt", merged)
        self.expect(case.run(),
                    run_log([("Mandant 00042/Import 00042 November.txt",
                              Elsewhere(refused("a merged file written by this tool, so it is "
                                                "never read again"),
                                        f"; its 3 bookings are in {zus(K1)}"))] + reads, [(K1, 3)],
                            wrote(zus(K1), 3, existed=True), replaced={zus(K1): merged}),
                    files={zus(K1): merge(month, later)})

    def test_every_entry_accounted_for(self):
        # The summary names every entry named as an input that is in no
        # merged file, every link and every old merged file: after a
        # client's files left, and after a group's extension changed.
        case = self.new_case()
        case.write("Mandant 00042/lohn_2023_11.txt", lodas(K1, [rec(1001)]))
        case.write("Mandant 00043/lohn_2023_11.txt", lodas(K2, [rec(2001)]))
        self.assertEqual(case.run().exit, 0)
        earlier_k2 = case.read(zus(K2))

        shutil.rmtree(case.path("Mandant 00043"))
        case.write("Mandant 00042/lohn_2023_11_nachtrag.csv", lodas(K1, [rec(1002)]))
        case.write("Archiv/Lohnzusammenfassung_2023_11.txt", lodas(K1, [rec(1003)]))
        case.write("Archiv/LOG.TXT", crlf("alter Lauf"))
        os.mkdir(os.path.join(case.outside, "Mandant 00045"))
        case.symlink("Mandant 00045", "../outside/Mandant 00045")
        self.expect(case.run(),
                    run_log([("Archiv/LOG.TXT", NAMED_LOG),
                             ("Archiv/Lohnzusammenfassung_2023_11.txt", NAMED_ZUS),
                             ("Mandant 00042/lohn_2023_11.txt", 1),
                             ("Mandant 00042/lohn_2023_11_nachtrag.csv", 1),
                             ("Mandant 00045", LINK),
                             (zus(K2), STALE),
                             (zus(K1), Elsewhere(STALE, f"; its booking is in {zus(K1, 'csv')}"))],
                            [(K1, 2)], wrote(zus(K1, "csv"), 2)),
                    files={zus(K1, "csv"): merge(lodas(K1, [rec(1001)]), lodas(K1, [rec(1002)])),
                           zus(K2): earlier_k2})

    def test_names_in_cp1252(self):
        # Names copied from Windows keep its code page on Linux: they are
        # shown and ordered as Windows shows them, and two of them never
        # look alike in the log; the mark of a cp1252 group names them in
        # cp1252.
        case = self.new_case()
        names = [b"Lohn Mai.txt", b"Lohn M\xe4rz.txt", b"Lohn M\xf6rz \x80.txt", b"Lohn Zulage.txt"]
        for number, name in reversed(list(enumerate(names))):
            case.write(os.fsdecode(name), lodas(K1, [rec(1001 + number)]))
        log = run_log([("Lohn Mai.txt", 1), ("Lohn März.txt", 1), ("Lohn Mörz €.txt", 1),
                       ("Lohn Zulage.txt", 1)], [(K1, 4)], wrote(zus(K1), 4))
        merged = merge(*[lodas(K1, [rec(1001 + n)]) for n in range(4)])
        self.expect(case.run(), log, files={zus(K1): merged})
        self.assertIn(b"*     ./Lohn M\xf6rz \x80.txt (1 record, digest ", case.read(zus(K1)))

    def test_merged_file_in_small_letters_is_no_input(self):
        # "zusammenfassung_..." is an earlier merged file whatever its case:
        # never read, or each run would add its bookings once more.
        case = self.new_case()
        case.write("lohn.txt", lodas(K1, [rec(1001)]))
        small = zus(K1).lower()
        case.write(small, lodas(K1, [rec(1001)]))
        if WINDOWS:
            # One name on Windows: the earlier file is replaced under the
            # spelling it has.
            log = run_log([("lohn.txt", 1)], [(K1, 1)], wrote(zus(K1), 1, existed=True))
            self.expect(case.run(), log,
                        files={small: marked(log, {zus(K1): lodas(K1, [rec(1001)])})[zus(K1)]})
        else:
            # Another file on Linux, and one the user must not take for
            # this run's.
            self.expect(case.run(),
                        run_log([("lohn.txt", 1),
                                 (small, Elsewhere(STALE, f"; its booking is in {zus(K1)}"))],
                                [(K1, 1)], wrote(zus(K1), 1)),
                        files={zus(K1): lodas(K1, [rec(1001)])})

    def test_stale_merged_files_in_any_capitals(self):
        # Earlier merged files whose names differ from this run's merged file
        # in capitals alone: the summary names each one this run did not
        # write. The run's replacement takes the spelling that is the merged
        # file's own where it stands; otherwise Linux makes a new file of
        # that name, and Windows (here Wine, in a folder of Linux that tells
        # capitals apart, as a share from a Linux server or a WSL folder
        # does) replaces the one spelling it finds first.
        name = zus(K1)
        table = [
            ("the merged file's own name and one in capitals", [name, name.upper()]),
            ("two spellings, neither the merged file's own", [name.lower(), name.upper()]),
        ]
        for title, stale in table:
            with self.subTest(title):
                self.skip_if_listed(f"{self._testMethodName}[{title}]")
                case = self.new_case()
                case.write("lohn.txt", lodas(K1, [rec(1001)]))
                for earlier in stale:
                    case.write(earlier, crlf(f"last month's bookings, {earlier}"))
                result = case.run()
                log_of = lambda reads: run_log(  # noqa: E731
                    reads, [(K1, 1)], wrote(name, 1, existed=WINDOWS or name in stale))
                merged = marked(log_of([("lohn.txt", 1)]), {name: lodas(K1, [rec(1001)])})[name]
                if name in stale:
                    replaced = name
                elif WINDOWS:
                    found = [earlier for earlier in stale
                             if result.after.get("work/" + earlier) == merged]
                    self.assertEqual(len(found), 1, f"one spelling replaced: {found}")
                    replaced = found[0]
                else:
                    replaced = None
                reads = [("lohn.txt", 1)] + [
                    (earlier, STALE) for earlier in sorted(stale, key=lambda n: (n.upper(), n))
                    if earlier != replaced]
                # Under another spelling the file is the merged file all the
                # same, marked as such.
                files = ({replaced: merged} if replaced not in (None, name)
                         else {name: lodas(K1, [rec(1001)])})
                self.expect(result, log_of(reads), files=files)

    # ---- Real files ---------------------------------------------------------------------------------

    def test_real_samples(self):
        # Files written by other people's programs, as they are.
        case = self.new_case()
        source = {}
        for name in sorted(os.listdir(REAL_SAMPLES)):
            full = os.path.join(REAL_SAMPLES, name)
            if os.path.isfile(full):
                with open(full, "rb") as f:
                    source[name] = f.read()
                case.write(name, source[name])
        siko = "pbd2lodas_201908_10102_228198_lodas_siko.txt"
        feb = "lohnvorerfassung_228198_20201_02_2022_Lodas.txt"
        mar = "lohnvorerfassung_228198_20201_03_2022_Lodas.txt"
        onboarding = "onboarding_lodas_lf_only.txt"
        fragments = ["pbd2lodas_abrechnungsdaten_fragment.txt",
                     "pbd2lodas_abrechnungsdaten_fragment_2019.txt"]
        order = [feb, mar, onboarding, siko] + fragments  # name order

        # siko: master data, notes and six [Bewegungsdaten] sections, each
        # after a comment line: the merged file keeps them in their order.
        self.assertEqual(source[siko].count(b"[Bewegungsdaten]\r\n"), 6)
        siko_merged = merge(source[siko])
        self.assertEqual(siko_merged.split(b"[Stammdaten]\r\n")[1],
                         source[siko].split(b"[Stammdaten]\r\n")[1])
        # February and March are two months of one client: March, read
        # second, is refused for its Abrechnungszeitraum (before its other
        # description of record 10 could count).
        # The LF-only file's descriptions are hard-wrapped inside words: the
        # wrapped tail in its line 13 is no record number, so it is refused.
        outcome = {siko: records_of(source[siko]), feb: records_of(source[feb]),
                   mar: period_warn("2022-03-01", "2022-02-01", first_file(feb)),
                   onboarding: refused("Satzbeschreibung in line 13 has no record number"),
                   fragments[0]: NOT_LODAS, fragments[1]: NOT_LODAS}
        self.assertEqual((outcome[siko], outcome[feb]), (23, 36))
        merged = [(("228198", "20201"), merge(source[feb]), outcome[feb]),
                  (("228198", "10102"), siko_merged, outcome[siko])]
        key_of = {feb: ("228198", "20201"), mar: ("228198", "20201"), siko: ("228198", "10102")}
        self.expect(case.run(),
                    run_log([(n, outcome[n], key_of.get(n)) for n in order],
                            [(k, entries) for k, _, entries in merged],
                            [l for k, _, entries in merged for l in wrote(zus(k), entries)]),
                    files={zus(k): data for k, data, _ in merged})

    # ---- Names, memory and the console window --------------------------------------------------

    def test_names_windows_treats_specially(self):
        # Names that the Win32 layer would take for devices, and folders
        # whose names end in a dot or a blank: each is the file or folder it is.
        case = self.new_case()
        records = {"com1.txt": rec(1001), "aux.csv": rec(1002), "nul.txt": rec(1003),
                   "con.txt": rec(1004), "lpt1.txt": rec(1005), "Mandant./punkt.txt": rec(1006),
                   "Mandant /blank.txt": rec(1007)}
        for rel, record in records.items():
            case.write(rel, lodas(K1, [record]))
        record_of = {rel.split("/")[-1]: record for rel, record in records.items()}
        rel_of = {rel.split("/")[-1]: rel for rel in records}
        # Name order: "Mandant " (blank) before "Mandant." before "nul.txt".
        order = ["aux.csv", "com1.txt", "con.txt", "lpt1.txt", "blank.txt", "punkt.txt", "nul.txt"]
        self.expect(case.run(),
                    run_log([(rel_of[name], 1) for name in order], [(K1, 7)], wrote(zus(K1), 7)),
                    files={zus(K1): merge(*[lodas(K1, [record_of[name]]) for name in order])})

    def test_memory_runs_out(self):
        # A file that cannot be held in memory, or whose parts cannot, is one
        # bad input: it is skipped with an OutOfMemory error, never read in
        # part, and the run goes on with the others.
        case = self.new_case()
        head = lodas(K2, [rec(2001)])
        huge, large = (4 << 30) + 15, (2 << 30) - 2  # beyond any 32-bit size; the largest that fits
        case.sparse("riesig.txt", head, huge)
        case.sparse("gross.txt", head, large)
        # Millions of tiny sections: the file fits, its parsed form (many
        # times its size) does not.
        tiny = crlf("[Allgemein]", f"BeraterNr={K3[0]}", f"MandantenNr={K3[1]}")
        case.write("abschnitte.txt", tiny)
        with open(case.path("abschnitte.txt"), "ab") as f:
            block = b"[a]\n" * (1 << 20)
            for _ in range(96):
                f.write(block)
        tiny_size = len(tiny) + 96 * len(block)
        case.write("lohn.txt", lodas(K1, [rec(1001)]))

        def too_large(size):
            return ("    Error while reading file, skipping it: Custom { kind: OutOfMemory, error: "
                    f'"not enough memory to read a file of {size} bytes" }}')
        outcome = {"riesig.txt": too_large(huge), "gross.txt": too_large(large),
                   "abschnitte.txt": "    Error while reading file, skipping it: Custom { kind: "
                                     "OutOfMemory, error: \"not enough memory to parse a file of "
                                     f'{tiny_size} bytes" }}',
                   "lohn.txt": 1}
        result = case.run(memory_limit=MEMORY_LIMIT)
        order = ["abschnitte.txt", "gross.txt", "lohn.txt", "riesig.txt"]
        self.expect(result,
                    run_log([(name, outcome[name]) for name in order], [(K1, 1)],
                            wrote(zus(K1), 1)),
                    files={zus(K1): lodas(K1, [rec(1001)])})

    def test_memory_runs_out_while_merging(self):
        # A merged file that memory does not suffice for is its group's
        # failure alone: the other groups are written, the summary too, and
        # the run ends with status 1. No folder shows it end to end any
        # more: merging a group needs less memory than reading its files
        # did (a list of 16 bytes a description against their 72 and
        # more), so whatever fits to be read fits to be merged, but for a
        # window of sizes that moves with every build's use of memory and
        # was gone in the next. The unit test
        # AMergedFileThatMemoryDoesNotSufficeForIsThatGroupsFailureAlone
        # shows it in every build, with allocations that fail on purpose.
        self.skipTest("merging needs less memory than reading the same files: no folder is "
                      "read within a limit and not merged; the unit test "
                      "AMergedFileThatMemoryDoesNotSufficeForIsThatGroupsFailureAlone shows it")

    def test_started_from_explorer(self):
        # Whenever the console was made for the program alone (its parent let
        # go of its own console before it could look, as Explorer, another
        # file manager or a shortcut start it), the run ends with its closing
        # block on the console itself, in German, and waits for Enter; log.txt
        # and standard output stay as they are, and standard error says
        # nothing the block says. Started from a command prompt (which shares
        # its console) or by the task scheduler, it never waits. Under Wine a
        # program started straight from a Unix terminal has a console of its
        # own too: the command prompt is cmd.exe.
        ready = f"  {zus(K1)}   1 Satz   Zeitraum 2023-11-01"
        fertig = ["Fertig.", "Zum Import bereit:", ready]
        table = [  # title, parent, what the folder holds besides lohn.txt, exit status, rows
            ("double-click in Explorer", "explorer.exe", None, 0, fertig),
            ("another file manager; the guide, a note, a file of CR line breaks", "TOTALCMD.EXE",
             "guide, notes, cr", 0,
             fertig + ["Selbst erledigen: 1 Datei, zuerst .\\lohn_mac.txt",
                       "Keine LODAS-Dateien: 1 Datei, unverändert gelassen"]),
            ("merged file not written", "explorer.exe", "blocked", 1,
             block_rows(f"Fehlgeschlagen: {zus(K1)} konnte nicht geschrieben werden "
                        f"({os_text(code('replace_folder'))}).")
             + ["Zum Import bereit: keine Zusammenfassungsdatei.",
                "Zusammenfassung nicht geschrieben: 1 Datei; Ursache beheben, neu starten"]),
            ("log.txt not written, no lock to be had", "explorer.exe", "log folder", 0,
             fertig + block_rows("log.txt nicht geschrieben "
                                 f"({os_text(code('open_folder_for_writing'))}); die "
                                 "Zusammenfassung steht oben im Fenster.")
             + ["Ohne Sperre des Ordners gelaufen: Starten Sie hier nie zwei Läufe zugleich."]),
            ("log.txt another clerk's, locked for reading", "explorer.exe", "log unwritable", 0,
             fertig + block_rows(f"log.txt nicht geschrieben ({os_text(code('no_access'))}); die "
                                 "Zusammenfassung steht oben im Fenster.")),
            # Nothing else to say: this run did nothing, and log.txt is not its own.
            ("another run working in the folder", "explorer.exe", "log held", 1,
             block_rows("Fehlgeschlagen: Ein anderer Lauf des Programms arbeitet in diesem "
                        "Ordner, oder ein anderes Programm hält log.txt offen; dieser Lauf hat "
                        "nichts getan. Starten Sie neu, wenn der andere fertig oder log.txt "
                        "geschlossen ist.")),
            # Two clerks: the other one's run holds log.txt, which this one may not write.
            ("another clerk's run working in the folder", "explorer.exe", "log held unwritable",
             1,
             block_rows("Fehlgeschlagen: Ein anderer Lauf des Programms arbeitet in diesem "
                        "Ordner, oder ein anderes Programm hält log.txt offen; dieser Lauf hat "
                        "nichts getan. Starten Sie neu, wenn der andere fertig oder log.txt "
                        "geschlossen ist.")),
            ("a file another program holds open", "explorer.exe", "input held", 1,
             block_rows("Fehlgeschlagen: Den Zusammenfassungen fehlen Dateien, die nicht gelesen "
                        "werden konnten.")
             + ["Zum Import bereit:", ready]
             + block_rows("Nicht lesbar: 1 Datei; schließen Sie die Programme, die sie geöffnet "
                          "haben, und starten Sie neu.")),
            ("task scheduler", "taskeng.exe", None, 0, None),
            ("command prompt", "cmd", None, 0, None),
        ]
        for title, parent, beside, exit_status, rows in table:
            with self.subTest(title):
                beside = beside or ""
                if "held" in beside and not HOLDER:
                    self.skipTest("no program given to hold a file open (--holder)")
                case = self.new_case()
                case.write("lohn.txt", lodas(K1, [rec(1001)]))
                if beside == "blocked":  # a folder at the merged file's name
                    case.mkdir(zus(K1))
                elif beside == "log folder":
                    case.mkdir("log.txt")
                elif beside.startswith("log held"):
                    case.write("log.txt", b"2000-01-01 00:00:00 log of the other run\n")
                elif beside == "log unwritable":
                    case.write("log.txt", b"2000-01-01 00:00:00 log of the other clerk\n")
                    if problem := make_immutable(case.path("log.txt")):
                        self.skipTest(f"cannot keep log.txt from being written here ({problem})")
                    self.addCleanup(make_mutable, case.path("log.txt"))
                elif beside == "input held":
                    case.write("lohn_2.txt", lodas(K1, [rec(1002)]))
                if "guide" in beside:
                    with open(GUIDE, "rb") as f:
                        case.write("LIESMICH.txt", f.read())
                if "notes" in beside:
                    case.write("notizen.txt", crlf("Keine Nummern"))
                if "cr" in beside:
                    case.write("lohn_mac.txt", lodas(K1, [rec(1003)]).replace(b"\r\n", b"\r"))
                if parent == "cmd":
                    command = ["cmd", "/c", "Z:" + BINARY.replace("/", "\\")]
                elif parent == "explorer.exe":
                    command = [EXPLORER, BINARY]
                else:  # the stand-in under another name: a parent that is not Explorer
                    command = [os.path.join(case.outside, parent), BINARY]
                    shutil.copyfile(EXPLORER, command[0])
                held = "lohn_2.txt" if beside == "input held" else (
                    "log.txt" if beside.startswith("log held") else None)
                block = closing_block(rows) if rows is not None else None
                with case.held_open(held) if held else contextlib.nullcontext():
                    if beside == "log held unwritable":
                        if problem := make_immutable(case.path("log.txt")):
                            self.skipTest(f"cannot keep log.txt from being written here ({problem})")
                        self.addCleanup(make_mutable, case.path("log.txt"))
                    status, shown, answered, before = case.run_on_terminal(command, ENTER)
                where = f"(case folder {case.root}); the terminal showed {shown!r}"
                self.assertEqual(status, exit_status, where)
                self.assertEqual(answered, block is not None, where)
                if block is not None:
                    # The last thing in the window, once, its rows as they are (the
                    # terminal echoes the Enter typed after it).
                    self.assertEqual(shown.count(RULE), 1, where)
                    self.assertEqual(shown.count(block), 1, where)
                    after = shown[shown.index(block) + len(block):]
                    self.assertEqual(after.replace("^M", "").strip(), "", where)
                # Standard error went to the window too: nothing the block says.
                for said in ("Error:", "Log facility: cannot open", "could not be read",
                             "Another run", "Press Enter"):
                    self.assertNotIn(said, shown, where)
                if beside.startswith("log held"):
                    self.assertEqual(snapshot(case.root), before, where)
                    continue
                writes = (wrote(zus(K1), None, existed=True, failed=code("replace_folder"))
                          if beside == "blocked" else
                          wrote(zus(K1), 1))
                reads = [("lohn.txt", 1)]
                if "cr" in beside:
                    reads.append(("lohn_mac.txt", refused("lines end in CR alone: save it with CR LF")))
                if "notes" in beside:
                    reads.append(("notizen.txt", NOT_LODAS))
                if beside == "input held":
                    reads.append(("lohn_2.txt", io_warn(code("sharing_violation"))))
                log = run_log(reads, [(K1, 1)], writes)
                if beside == "log folder":
                    self.assertTrue(os.path.isdir(case.path("log.txt")), where)
                elif beside == "log unwritable":
                    self.assertEqual(case.read("log.txt"),
                                     b"2000-01-01 00:00:00 log of the other clerk\n", where)
                else:
                    with open(case.path("log.txt"), "rb") as f:
                        self.assertEqual(log_messages(f.read()), log, where)
                for message in log:
                    self.assertIn(message, shown, where)  # standard output went to the console


# ---- Entry -----------------------------------------------------------------------------------------

SKIPS = {}


def main():
    global RUNNER, BINARY, VERSION, OS_ERROR_TEXT, REAL_SAMPLES, WINDOWS, WINE, KEEP, SUITE_TMP, SKIPS
    global EXPLORER, MEMORY_LIMIT, ADDRESS_SPACE, EMULATOR, PAUSE_SHIM, HOLDER
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--binary", required=True)
    parser.add_argument("--os-error-text", required=True)
    parser.add_argument("--version", required=True, help="the version the program announces")
    parser.add_argument("--runner", default="")
    parser.add_argument("--real-samples", default="")
    parser.add_argument("--explorer", default="",
                        help="a program named explorer.exe that runs its command line (Windows)")
    parser.add_argument("--holder", default="",
                        help="a program that holds a file open for writing, sharing reading "
                             "alone (Windows)")
    parser.add_argument("--skip", action="append", default=[], metavar="NAME=REASON")
    parser.add_argument("--pause-shim", default="",
                        help="the library that stops the Linux tool where a case says")
    parser.add_argument("--keep", action="store_true", help="keep the case folders")
    args, rest = parser.parse_known_args()
    # A shell-like prefix, or a CMake list ("env;WINEDEBUG=-all;wine") as
    # CMAKE_CROSSCOMPILING_EMULATOR arrives when it has several words.
    RUNNER = [word for part in args.runner.split(";") for word in shlex.split(part)]
    BINARY = os.path.abspath(args.binary)
    VERSION = args.version
    OS_ERROR_TEXT = os.path.abspath(args.os_error_text)
    REAL_SAMPLES = args.real_samples
    WINDOWS = BINARY.lower().endswith(".exe")
    WINE = WINDOWS and any(os.path.basename(word).lower().startswith("wine") for word in RUNNER)
    KEEP = args.keep
    EXPLORER = os.path.abspath(args.explorer) if args.explorer else ""
    HOLDER = os.path.abspath(args.holder) if args.holder else ""
    PAUSE_SHIM = os.path.abspath(args.pause_shim) if args.pause_shim else ""
    if WINDOWS and pe_machine(BINARY) == 0x14C:
        # The 32-bit program's own address space (4 GiB, large-address-aware) is the bound.
        ADDRESS_SPACE = "the 32-bit address space"
    elif LINUX_HOST and not WINDOWS and (EMULATOR := binfmt_emulator(BINARY)):
        if qemu_emulated():
            # qemu reserves the program's whole 32-bit address space for it,
            # beyond any limit of the emulator's; the program's own space is
            # the limit, as for a program the kernel runs.
            MEMORY_LIMIT = 1 << 30
            ADDRESS_SPACE = (f"an address space of {MEMORY_LIMIT >> 20} MiB given by "
                             f"{os.path.basename(EMULATOR)} (QEMU_RESERVED_VA)")
    elif LINUX_HOST and (not WINDOWS or WINE):
        # Wine reserves about 1.7 GiB for itself before the program starts.
        MEMORY_LIMIT = (3 << 30) if WINDOWS else (1 << 30)
        ADDRESS_SPACE = f"an address-space limit of {MEMORY_LIMIT >> 20} MiB"
    for item in args.skip:
        name, _, reason = item.partition("=")
        EXTRA_SKIPS[name] = reason or "skipped on the command line"
    if WINDOWS:
        CHILD_ENV.setdefault("WINEDEBUG", "-all")

    SUITE_TMP = tempfile.mkdtemp(prefix="olvex-e2e-")
    os.chmod(SUITE_TMP, 0o755)  # a case run as another user must reach its folder
    started = time.monotonic()
    keeper = start_wine_keeper() if WINE else None
    try:
        ask_os_messages()  # meanwhile the keeper's Wine server comes up
        if keeper is not None and keeper.poll() is not None:
            print(f"note: Wine's cmd.exe ended at once (exit status {keeper.returncode}); "
                  "every run starts Wine's server anew", file=sys.stderr)
        SKIPS = platform_skips()
        program = unittest.main(module=__name__, argv=[sys.argv[0]] + rest, exit=False,
                                verbosity=2)
    finally:
        if keeper is not None:
            stop_wine_keeper(keeper)
        if KEEP:
            print(f"case folders kept in {SUITE_TMP}")
        else:
            make_removable(SUITE_TMP)
            shutil.rmtree(SUITE_TMP, ignore_errors=True)
    result = program.result
    for test, reason in result.skipped:
        # A subcase's id ends in " [title]"; shown as SKIPS and --skip name it.
        name = test.id().removeprefix(f"{E2E.__module__}.{E2E.__qualname__}.")
        name = name.replace(" [", "[", 1)
        print(f"SKIPPED {name}: {reason}")
    # Counted per case: a case with failing or skipped subcases counts once.
    def case_id(test):
        return getattr(test, "test_case", test).id()
    failed_cases = {case_id(test) for test, _ in result.failures + result.errors}
    skipped_cases = {test.id() for test, _ in result.skipped if not hasattr(test, "test_case")}
    failed = len(failed_cases)
    passed = result.testsRun - len(failed_cases | skipped_cases)
    if EMULATOR:
        print(f"programs run under {EMULATOR} (binfmt_misc)")
    if ADDRESS_SPACE:
        print(f"memory cases bounded by {ADDRESS_SPACE}")
    print(f"took {time.monotonic() - started:.1f} s")
    print(f"e2e: {passed} passed, {failed} failed, {len(result.skipped)} skipped")
    return 0 if result.wasSuccessful() else 1


if __name__ == "__main__":
    sys.exit(main())
