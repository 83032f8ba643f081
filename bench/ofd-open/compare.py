#!/usr/bin/python3
"""Times whole processes, pinned to one core, in alternating pairs: the
bench program opening, reading and closing the package, and unzip plus
xmllint of every XML part of it. Checks what each run produced, prints
medians with ranges, the ratio of the medians and peak resident memory.

Usage: compare.py BENCH_PROGRAM PACKAGE PAGES [pairs] [core]

Both sides unpack into the same file system: the system's temporary folder,
or TMPDIR when it is set (the library's working folder lies there too).
"""
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time


def run(argv, env=None):
    """Wall seconds, peak RSS in MiB and standard output of one process.

    The peak is the one /usr/bin/time reports of the command it started (the
    largest of that process and those it waited for), so that neither side
    counts the memory of this script, which a process forked from it would
    carry until its exec.
    """
    with tempfile.NamedTemporaryFile("r") as peak:
        start = time.perf_counter()
        proc = subprocess.run(["/usr/bin/time", "-f", "%M", "-o", peak.name] + argv, stdout=subprocess.PIPE,
                              env=env)
        seconds = time.perf_counter() - start
        if proc.returncode != 0:
            sys.exit(f"{argv[0]} failed ({proc.returncode})")
        kib = int(peak.read().split()[-1])
    return seconds, kib / 1024.0, proc.stdout.decode()


def main():
    program, package, pages = sys.argv[1], sys.argv[2], int(sys.argv[3])
    pairs = int(sys.argv[4]) if len(sys.argv) > 4 else 9
    core = sys.argv[5] if len(sys.argv) > 5 else str(max(os.sched_getaffinity(0)))
    pin = ["taskset", "-c", core]
    units = pages * 241  # 120 texts, 120 paths and one picture per page
    work = tempfile.mkdtemp()  # under TMPDIR, like the library's working folder
    # The peer removes what it unpacked, as the library's Close does: the same
    # work on both sides, timed alike.
    peer_script = ('unzip -o -q "$1" -d "$2" && find "$2" -name "*.xml" -print0 | xargs -0 xmllint --noout '
                   '&& find "$2" -name "*.xml" | wc -l && rm -rf "$2"')
    env = dict(os.environ, QT_QPA_PLATFORM="offscreen")

    def ours():
        seconds, rss, out = run(pin + [program, package], env)
        if out.split() != ["pages", str(pages), "units", str(units)]:
            sys.exit(f"unexpected output of {program}: {out!r}")
        return seconds, rss

    def peer():
        target = os.path.join(work, "x")
        shutil.rmtree(target, ignore_errors=True)
        seconds, rss, out = run(pin + ["sh", "-c", peer_script, "peer", package, target])
        if int(out.strip()) != pages + 4:  # pages, OFD.xml, Document.xml, two resource files
            sys.exit(f"unzip + xmllint checked {out.strip()} XML parts")
        return seconds, rss

    try:
        ours(), peer()  # page cache warm, programs loaded once
        mine, theirs = [], []
        for i in range(pairs):
            order = (ours, peer) if i % 2 == 0 else (peer, ours)
            for f in order:
                (mine if f is ours else theirs).append(f())
    finally:
        shutil.rmtree(work, ignore_errors=True)

    def line(name, runs):
        t = [s * 1000 for s, _ in runs]
        r = [m for _, m in runs]
        return (f"{name}: median {statistics.median(t):.0f} ms (range {min(t):.0f}-{max(t):.0f}), "
                f"peak RSS median {statistics.median(r):.0f} MiB (range {min(r):.0f}-{max(r):.0f})")

    print(f"temporary folder {tempfile.gettempdir()}")
    print(f"core {core}, {pairs} alternating pairs, load average {' '.join(f'{x:.2f}' for x in os.getloadavg())}")
    print(line("libPaginEx open+read+close", mine))
    print(line("unzip + xmllint", theirs))
    ratios = [a[0] / b[0] for a, b in zip(mine, theirs)]
    ratio = statistics.median(s for s, _ in mine) / statistics.median(s for s, _ in theirs)
    print(f"ratio of medians: {ratio:.2f} (pair ratios {min(ratios):.2f}-{max(ratios):.2f})")


if __name__ == "__main__":
    main()
