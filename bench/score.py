#!/usr/bin/env python3
"""Scores blast-like tabular alignments (12 fields: query, subject, identity, length, mismatches, gaps,
q.start, q.end, s.start, s.end, e-value, bit score; 1-based, reverse strand as s.start > s.end), or PAF
with --paf, against a truth table of planted regions.

A region is found when one alignment of the right strand overlaps at least half of it on both sequences.
Alignments overlapping no planted region on either sequence are counted as outside; for a self-comparison
(--self) an alignment of a region with itself (same interval on both sides) is not counted at all.
"""
import argparse
import sys


def overlap(a0, a1, b0, b1):
    return max(0, min(a1, b1) - max(a0, b0))


def load_alignments(path, self_mode, swap):
    alns = []
    with open(path) as f:
        for line in f:
            if not line.strip() or line.startswith("#"):
                continue
            x = line.rstrip("\n").split("\t")
            if len(x) < 12:
                continue
            q0, q1, s0, s1 = int(x[6]), int(x[7]), int(x[8]), int(x[9])
            if swap:  # the second file was the query
                q0, q1, s0, s1 = s0, s1, q0, q1
            strand = "+"
            if q0 > q1:
                q0, q1 = q1, q0
                strand = "-" if strand == "+" else "+"
            if s0 > s1:
                s0, s1 = s1, s0
                strand = "-" if strand == "+" else "+"
            q0 -= 1
            s0 -= 1
            if self_mode and q0 == s0 and q1 == s1:
                continue
            alns.append((q0, q1, s0, s1, strand, float(x[10])))
    return alns


def load_paf(path):
    """PAF lines of a run with the first file as the target (minimap2 FIRST SECOND): no e-value, so every
    alignment counts as a strong one."""
    alns = []
    with open(path) as f:
        for line in f:
            x = line.split("\t")
            if len(x) < 12:
                continue
            q0, q1, strand, t0, t1 = int(x[2]), int(x[3]), x[4], int(x[7]), int(x[8])
            alns.append((t0, t1, q0, q1, strand, 0.0))
    return alns


def load_regions(path):
    regions = []
    with open(path) as f:
        for line in f:
            if line.startswith("#"):
                continue
            k, s1, e1, s2, e2, strand = line.split()
            regions.append((int(s1), int(e1), int(s2), int(e2), strand))
    return regions


def found_flags(regions, alns, self_mode):
    """For each region, whether one alignment of its strand overlaps at least half of it on both sides."""
    flags = []
    for (r0, r1, t0, t1, strand) in regions:
        need1, need2 = (r1 - r0) / 2.0, (t1 - t0) / 2.0
        ok = False
        for (q0, q1, s0, s1, st, ev) in alns:
            if st != strand:
                continue
            ok = overlap(q0, q1, r0, r1) >= need1 and overlap(s0, s1, t0, t1) >= need2
            if not ok and self_mode:  # a repeat pair may be reported in either order
                ok = overlap(s0, s1, r0, r1) >= need1 and overlap(q0, q1, t0, t1) >= need2
            if ok:
                break
        flags.append(ok)
    return flags


def main():
    ap = argparse.ArgumentParser(description=__doc__)
    ap.add_argument("truth")
    ap.add_argument("alignments")
    ap.add_argument("--self", action="store_true")
    ap.add_argument("--swap", action="store_true", help="query and subject columns belong to file 2 and file 1")
    ap.add_argument("--paf", action="store_true", help="PAF with the first file as the target")
    a = ap.parse_args()
    regions = load_regions(a.truth)
    alns = load_paf(a.alignments) if a.paf else load_alignments(a.alignments, a.self, a.swap)
    found = sum(found_flags(regions, alns, a.self))
    outside = 0
    outside_strong = 0
    for (q0, q1, s0, s1, st, ev) in alns:
        inside = False
        for (r0, r1, t0, t1, strand) in regions:
            if (overlap(q0, q1, r0, r1) > 0 and overlap(s0, s1, t0, t1) > 0) or (
                    a.self and overlap(s0, s1, r0, r1) > 0 and overlap(q0, q1, t0, t1) > 0):
                inside = True
                break
        if not inside:
            outside += 1
            if ev < 1e-3:
                outside_strong += 1
    n = len(regions)
    print("regions\t%d\tfound\t%d\tsensitivity\t%.1f%%\talignments\t%d\toutside\t%d\toutside_e<1e-3\t%d"
          % (n, found, 100.0 * found / max(n, 1), len(alns), outside, outside_strong))


if __name__ == "__main__":
    sys.exit(main())
