#!/usr/bin/env python3
"""Fits gapped Karlin-Altschul parameters (lambda, K) for each -M preset with its default gap costs, by
simulation on random sequences, and counts the chance alignments at E <= 10, 1 and 0.1 before (the e-values
of the run's own gap-free lambda and K) and after (the fitted values given with -L).

The run's e-values come from the gap-free lambda and K of the scores, but the scores are gapped, so chance
alignments score higher than those e-values assume. Here every alignment tarvik reports between unrelated
random sequences is a false hit:

1. Fit: FIT_PAIRS pairs of FIT_LEN x FIT_LEN uniform random letters. Take x0, the score above which
   FIT_PER_PAIR alignments per pair lie; the scores above x0 are geometric, P(S - x0 - 1 = k) = (1 - q) q^k
   with q = exp(-lambda), whose maximum likelihood estimate is lambda = ln(1 + 1/mean(S - x0 - 1)). K follows
   from the count above x0: count per pair = K m n exp(-lambda (x0 + 1)). The first fit runs with -E 1000 to
   see the tail below the usual threshold; since -E and -L also move the threshold of the gap-free
   extensions, and so which chance alignments are found at all, the fit is then repeated REFITS times on
   runs with the default -E and the -L values of the previous fit, until the values describe the runs made
   with them.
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

FIT_PAIRS, FIT_LEN, FIT_PER_PAIR = 24, 500_000, 5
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
    s = sorted(scores, reverse=True)
    above = min(FIT_PER_PAIR * pairs, len(s) // 2)
    if above < 10:
        raise SystemExit("too few chance alignments to fit: %d" % len(s))
    x0 = s[above]  # FIT_PER_PAIR per pair score more than x0
    tail = [x - x0 for x in s if x > x0]
    mean = sum(tail) / len(tail) - 1  # excess over the first score above x0, k >= 0
    lam = math.log(1 + 1 / mean) if mean > 0 else float("inf")
    # P(S > x0) per pair = K m n exp(-lambda (x0 + 1)) for integer scores.
    k = len(tail) / pairs * math.exp(lam * (x0 + 1)) / (m * n)
    return lam, k, x0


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
    header = ["M", "costs", "gaps", "gap-free -L (before)", "fitted -L (after)", "x0",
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
