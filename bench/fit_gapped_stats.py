#!/usr/bin/env python3
"""Fits gapped Karlin-Altschul parameters (lambda, K) for each -M preset with its default gap costs, by
simulation on random sequences, and counts the chance alignments at E <= 10, 1 and 0.1 before (the e-values
of the run's own gap-free lambda and K) and after (the fitted values given with -L).

The run's e-values come from the gap-free lambda and K of the scores, but the scores are gapped, so chance
alignments score higher than those e-values assume. Here every alignment tarvik reports between unrelated
random sequences is a false hit:

1. Fit: FIT_PAIRS pairs of FIT_LEN x FIT_LEN uniform random letters. For every score x, the number of
   alignments per pair scoring x or more should be K m n exp(-lambda x); lambda and K come from a least-squares
   line through log(count per pair) against x, over the scores with at most FIT_MAX_PER_PAIR alignments per
   pair above them and at least FIT_MIN_COUNT over all pairs (E <= 10 down to E of about 0.1). The first fit
   runs with -E 1000 to see the tail below the usual threshold; since -E and -L also move the threshold of the
   gap-free extensions, and so which chance alignments are found at all, the fit is then repeated REFITS times
   on runs with the default -E and the -L values of the previous fit, until the values describe the runs
   made with them.
2. Test: TEST_PAIRS other pairs of TEST_LEN x TEST_LEN, run with the defaults and again with -L lambda,K;
   the alignments at E <= 10, 1 and 0.1 per pair are counted (expected: 10, 1 and 0.1 when calibrated).

Usage: bench/fit_gapped_stats.py TARVIK_BINARY [--quick]
Writes the table to standard output and bench/data/gapped_stats.tsv.
"""
import concurrent.futures
import math
import os
import random
import re
import subprocess
import sys
import tempfile

FIT_PAIRS, FIT_LEN, FIT_MAX_PER_PAIR, FIT_MIN_COUNT = 30, 1_000_000, 10, 3
REFITS = 3
TEST_PAIRS, TEST_LEN = 9, 1_000_000
# Runs at a time (each uses two threads). They are separate processes on their own files, and pool.map
# returns their results in the order of the pairs, so the table does not depend on PARALLEL.
PARALLEL = 3
PRESETS = [  # -M: match, transversion, transition, other; gap open, extend (the program's built-in rows)
    (0, "1,-3,-2,-3", "-8,-2"),
    (1, "2,-3,-2,-3", "-12,-4"),
    (2, "3,-3,-2,-3", "-16,-4"),
    (3, "5,-4,-3,-4", "-16,-4"),
    (4, "5,-4,-2,-4", "-16,-4"),
]


def write_random(path, length, seed):
    rng = random.Random(seed)
    seq = "".join(rng.choices("ACGT", k=length))
    with open(path, "w") as f:
        f.write(">r%d\n" % seed)
        for i in range(0, length, 80):
            f.write(seq[i:i + 80] + "\n")


def run(tarvik, args):
    """(scores, e-values, lambda, K) of one run, from its PAF lines and its report."""
    p = subprocess.run([tarvik, "--format", "paf"] + args, capture_output=True, text=True, check=True)
    scores, evalues = [], []
    for line in p.stdout.splitlines():
        tags = dict(t.split(":", 1) for t in line.split("\t")[12:])
        scores.append(int(tags["AS"].split(":", 1)[1]))
        evalues.append(float(tags["ZE"].split(":", 1)[1]))
    lam = float(re.search(r"lambda = (\S+)", p.stderr).group(1))
    k = float(re.search(r"K      = (\S+)", p.stderr).group(1))
    return scores, evalues, lam, k


def fit(scores, pairs, m, n):
    """lambda and K by least squares on log(count per pair of scores >= x) = log(K m n) - lambda x, over the
    scores x whose count per pair lies between FIT_MIN_COUNT / pairs and FIT_MAX_PER_PAIR: the range of
    e-values that matters (E <= 10 down to a few alignments over all pairs)."""
    s = sorted(scores, reverse=True)
    points = []  # (x, log count per pair), one per distinct score
    for i, x in enumerate(s):
        if i + 1 < len(s) and s[i + 1] == x:
            continue
        per_pair = (i + 1) / pairs
        if FIT_MIN_COUNT <= i + 1 and per_pair <= FIT_MAX_PER_PAIR:
            points.append((x, math.log(per_pair)))
    if len(points) < 3:
        raise SystemExit("too few chance alignments to fit: %d scores" % len(s))
    mx = sum(x for x, _ in points) / len(points)
    my = sum(y for _, y in points) / len(points)
    sxx = sum((x - mx) ** 2 for x, _ in points)
    sxy = sum((x - mx) * (y - my) for x, y in points)
    lam = -sxy / sxx
    k = math.exp(my + lam * mx) / (m * n)
    return lam, k, points[-1][0]


def main():
    if len(sys.argv) < 2:
        raise SystemExit(__doc__)
    tarvik = os.path.abspath(sys.argv[1])
    global FIT_PAIRS, TEST_PAIRS, FIT_LEN, TEST_LEN
    if "--quick" in sys.argv:
        FIT_PAIRS, TEST_PAIRS, FIT_LEN, TEST_LEN = 8, 3, 200_000, 400_000
    here = os.path.dirname(os.path.abspath(__file__))
    os.makedirs(os.path.join(here, "data"), exist_ok=True)
    rows = []
    with tempfile.TemporaryDirectory() as tmp, concurrent.futures.ThreadPoolExecutor(PARALLEL) as pool:
        def pair(kind, i, length):
            a, b = os.path.join(tmp, "%s%d.a.fa" % (kind, i)), os.path.join(tmp, "%s%d.b.fa" % (kind, i))
            if not os.path.exists(a):
                base = 1000 if kind == "fit" else 5000
                write_random(a, length, base + 2 * i)
                write_random(b, length, base + 2 * i + 1)
            return [a, b]

        fit_pairs = [pair("fit", i, FIT_LEN) for i in range(FIT_PAIRS)]
        test_pairs = [pair("test", i, TEST_LEN) for i in range(TEST_PAIRS)]
        for preset, costs, gaps in PRESETS:
            opts = ["-M", str(preset)]
            fits = list(pool.map(lambda f: run(tarvik, opts + ["-E", "1000"] + f), fit_pairs))
            scores = [x for r in fits for x in r[0]]
            lam0, k0 = fits[0][2], fits[0][3]
            lam, k, x0 = fit(scores, FIT_PAIRS, FIT_LEN, FIT_LEN)
            for _ in range(REFITS):
                given = "%.5g,%.5g" % (lam, k)
                refits = list(pool.map(lambda f: run(tarvik, opts + ["-L", given] + f), fit_pairs))
                lam, k, x0 = fit([x for r in refits for x in r[0]], FIT_PAIRS, FIT_LEN, FIT_LEN)
            given = "%.5g,%.5g" % (lam, k)
            before = list(pool.map(lambda f: run(tarvik, opts + f), test_pairs))
            after = list(pool.map(lambda f: run(tarvik, opts + ["-L", given] + f), test_pairs))

            def per_pair(results, e):
                return sum(sum(1 for v in r[1] if v <= e) for r in results) / TEST_PAIRS

            rows.append([preset, costs, gaps, "%.5g,%.5g" % (lam0, k0), given, x0] +
                        ["%.2f" % per_pair(before, e) for e in (10, 1, 0.1)] +
                        ["%.2f" % per_pair(after, e) for e in (10, 1, 0.1)])
            print("-M %d done" % preset, file=sys.stderr, flush=True)
    header = ["M", "costs", "gaps", "gap-free -L (before)", "fitted -L (after)", "lowest score fitted",
              "before E<=10", "before E<=1", "before E<=0.1", "after E<=10", "after E<=1", "after E<=0.1"]
    with open(os.path.join(here, "data", "gapped_stats.tsv"), "w") as f:
        for r in [header] + rows:
            f.write("\t".join(str(x) for x in r) + "\n")
    print("fit: %d pairs of %d x %d; test: %d pairs of %d x %d; false hits per pair (expected 10, 1, 0.1)" %
          (FIT_PAIRS, FIT_LEN, FIT_LEN, TEST_PAIRS, TEST_LEN, TEST_LEN))
    print("| " + " | ".join(header) + " |")
    print("|" + "---|" * len(header))
    for r in rows:
        print("| " + " | ".join(str(x) for x in r) + " |")


if __name__ == "__main__":
    main()
