#!/usr/bin/python3
"""Who had the walk's CPUs in each step over its target, for tools/holdprobe/walk.sh.

Usage: perf script -F comm,tid,time,ip,sym,dso | perfsteps.py SIZE PID MARKS TABLE

Reads perf's samples of the walk's CPUs (recorded with -k CLOCK_REALTIME, so their times are
seconds since the epoch, as the marks'), and, for each step of SIZE flagged OVER in walk.sh's
TABLE, prints the samples in the step's span by thread (the program's GUI thread is thread PID),
and for the busiest threads the functions most often on top of their stacks, and for the GUI
thread the program's own frames (orvanta::) most often on its stacks.
"""
import collections
import sys

TOP_THREADS = 4
TOP_FRAMES = 6


def samples(stream):
    """(thread, time, [frames leaf first]) for each sample of `perf script -F comm,tid,time,ip,sym,dso`."""
    head, frames = None, []
    for line in stream:
        line = line.rstrip("\n")
        if not line.strip():
            if head:
                yield head[0], head[1], frames
            head, frames = None, []
        elif not line.startswith((" ", "\t")):
            parts = line.strip().rstrip(":").rsplit(None, 2)
            try:
                head, frames = ("%s/%s" % (parts[0], parts[1]), float(parts[2])), []
            except (IndexError, ValueError):
                head = None
        else:
            parts = line.split(None, 1)
            frames.append(parts[1].rsplit(" (", 1)[0] if len(parts) > 1 else "?")
    if head:
        yield head[0], head[1], frames


def main():
    size, pid, marks, table = sys.argv[1:5]
    gui = "/" + pid
    over = {line.split(" OVER ", 1)[1].strip() for line in open(table, encoding="utf-8")
            if line.startswith(size + " ") and " OVER " in line}
    spans = []
    for line in open(marks, encoding="utf-8"):
        begin, end, name = line.rstrip("\n").split(" ", 2)
        if name in over:
            spans.append((float(begin), float(end), name))
    threads = {span: collections.Counter() for span in spans}
    leaves = {span: collections.defaultdict(collections.Counter) for span in spans}
    own = {span: collections.Counter() for span in spans}
    for thread, when, frames in samples(sys.stdin):
        for span in spans:
            if span[0] <= when <= span[1]:
                threads[span][thread] += 1
                leaves[span][thread][frames[0] if frames else "?"] += 1
                if thread.endswith(gui):
                    for frame in set(f for f in frames if "orvanta::" in f):
                        own[span][frame] += 1
    for span in spans:
        print("%s %s (%.1f s): samples at 100 Hz on the walk's CPUs, by thread" % (size, span[2], span[1] - span[0]))
        for thread, n in threads[span].most_common(TOP_THREADS):
            print("  %5d  %s%s" % (n, thread, "  (GUI thread)" if thread.endswith(gui) else ""))
            for frame, m in leaves[span][thread].most_common(TOP_FRAMES):
                print("         %5d  %s" % (m, frame[:140]))
        if own[span]:
            print("  the GUI thread's own frames:")
            for frame, n in own[span].most_common(TOP_FRAMES):
                print("         %5d  %s" % (n, frame[:140]))


if __name__ == "__main__":
    main()
