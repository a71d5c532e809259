#!/usr/bin/env python3
"""Writes repeat-rich FASTA inputs for the bench cases that stress the search and the grouping.

tandem: one record made of copies of a random unit laid end to end, each copy mutated independently
        from the unit (substitutions, and optionally indels, with simulate.py's model); --length letters
        in all, the last copy cut to fit.
records: many short random records (--count records of --length letters each), one file.
Deterministic for a given --seed.
"""
import argparse
import os
import random
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from simulate import mutate, write_fasta  # noqa: E402


def tandem(rnd, period, length, sub, indel):
    unit = "".join(rnd.choice("ACGT") for _ in range(period))
    out = []
    total = 0
    while total < length:
        copy = mutate(rnd, unit, sub, indel)
        out.append(copy)
        total += len(copy)
    return "".join(out)[:length]


def main():
    ap = argparse.ArgumentParser(description=__doc__)
    ap.add_argument("kind", choices=("tandem", "records"))
    ap.add_argument("--length", type=int, required=True, help="tandem: total letters; records: letters each")
    ap.add_argument("--period", type=int, default=12, help="tandem: letters of the repeated unit")
    ap.add_argument("--sub", type=float, default=0.02, help="tandem: substitution rate per copy")
    ap.add_argument("--indel", type=float, default=0.0, help="tandem: indel events per letter of a copy")
    ap.add_argument("--count", type=int, default=1, help="records: number of records")
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--out", required=True, help="FASTA file to write")
    a = ap.parse_args()
    rnd = random.Random(a.seed)
    if a.kind == "tandem":
        write_fasta(a.out, "tandem%d" % a.period, tandem(rnd, a.period, a.length, a.sub, a.indel))
    else:
        with open(a.out, "w") as f:
            for k in range(a.count):
                f.write(">r%d\n%s\n" % (k, "".join(rnd.choice("ACGT") for _ in range(a.length))))


if __name__ == "__main__":
    main()
