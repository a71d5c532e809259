"""Times the workflow's merge order (merged_order of workflow/tarvik_workflow.py) over chunk lists like those
of a sharded run: N alignments spread over C first-file chunks and 20 second-file chunks, for sort numbers
of each kind of merge. Prints alignments, chunks, sort number and the median of 3 timings in seconds.
Usage: workflow_merge.py [--alignments N] [--chunks C ...] [--module PATH (another tarvik_workflow.py)]"""
import argparse
import importlib.util
import os
import random
import statistics
import time

here = os.path.dirname(os.path.abspath(__file__))
p = argparse.ArgumentParser()
p.add_argument("--alignments", type=int, default=200000)
p.add_argument("--chunks", type=int, nargs="+", default=[50, 800])
p.add_argument("--module", default=os.path.join(here, "..", "workflow", "tarvik_workflow.py"))
a = p.parse_args()
found = importlib.util.spec_from_file_location("tarvik_workflow_timed", a.module)
tw = importlib.util.module_from_spec(found)
found.loader.exec_module(tw)

print("alignments\tchunks\tsort\tseconds")
for chunks in a.chunks:
    r = random.Random(chunks)
    lists = {c: [] for c in range(chunks)}
    for k in range(a.alignments):
        c = r.randrange(chunks)
        lists[c].append((c, r.randrange(20), r.randrange(1 << 20), k))
    for sort in (0, 25, 55, 70):
        group = sort // 10
        ordered = {}
        for c, items in lists.items():  # each chunk's list in the order the run gives it
            if group == 0:
                ordered[c] = sorted(items, key=lambda x: -x[2])
            else:
                ordered[c] = sorted(items, key=lambda x: (x[1], -x[2]))
        times = []
        for _ in range(3):
            start = time.perf_counter()
            tw.merged_order(ordered, sort)
            times.append(time.perf_counter() - start)
        print(f"{a.alignments}\t{chunks}\t{sort}\t{statistics.median(times):.3f}")
