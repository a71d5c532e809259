#!/usr/bin/env python3
"""Writes a pair of FASTA files with planted homologous regions, and the truth table of the regions.

Backgrounds are uniform random; each region is copied from the first file into the second with
substitutions (transition:transversion 2:1) and indels (geometric lengths), a share of them reverse
complemented. With --self the regions are planted inside one file (internal repeats) and only that file
is written. Deterministic for a given --seed.
"""
import argparse
import random

COMP = str.maketrans("ACGT", "TGCA")
TRANSITION = {"A": "G", "G": "A", "C": "T", "T": "C"}
TRANSVERSIONS = {"A": "CT", "G": "CT", "C": "AG", "T": "AG"}


# Columns of the true alignment that mutate() records when asked (bench/seeds/ reads them).
MATCH, TRANSITION_COL, TRANSVERSION_COL, INSERTED, DELETED = range(5)


def mutate(rnd, s, sub, indel, columns=None):
    """The copy of s; with a list `columns`, also the true alignment, one code per column (the random
    draws are the same either way)."""
    out = []
    i = 0
    n = len(s)
    while i < n:
        if rnd.random() < indel:
            length = 1
            while rnd.random() < 0.5:
                length += 1
            if rnd.random() < 0.5:
                out.append("".join(rnd.choice("ACGT") for _ in range(length)))
                if columns is not None:
                    columns.extend([INSERTED] * length)
            else:
                if columns is not None:
                    columns.extend([DELETED] * min(length, n - i))
                i += length
                continue
        c = s[i]
        code = MATCH
        if rnd.random() < sub:
            if rnd.random() < 2.0 / 3.0:
                c, code = TRANSITION[c], TRANSITION_COL
            else:
                c, code = rnd.choice(TRANSVERSIONS[c]), TRANSVERSION_COL
        out.append(c)
        if columns is not None:
            columns.append(code)
        i += 1
    return "".join(out)


def place(rnd, total, lengths, taken):
    """Non-overlapping random starts (with 100-letter margins) for the given lengths."""
    starts = []
    for length in lengths:
        for _ in range(10000):
            s = rnd.randrange(0, total - length)
            if all(s + length + 100 <= a or b + 100 <= s for a, b in taken):
                taken.append((s, s + length))
                starts.append(s)
                break
        else:
            raise SystemExit("cannot place regions: too many or too long for the file size")
    return starts


def write_fasta(path, name, seq):
    with open(path, "w") as f:
        f.write(">%s\n" % name)
        for i in range(0, len(seq), 60):
            f.write(seq[i:i + 60] + "\n")


def parser():
    ap = argparse.ArgumentParser(description=__doc__)
    ap.add_argument("--len1", type=int, default=1000000)
    ap.add_argument("--len2", type=int, default=1000000)
    ap.add_argument("--regions", type=int, default=100)
    ap.add_argument("--min", type=int, default=200)
    ap.add_argument("--max", type=int, default=2000)
    ap.add_argument("--sub", type=float, default=0.25)
    ap.add_argument("--indel", type=float, default=0.08)
    ap.add_argument("--reverse-share", type=float, default=0.5)
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--self", action="store_true", help="plant repeats inside one file")
    ap.add_argument("--out", required=True, help="prefix: PREFIX.1.fa, PREFIX.2.fa, PREFIX.truth.tsv")
    return ap


def generate(a, columns=None):
    """(first sequence, second sequence, truth rows) for the arguments a; with a list `columns`, each region
    appends (its true alignment as column codes, its letters in the first file, its copy before any
    reverse complement), in region order."""
    rnd = random.Random(a.seed)
    s1 = [rnd.choice("ACGT") for _ in range(a.len1)]
    lengths = [rnd.randint(a.min, a.max) for _ in range(a.regions)]
    taken1 = []
    src = place(rnd, a.len1, lengths, taken1)
    if a.self:
        dst_seq, taken2 = s1, taken1
    else:
        dst_seq, taken2 = [rnd.choice("ACGT") for _ in range(a.len2)], []
    rows = []
    copies = []
    for k, (s, length) in enumerate(zip(src, lengths)):
        cols = [] if columns is not None else None
        piece = mutate(rnd, "".join(s1[s:s + length]), a.sub, a.indel, cols)
        if columns is not None:
            columns.append((cols, "".join(s1[s:s + length]), piece))
        strand = "-" if rnd.random() < a.reverse_share else "+"
        if strand == "-":
            piece = piece.translate(COMP)[::-1]
        copies.append((k, s, length, piece, strand))
    dsts = place(rnd, len(dst_seq), [len(c[3]) for c in copies], taken2)
    for (k, s, length, piece, strand), d in zip(copies, dsts):
        dst_seq[d:d + len(piece)] = list(piece)
        rows.append((k, s, s + length, d, d + len(piece), strand))
    return s1, dst_seq, rows


def main():
    a = parser().parse_args()
    s1, dst_seq, rows = generate(a)
    write_fasta(a.out + ".1.fa", "seq1", "".join(s1))
    if not a.self:
        write_fasta(a.out + ".2.fa", "seq2", "".join(dst_seq))
    with open(a.out + ".truth.tsv", "w") as f:
        f.write("#id\tstart1\tend1\tstart2\tend2\tstrand\n")
        for r in rows:
            f.write("%d\t%d\t%d\t%d\t%d\t%s\n" % r)


if __name__ == "__main__":
    main()
