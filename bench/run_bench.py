#!/usr/bin/env python3
"""Holds the tool against the physical floor, in one run, side by side.

Builds the release tool and the corpus generator in build/bench, generates the
corpora into a scratch folder outside the repository, checks that the tool
can merge every file of them, and times (median of several runs, warm page
cache, merged outputs removed and the disk synced before every run):

  1. the tool on a 256 MiB corpus of 2,000 files in 100 groups;
  2. the floor: `cat` of the same candidate files into one file, then `sync`
     of that file; beside it the held floor (bench/held_floor), which reads
     every file into fresh memory first and keeps it there, then writes and
     syncs: what holding the inputs would cost by itself;
  3. both again on a 1 GiB corpus (4 times the files and groups), the tool's
     wall time and CPU time (user + system) held against the floor's;
  4. the tool on 5,000 and on 50,000 one-booking files of one client;
  5. half of each group of the 256 MiB corpus imported (.sic) beside the
     rest, against all of it read as inputs;
  6. the tool on each adversarial file against a normal file of the same size.

Every run is measured by bench/run_measured (wall time, CPU time to the
microsecond, peak resident memory). The script prints every median, the
ratios against the targets and the tool's peak resident memory. --quick
shrinks everything so the run finishes in about a minute. Linux only.
"""

import argparse
import concurrent.futures
import hashlib
import os
import platform
import re
import shutil
import statistics
import subprocess
import sys
import time
from pathlib import Path

REPO = Path(__file__).resolve().parent.parent
MiB = 1 << 20
TOOL_NAME = "olvex_converter_datev_lodas"

# The targets.
WALL_VS_FLOOR = 1.0        # tool / floor, wall time, on both corpora
CPU_VS_FLOOR = 4.0         # tool / floor, CPU time (user + system), on both corpora
GROWTH_SLACK = 1.1         # large / small tool time <= 1.1 x size ratio (4.4 for 1 GiB / 256 MiB)
MANY_FILES_SCALE = 10      # the one-booking files: the larger count is 10 times the smaller
IMPORTED_VS_INPUTS = 1.1   # half of each group's files as .sic beside the rest, against all as inputs
MANY_FILES_GROWTH = 12.0   # ... and takes at most 12 times its time
ADVERSARIAL_VS_NORMAL = 2.0
# Kinds of a million items that each go into a standard hash map (a node and
# a cache miss apiece), held to a looser bound.
ADVERSARIAL_LOOSER = {"distinct-descriptions": 3.0, "distinct-keys": 3.0}
# A tree: 64 MiB and the ledger's bytes a booking; one big file: the same
# beside the file and a buffer to read it again into.
CORPUS_RSS_BASE, CORPUS_RSS_PER_BOOKING = 64 * MiB, 6
HUGE_RSS = 1 << 30         # the 32-bit program on the huge tree
TINY_SECTIONS_RSS_FACTOR = 3.0   # peak RSS / size for a file of a million tiny sections

ADVERSARIAL_KINDS = ["unclosed-brackets", "empty-numbers", "long-section-name", "big-section",
                     "distinct-numbers", "distinct-sections", "distinct-descriptions",
                     "distinct-keys"]
# Kinds of many small items, whose peak memory is held to a multiple of a
# normal file's of the same size.
MANY_ITEMS_KINDS = {"distinct-sections", "distinct-descriptions", "distinct-keys"}
MANY_ITEMS_RSS_VS_NORMAL = 3.0
# Kinds whose file joins a group that a small ordinary file starts (the same
# small file then stands beside the normal file too), and how many times
# --adv-lines lines they have.
JOINING_KINDS = {"distinct-numbers": 5}


def parse_args():
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--workdir", type=Path, default=Path("/tmp/olvex-bench"),
                   help="scratch folder for corpora and outputs (default %(default)s); kept for reuse")
    p.add_argument("--build-dir", type=Path, default=REPO / "build" / "bench")
    p.add_argument("--skip-build", action="store_true", help="use the binaries already in --build-dir")
    p.add_argument("--quick", action="store_true",
                   help="32/128 MiB corpora, 800/8,000 one-booking files, 100,000-line and 8 MiB "
                        "adversarial files, 3 runs")
    p.add_argument("--runs", type=int, help="timed runs per figure (default 5, quick 3)")
    p.add_argument("--small-mib", type=int, help="small corpus size (default 256)")
    p.add_argument("--large-mib", type=int, help="large corpus size (default 1024)")
    p.add_argument("--files", type=int, help="files of the small corpus (default 2000)")
    p.add_argument("--groups", type=int, help="groups of the small corpus (default 100)")
    p.add_argument("--many-files", type=int,
                   help=f"the smaller count of one-booking files (default 5000, quick 800); the "
                        f"larger is {MANY_FILES_SCALE} times it")
    p.add_argument("--adv-lines", type=int, help="lines of the adversarial files (default 1,000,000)")
    p.add_argument("--adv-section-mib", type=int, help="size of the big data section (default 64)")
    p.add_argument("--big-file-mib", type=int,
                   help="size of the one big file of the memory figures (default 1024)")
    p.add_argument("--seed", type=int, default=1)
    p.add_argument("--only", default="small,large,many-files,imported,adversarial,memory",
                   help="comma-separated parts to run: small, large (the two corpora), many-files "
                        "(one-booking files of one client), imported (half of each group .sic), "
                        "adversarial, memory (one big file, a file of tiny sections), huge (a tree "
                        "larger than a 32-bit address space, merged by the 32-bit build; never by "
                        "default) (default all but huge)")
    p.add_argument("--warm-memory-mib", type=int, default=0,
                   help="touch this much memory right before every run; on a virtual machine "
                        "whose first touch of long-unused memory is slow, this shows the "
                        "run time without that cost (default 0: off)")
    p.add_argument("--idle-seconds", type=float, default=0,
                   help="wait this long before every timed run, after its clean-up: a run then "
                        "pays for memory as after a pause, which on a virtual machine is slower "
                        "to touch than memory just used (default 0: off)")
    p.add_argument("--huge-gib", type=int, default=5,
                   help="size of the huge tree of the 'huge' part (default 5)")
    p.add_argument("--tool32", type=Path,
                   help="the 32-bit Linux build of the tool for the 'huge' part (default: built "
                        "into build/bench-i686)")
    p.add_argument("--micro", action="store_true", help="also run the micro-benchmarks")
    p.add_argument("--compare", action="append", default=[], metavar="LABEL=BINARY",
                   help="also time another build of the tool, side by side with this tree's "
                        "(for before/after comparisons; the targets judge this tree's build); "
                        "repeatable")
    a = p.parse_args()
    quick = a.quick
    a.runs = a.runs or (3 if quick else 5)
    a.small_mib = a.small_mib or (32 if quick else 256)
    a.large_mib = a.large_mib or (128 if quick else 1024)
    a.files = a.files or (250 if quick else 2000)
    a.groups = a.groups or (12 if quick else 100)
    a.many_files = a.many_files or (800 if quick else 5000)
    a.adv_lines = a.adv_lines or (100_000 if quick else 1_000_000)
    a.adv_section_mib = a.adv_section_mib or (8 if quick else 64)
    a.big_file_mib = a.big_file_mib or (128 if quick else 1024)
    a.only = set(a.only.split(","))
    return a


def log(text=""):
    print(text, flush=True)


def run_checked(cmd, **kw):
    result = subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, **kw)
    if result.returncode != 0:
        sys.exit(f"failed: {' '.join(map(str, cmd))}\n{result.stdout}")
    return result.stdout


def build_32(args):
    """Builds the 32-bit Linux tool (g++ -m32) for the huge part."""
    folder = REPO / "build" / "bench-i686"
    log(f"== building the 32-bit release tool in {folder}")
    run_checked(["cmake", "-S", REPO, "-B", folder, "-G", "Ninja", "-DCMAKE_BUILD_TYPE=Release",
                 f"-DCMAKE_TOOLCHAIN_FILE={REPO / 'cmake' / 'toolchain-linux-i686.cmake'}",
                 "-DCONVERTER_TESTS=OFF"])
    run_checked(["cmake", "--build", folder, "--target", TOOL_NAME])
    return folder / TOOL_NAME


def build(args):
    log(f"== building the release tool and the generator in {args.build_dir}")
    run_checked(["cmake", "-S", REPO, "-B", args.build_dir, "-G", "Ninja",
                 "-DCMAKE_BUILD_TYPE=Release", "-DCONVERTER_BENCH=ON", "-DCONVERTER_TESTS=OFF"])
    targets = [TOOL_NAME, "lodas_corpus", "warm_memory", "run_measured", "held_floor"]
    targets += ["micro_bench"] if args.micro else []
    run_checked(["cmake", "--build", args.build_dir, "--target", *targets])


def sha256(path):
    return hashlib.sha256(Path(path).read_bytes()).hexdigest()


def generate(generator, target, args_list):
    """Runs the generator unless `target` holds the output of the same
    generator binary with the same arguments already."""
    stamp = target.with_name(target.name + ".stamp")
    key = sha256(generator) + " " + " ".join(args_list)
    if target.exists() and stamp.exists() and stamp.read_text() == key:
        return
    if target.is_dir():
        shutil.rmtree(target)
    elif target.exists():
        target.unlink()
    stamp.unlink(missing_ok=True)
    run_checked([generator, *args_list])
    stamp.write_text(key)


def candidates(root):
    """The files the tool reads, as the tool selects them, relative to root."""
    found = []
    for folder, _, names in os.walk(os.fsencode(root)):
        for name in names:
            if not (name.endswith(b".txt") or name.endswith(b".csv")):
                continue
            if b"Zusammenfassung" in name or name == b"log.txt":
                continue
            path = os.path.join(folder, name)
            if os.path.isfile(path) and not os.path.islink(path):
                found.append(os.path.relpath(path, os.fsencode(root)))
    return sorted(found)


def warm(root, files):
    for f in files:
        with open(os.path.join(os.fsencode(root), f), "rb") as handle:
            while handle.read(1 << 20):
                pass


# What the mergeability check reads of a LODAS file.
SECTION = re.compile(rb"^[ \t]*\[([^\]\r\n]*)\][ \t]*(?:\r\n|$)", re.M)
NUMBER_SETTING = re.compile(rb"^[ \t]*(?:BeraterNr|MandantenNr)[ \t]*=[ \t]*([0-9]+)[ \t]*\r?$",
                            re.M | re.I)
STATEMENT = re.compile(rb"^[ \t]*[^ \t*\r\n][^\r\n]*", re.M)  # neither blank nor a comment
PERIOD_FIELD = b"abrechnung_zeitraum#bwd"


def record_number(field):
    return field.strip().lstrip(b"+").lstrip(b"0")


def check_group(root, names):
    """Why the tool could refuse a file of one advisor/client group: every
    file must have the settings statements and the one accounting period of
    the others, cp1252 bytes, CR LF line breaks and no byte-order mark,
    nothing that changes how LODAS reads the file after records, and bookings
    of its own, none of them in another file."""
    problems = []
    booking_count = 0
    first_settings, first_periods, seen = None, None, set()
    for name in names:
        with open(os.path.join(root, name), "rb") as handle:
            data = handle.read()
        found = []
        if data.startswith(b"\xef\xbb\xbf"):
            found.append("a byte-order mark")
        if not data.count(b"\r") == data.count(b"\n") == data.count(b"\r\n"):
            found.append("line breaks other than CR LF")
        if not re.search(rb"[\x80-\xff]", data):
            found.append("no cp1252 byte")
        settings, positions, bookings, periods, after_records = [], {}, set(), set(), False
        parts = SECTION.split(data)
        for section, body in zip(parts[1::2], parts[2::2]):
            section = section.strip().lower()
            if section == b"entfernen":
                found.append("an [Entfernen] section")
            elif after_records and section in (b"allgemein", b"satzbeschreibung"):
                found.append(f"[{section.decode()}] after records")
            statements = STATEMENT.findall(body)
            if section == b"allgemein":
                settings += statements
            elif section == b"satzbeschreibung":
                for line in statements:
                    fields = line.split(b";")
                    if PERIOD_FIELD in fields:
                        positions[record_number(fields[0])] = fields.index(PERIOD_FIELD) - 1
            else:
                after_records = after_records or bool(statements)
                if section == b"bewegungsdaten":
                    bookings.update(statements)
                    booking_count += len(statements)
                    # The period fields of the records, by the number's description.
                    for place in set(positions.values()):
                        field = re.compile(rb"^[ \t]*([^ \t*\r\n;][^;\r\n]*)"
                                           + rb";[^;\r\n]*" * (place - 1) + rb";([^;\r\n]*)", re.M)
                        periods.update(value for number, value in set(field.findall(body))
                                       if positions.get(record_number(number)) == place)
        if first_settings is None:
            first_settings, first_periods = settings, periods
        if settings != first_settings:
            found.append("settings other than the group's first file's")
        if len(periods) != 1 or periods != first_periods:
            found.append(f"periods {sorted(periods)}, the group's first file's {sorted(first_periods)}")
        if not bookings or bookings & seen:
            found.append("no booking, or a booking line of an earlier file of the group")
        seen |= bookings
        problems += [f"./{name.decode('cp1252', 'replace')}: {text}" for text in found]
    return problems, booking_count


def check_tree(root, names):
    """Checks, before any timing, that the tool will merge every file of the
    tree: the corpus must measure merging, not refusals."""
    start = time.perf_counter()
    root = os.fsencode(root)
    groups = {}
    for name in names:
        with open(os.path.join(root, name), "rb") as handle:
            groups.setdefault(tuple(NUMBER_SETTING.findall(handle.read(4096))), []).append(name)
    with concurrent.futures.ProcessPoolExecutor() as pool:
        checked = list(pool.map(check_group, [root] * len(groups), groups.values()))
    problems = [p for found, _ in checked for p in found]
    bookings = sum(count for _, count in checked)
    if problems:
        sys.exit("the corpus holds files the tool may refuse:\n" + "\n".join(problems[:20]))
    log(f"   checked: {len(names)} files in {len(groups)} group{'s' if len(groups) > 1 else ''}, "
        f"{bookings} bookings, each group's files of one period with the same settings and "
        f"bookings of their own ({time.perf_counter() - start:.1f} s)")
    return bookings


class Subject:
    """One command timed in one folder, and how to clean up after it."""

    def __init__(self, label, cwd, cmd, cleanup):
        self.label, self.cwd, self.cmd, self.cleanup = label, cwd, cmd, cleanup
        self.times, self.rss, self.cpu = [], [], []

    warm_memory = None  # [warm_memory, BYTES], run before each run (--warm-memory-mib)
    idle_seconds = 0    # waited before each run (--idle-seconds)
    run_measured = None  # the program that runs and measures every run

    def run(self, scratch, record=True):
        self.cleanup()
        os.sync()  # the previous run's write-back and deletions do not leak into this one
        if Subject.idle_seconds and record:
            time.sleep(Subject.idle_seconds)
        if Subject.warm_memory:
            subprocess.run(Subject.warm_memory, check=True)
        report = scratch / "measured.txt"
        result = subprocess.run([Subject.run_measured, report, *self.cmd], cwd=self.cwd,
                                stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        if result.returncode != 0:
            sys.exit(f"{self.label} failed ({result.returncode}): {result.stderr.decode(errors='replace')}")
        elapsed, user, system, rss_kib = report.read_text().split()
        elapsed, cpu, rss = float(elapsed), float(user) + float(system), int(rss_kib) * 1024
        if record:
            self.times.append(elapsed)
            self.rss.append(rss)
            self.cpu.append(cpu)
        self.cleanup()

    def median(self):
        return statistics.median(self.times)

    def cpu_median(self):
        return statistics.median(self.cpu)


def tree_corpus(generator, tool, work, size_mib, files, groups, seed, title):
    """Generates (or reuses) the tree of `size_mib` MiB in `files` files of
    `groups` groups, leaves no merged file of an earlier run in it, checks
    it; returns its root, its candidate files and its bookings."""
    root = work / f"{title}-{size_mib}MiB-{files}f-{groups}g-s{seed}"
    log(f"== {'corpus' if title == 'corpus' else title + ' tree:'} {size_mib} MiB, {files} files "
        f"in {groups} groups: {root}")
    generate(generator, root, ["tree", f"--out={root}", f"--bytes={size_mib * MiB}",
                               f"--files={files}", f"--groups={groups}", f"--seed={seed}"])
    tool_subject(None, tool, root).cleanup()
    names = candidates(root)
    bookings = check_tree(root, names)
    return root, names, bookings


def merged_digest(tool, root):
    """Runs `tool` once in `root` and returns a digest of its merged files
    (names and bytes), to check that another build writes the same."""
    subprocess.run([tool], cwd=root, stdout=subprocess.DEVNULL, check=True)
    digest = hashlib.sha256()
    for name in sorted(os.listdir(root)):
        if name.startswith("Zusammenfassung"):
            digest.update(name.encode() + b"\0" + (root / name).read_bytes())
            os.unlink(root / name)
    (root / "log.txt").unlink(missing_ok=True)
    return digest.hexdigest()


def same_output(tools, root):
    """Says whether the other builds write the merged files this tree's build
    writes."""
    if len(tools) > 1:
        expected = merged_digest(tools[0].cmd[0], root)
        for t in tools[1:]:
            same = merged_digest(t.cmd[0], root) == expected
            log(f"   {t.label}: merged files {'identical' if same else 'DIFFER'}")


def tool_subject(label, tool, root):
    def cleanup():
        for entry in os.listdir(root):
            if entry.startswith("Zusammenfassung") or entry == "log.txt":
                os.unlink(root / entry)
    return Subject(label, root, [tool], cleanup)


def floor_subject(label, root, files, out):
    def cleanup():
        out.unlink(missing_ok=True)
    script = 'out=$1; shift; cat -- "$@" > "$out" && sync -- "$out"'
    return Subject(label, root, ["sh", "-c", script, "sh", str(out), *files], cleanup)


def held_floor_subject(label, held_floor, root, files, out):
    def cleanup():
        out.unlink(missing_ok=True)
    return Subject(label, root, [str(held_floor), str(out), *files], cleanup)


def measure(subjects, runs, scratch):
    """Interleaves the subjects' runs so that drift hits them alike, every
    other round in reverse order so that none always follows the same one;
    one untimed warm-up run each first."""
    for s in subjects:
        s.run(scratch, record=False)
    for round_number in range(runs):
        for s in (subjects if round_number % 2 == 0 else subjects[::-1]):
            s.run(scratch)
    for s in subjects:
        log(f"   {s.label:<50} median {s.median():6.3f} s  (cpu {s.cpu_median():6.3f} s)  runs "
            + " ".join(f"{t:.3f}" for t in s.times))


def mib(n):
    return f"{n / MiB:.1f} MiB"


def main():
    args = parse_args()
    if not args.skip_build:
        build(args)
    tool = args.build_dir / TOOL_NAME
    generator = args.build_dir / "bench" / "lodas_corpus"

    work = args.workdir.resolve()
    if REPO in work.parents or work == REPO:
        sys.exit("--workdir must lie outside the repository")
    work.mkdir(parents=True, exist_ok=True)
    scale = args.large_mib / args.small_mib
    adv_bytes = 4 * 2 * (args.adv_lines * 40 + args.adv_section_mib * MiB) + 2 * 5 * args.adv_lines * 40
    many_files_bytes = (1 + MANY_FILES_SCALE) * args.many_files * 4096  # a block each
    need = ((args.small_mib + args.large_mib + 2 * args.large_mib + args.big_file_mib) * MiB
            + adv_bytes + args.adv_lines * 60 + many_files_bytes)
    if "huge" in args.only:
        need += 2 * args.huge_gib * 1024 * MiB  # the tree and its merged files
    free = shutil.disk_usage(work).free
    log(f"== scratch folder {work}: {free / 2**30:.1f} GiB free, about {need / 2**30:.1f} GiB needed")
    if free < need * 1.1:
        sys.exit("not enough free disk space")

    head = subprocess.run(["git", "-C", REPO, "describe", "--always", "--dirty"],
                          stdout=subprocess.PIPE, text=True).stdout.strip()
    thp = Path("/sys/kernel/mm/transparent_hugepage/enabled")
    log(f"== {platform.node()}: {os.cpu_count()} cores, load {os.getloadavg()[0]:.2f}, kernel {platform.release()}, "
        f"THP {thp.read_text().strip() if thp.exists() else '-'}; source {head}; "
        f"{args.runs} runs per figure"
        + (f"; {args.warm_memory_mib} MiB of memory touched before each run" if args.warm_memory_mib else "")
        + (f"; {args.idle_seconds:g} s idle before each run" if args.idle_seconds else ""))

    results = {}
    held = {}  # the held floor of each corpus
    targets = []
    Subject.run_measured = args.build_dir / "bench" / "run_measured"
    if args.warm_memory_mib:
        Subject.warm_memory = [args.build_dir / "bench" / "warm_memory", str(args.warm_memory_mib * MiB)]
    Subject.idle_seconds = args.idle_seconds
    builds = [("tool", tool)] + [(label, Path(binary).resolve())
                                 for label, _, binary in (c.partition("=") for c in args.compare)]

    shapes = [("small", args.small_mib, args.files, args.groups),
              ("large", args.large_mib, round(args.files * scale), round(args.groups * scale))]
    for key, size_mib, files, groups in shapes:
        if key in args.only:
            root, names, bookings = tree_corpus(generator, tool, work, size_mib, files, groups,
                                                args.seed, "corpus")
            total = sum(os.path.getsize(os.path.join(os.fsencode(root), n)) for n in names)
            os.sync()
            warm(root, names)
            tools = [tool_subject(f"{label}, {size_mib} MiB corpus", binary, root)
                     for label, binary in builds]
            f = floor_subject(f"floor (cat + sync), {size_mib} MiB corpus", root, names,
                              work / "floor-output.bin")
            h = held_floor_subject(f"held floor (read, held, written), {size_mib} MiB",
                                   args.build_dir / "bench" / "held_floor", root, names,
                                   work / "floor-output.bin")
            same_output(tools, root)
            measure([tools[0], f, h, *tools[1:]], args.runs, work)
            results[key] = (tools, f, total, size_mib, bookings)
            held[key] = h

    if results:
        log("== against the floor (cat + sync): the ratios of the medians")
        log(f"   {'build':<24} {'corpus':>10} {'wall / floor':>14} {'cpu / floor':>13}")
        for key, (tools, f, _, size_mib, _) in results.items():
            for label, t in zip([*(label for label, _ in builds), "held floor"], [*tools, held[key]]):
                log(f"   {label:<24} {size_mib:>6} MiB {t.median() / f.median():>14.2f} "
                    f"{t.cpu_median() / f.cpu_median():>13.2f}")
    for tools, f, total, size_mib, _ in results.values():
        targets.append((f"tool / floor, wall time, {size_mib} MiB", tools[0].median() / f.median(),
                        WALL_VS_FLOOR))
        targets.append((f"tool / floor, CPU time, {size_mib} MiB",
                        tools[0].cpu_median() / f.cpu_median(), CPU_VS_FLOOR))
    if "small" in results and "large" in results:
        (ts, *_), fs, _, small_mib, _ = results["small"]
        (tl, *_), fl, _, large_mib, _ = results["large"]
        targets.append((f"tool {large_mib} MiB / tool {small_mib} MiB", tl.median() / ts.median(),
                        GROWTH_SLACK * scale))
        log(f"   (floor {large_mib} / {small_mib} MiB = {fl.median() / fs.median():.2f})")
    for tools, _, total, size_mib, bookings in results.values():
        limit = CORPUS_RSS_BASE + CORPUS_RSS_PER_BOOKING * bookings
        targets.append((f"peak RSS, {size_mib} MiB corpus ({bookings} bookings)", max(tools[0].rss),
                        limit))

    if "many-files" in args.only:
        counts = (args.many_files, MANY_FILES_SCALE * args.many_files)
        log(f"== one-booking files of one client: {counts[0]} against {counts[1]}")
        subjects = {}
        for count in counts:
            root = work / f"bookings-{count}f-s{args.seed}"
            generate(generator, root, ["bookings", f"--out={root}", f"--files={count}",
                                       f"--seed={args.seed}"])
            tool_subject(None, tool, root).cleanup()
            names = candidates(root)
            check_tree(root, names)
            os.sync()
            warm(root, names)
            subjects[count] = [tool_subject(f"{label}, {count} one-booking files", binary, root)
                               for label, binary in builds]
            same_output(subjects[count], root)
        measure([s for count in counts for s in subjects[count]], args.runs, work)
        small, large = (subjects[count] for count in counts)
        for (label, _), a, b in zip(builds, small, large):
            log(f"   {label}: {counts[1]} / {counts[0]} files = {b.median() / a.median():.2f}")
        targets.append((f"tool {counts[1]} / {counts[0]} one-booking files",
                        large[0].median() / small[0].median(), MANY_FILES_GROWTH))

    if "imported" in args.only:
        # A month's files of which half were imported (renamed to .sic, as
        # the payroll system leaves them) beside the new half: every .sic
        # file's bookings go into its client's ledger, and every new file is
        # checked against them. Against the same files all read as inputs.
        size_mib, files, groups = shapes[0][1:]
        root = work / f"corpus-{size_mib}MiB-{files}f-{groups}g-s{args.seed}"
        generate(generator, root, ["tree", f"--out={root}", f"--bytes={size_mib * MiB}",
                                   f"--files={files}", f"--groups={groups}", f"--seed={args.seed}"])
        tool_subject(None, tool, root).cleanup()
        names = candidates(root)
        half = work / f"imported-{size_mib}MiB-{files}f-{groups}g-s{args.seed}"
        shutil.rmtree(half, ignore_errors=True)
        by_group = {}
        for name in names:
            with open(os.path.join(os.fsencode(root), name), "rb") as handle:
                by_group.setdefault(tuple(NUMBER_SETTING.findall(handle.read(4096))), []).append(name)
        for members in by_group.values():
            for i, name in enumerate(sorted(members)):
                target = os.path.join(os.fsencode(half), name)
                os.makedirs(os.path.dirname(target), exist_ok=True)
                if i % 2 == 1:
                    target = target.rsplit(b".", 1)[0] + b".sic"
                os.link(os.path.join(os.fsencode(root), name), target)
        os.sync()
        warm(root, names)
        log(f"== half of each group imported: {size_mib} MiB, {files} files, half of them .sic: {half}")
        pairs = [(label, tool_subject(f"{label}, half imported ({size_mib} MiB)", binary, half),
                  tool_subject(f"{label}, all as inputs ({size_mib} MiB)", binary, root))
                 for label, binary in builds]
        measure([s for _, a, n in pairs for s in (a, n)], args.runs, work)
        for label, a, n in pairs:
            log(f"   {label}: half imported / all as inputs = {a.median() / n.median():.2f}")
        _, a, n = pairs[0]
        targets.append(("half imported / all as inputs", a.median() / n.median(), IMPORTED_VS_INPUTS))

    if "adversarial" in args.only:
        log(f"== adversarial files ({args.adv_lines} lines; data section {args.adv_section_mib} MiB) "
            "against normal files of the same size")
        for kind in ADVERSARIAL_KINDS:
            folder = work / f"adv-{kind}-{args.adv_lines}-{args.adv_section_mib}-s{args.seed}"
            normal_folder = folder.with_name(folder.name + "-normal")
            lines = args.adv_lines * JOINING_KINDS.get(kind, 1)
            generate(generator, folder, ["file", f"--out={folder / 'Lohn Sonderfall.txt'}",
                                         f"--kind={kind}", f"--lines={lines}",
                                         f"--bytes={args.adv_section_mib * MiB}", f"--seed={args.seed}"])
            size = os.path.getsize(folder / "Lohn Sonderfall.txt")
            generate(generator, normal_folder, ["file", f"--out={normal_folder / 'Lohn Sonderfall.txt'}",
                                                "--kind=normal", f"--bytes={size}", f"--seed={args.seed}"])
            if kind in JOINING_KINDS:
                for root in (folder, normal_folder):
                    generate(generator, root / "Lohn Basis.txt",
                             ["file", f"--out={root / 'Lohn Basis.txt'}", "--kind=group-start",
                              f"--seed={args.seed}"])
            os.sync()
            for root in (folder, normal_folder):
                tool_subject(None, tool, root).cleanup()
                warm(root, candidates(root))
            pairs = [(label, tool_subject(f"{label}, {kind} ({mib(size)})", binary, folder),
                      tool_subject(f"{label}, normal file of the same size", binary, normal_folder))
                     for label, binary in builds]
            measure([s for _, a, n in pairs for s in (a, n)], max(args.runs, 5), work)
            for label, a, n in pairs:
                log(f"   {label}: {kind} / normal = {a.median() / n.median():.2f}; peak RSS "
                    f"{mib(max(a.rss))}, normal {mib(max(n.rss))}")
            _, a, n = pairs[0]
            targets.append((f"{kind} / normal", a.median() / n.median(),
                            ADVERSARIAL_LOOSER.get(kind, ADVERSARIAL_VS_NORMAL)))
            if kind in MANY_ITEMS_KINDS:
                targets.append((f"peak RSS, {kind} ({mib(size)})", max(a.rss),
                                MANY_ITEMS_RSS_VS_NORMAL * max(n.rss)))

    if "memory" in args.only:
        log(f"== memory: one file of {args.big_file_mib} MiB, one of {args.adv_lines} tiny sections")
        big = work / f"mem-big-{args.big_file_mib}-s{args.seed}"
        generate(generator, big, ["file", f"--out={big / 'Lohn gross.txt'}", "--kind=normal",
                                  f"--bytes={args.big_file_mib * MiB}", f"--seed={args.seed}"])
        tiny = work / f"mem-tiny-{args.adv_lines}-s{args.seed}"
        generate(generator, tiny, ["file", f"--out={tiny / 'Lohn klein.txt'}",
                                   "--kind=tiny-sections", f"--lines={args.adv_lines}",
                                   f"--seed={args.seed}"])
        os.sync()
        # One big file: the file and a buffer to read it again into, and the
        # ledger's bytes for its bookings beside the run's own.
        big_bookings = check_tree(big, candidates(big))
        for label, root, factor, extra in [
                ("one big file", big, 2.0, CORPUS_RSS_BASE + CORPUS_RSS_PER_BOOKING * big_bookings),
                ("tiny sections", tiny, TINY_SECTIONS_RSS_FACTOR, 0)]:
            size = os.path.getsize(root / candidates(root)[0].decode())
            tool_subject(None, tool, root).cleanup()
            subjects = [tool_subject(f"{b_label}, {label} ({mib(size)})", binary, root)
                        for b_label, binary in builds]
            measure(subjects, max(1, args.runs // 2), work)
            for s in subjects:
                log(f"   {s.label}: peak RSS {mib(max(s.rss))} = {max(s.rss) / size:.2f} x the file")
            targets.append((f"peak RSS, {label} ({mib(size)})", max(subjects[0].rss),
                            factor * size + extra))

    if "huge" in args.only:
        # A tree larger than the 4 GiB a 32-bit program can address: the
        # 32-bit build merges it within 1 GiB, into the merged files of the
        # 64-bit build. One run each: every run reads the whole tree.
        tool32 = args.tool32.resolve() if args.tool32 else build_32(args)
        size_mib = args.huge_gib * 1024
        scale = size_mib / shapes[0][1]
        files, groups = round(shapes[0][2] * scale), round(shapes[0][3] * scale)
        root, names, bookings = tree_corpus(generator, tool, work, size_mib, files, groups,
                                            args.seed, "huge")
        os.sync()
        subjects = [tool_subject(f"64-bit tool, {size_mib} MiB", tool, root),
                    tool_subject(f"32-bit tool, {size_mib} MiB", tool32, root)]
        for subject in subjects:
            subject.run(work)
            log(f"   {subject.label:<50} {subject.times[0]:7.2f} s  (cpu {subject.cpu[0]:6.2f} s)  "
                f"peak RSS {mib(subject.rss[0])}")
        same = merged_digest(tool, root) == merged_digest(tool32, root)
        log(f"   32-bit tool: merged files {'identical' if same else 'DIFFER'} ({bookings} bookings)")
        targets.append(("32-bit tool: merged files other than the 64-bit tool's (0: none)", 0 if same else 1,
                        0))
        targets.append((f"peak RSS, 32-bit tool, {size_mib} MiB tree", subjects[1].rss[0], HUGE_RSS))

    log("== targets")
    missed = 0
    for label, value, limit in targets:
        ok = value <= limit
        missed += not ok
        if label.startswith("peak RSS"):
            shown, bound = mib(value), mib(limit)
        else:
            shown, bound = f"{value:.2f}", f"{limit:.2f}"
        log(f"   {label:<58} {shown:>12}  <= {bound:>12}  {'met' if ok else 'MISSED'}")
    log(f"== {len(targets) - missed} of {len(targets)} targets met (load {os.getloadavg()[0]:.2f})")

    if args.micro:
        log("== micro-benchmarks")
        subprocess.run([args.build_dir / "bench" / "micro_bench"], check=True)
    return 0 if missed == 0 else 1


if __name__ == "__main__":
    sys.exit(main())
