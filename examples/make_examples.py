#!/usr/bin/env python3
"""Writes the bundled example pair first.fa and second.fa next to this script.

The two files share real similarities: second.fa holds a copy of part of the first record of first.fa with
about 15% substitutions and a few short indels, and the reverse complement of a mutated part of the second
record; a third record of second.fa is unrelated. first.fa has a lowercase (soft-masked) stretch and an N run.
The output depends only on the fixed seed below (own generator, so every Python version gives the same bytes).
"""

import os

SEED = 20240611
LINE = 60


class Rng:
    """64-bit xorshift generator."""

    def __init__(self, seed):
        self.s = seed & 0xFFFFFFFFFFFFFFFF or 0x9E3779B97F4A7C15

    def next(self):
        s = self.s
        s ^= (s << 13) & 0xFFFFFFFFFFFFFFFF
        s ^= s >> 7
        s ^= (s << 17) & 0xFFFFFFFFFFFFFFFF
        self.s = s
        return s

    def below(self, n):
        return self.next() % n

    def unit(self):
        return (self.next() >> 11) / float(1 << 53)


def random_dna(rng, n):
    return "".join("ACGT"[rng.below(4)] for _ in range(n))


TRANSITION = {"A": "G", "G": "A", "C": "T", "T": "C"}
TRANSVERSIONS = {"A": "CT", "G": "CT", "C": "AG", "T": "AG"}


def mutate(rng, seq, sub_rate, indel_rate):
    """Substitutions (two transitions for one transversion) and short insertions or deletions (1 to 4 bp)."""
    out = []
    i = 0
    while i < len(seq):
        if rng.unit() < indel_rate:
            length = 1 + rng.below(4)
            if rng.below(2):
                out.append(random_dna(rng, length))
            else:
                i += length
                continue
        c = seq[i]
        if c.upper() in TRANSITION and rng.unit() < sub_rate:
            up = c.upper()
            new = TRANSITION[up] if rng.below(3) < 2 else TRANSVERSIONS[up][rng.below(2)]
            c = new if c.isupper() else new.lower()
        out.append(c)
        i += 1
    return "".join(out)


def reverse_complement(seq):
    table = str.maketrans("ACGTNacgtn", "TGCANtgcan")
    return seq.translate(table)[::-1]


def fasta(records):
    lines = []
    for name, seq in records:
        lines.append(">" + name)
        lines.extend(seq[k:k + LINE] for k in range(0, len(seq), LINE))
    return "\n".join(lines) + "\n"


def main():
    rng = Rng(SEED)

    alpha = random_dna(rng, 3000)
    alpha = alpha[:600] + alpha[600:800].lower() + alpha[800:2100] + "N" * 40 + alpha[2140:]
    beta = random_dna(rng, 2400)

    copy_of_alpha = mutate(rng, alpha[300:2500], 0.15, 0.004)
    copy_of_beta = reverse_complement(mutate(rng, beta[500:1900], 0.15, 0.004))

    first = [("alpha sample one", alpha), ("beta sample two", beta)]
    second = [
        ("alpha_copy forward strand", random_dna(rng, 250) + copy_of_alpha + random_dna(rng, 300)),
        ("beta_copy reverse strand", random_dna(rng, 180) + copy_of_beta + random_dna(rng, 220)),
        ("unrelated", random_dna(rng, 900)),
    ]

    here = os.path.dirname(os.path.abspath(__file__))
    for name, records in (("first.fa", first), ("second.fa", second)):
        with open(os.path.join(here, name), "w", newline="\n") as out:
            out.write(fasta(records))


if __name__ == "__main__":
    main()
