"""The sensitivity model of a seed family: homologous regions drawn from the bench simulator (or replayed
from a bench pair), the seed hits on their letters, the scan's chaining, the assembly's links, the greedy
test and the banded extensions, the score thresholds and the grouping, as tarvik applies them; and the
expected chance hits and the index memory of two unrelated sequences.

A region counts as found (sens50) when one alignment covers at least half of it on both sequences, as
bench/score.py counts it. Left out: chance hits away from the region's diagonals, the look-ahead of the
assembly for a better successor, the trimming of overlapping tuples, the splice and the tuple area bound
of the grouping. Every region is met far from the ends of its files (so the greedy test applies).
"""
import math
import os
import random
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import simulate  # noqa: E402  (the bench simulator: its mutate() records the true alignment)

MATCH, TRANSITION, TRANSVERSION, INSERTED, DELETED = (simulate.MATCH, simulate.TRANSITION_COL,
                                                      simulate.TRANSVERSION_COL, simulate.INSERTED,
                                                      simulate.DELETED)
FLANK = 1000     # unrelated letters kept on each side of a region, for the extensions beyond it
FULL = "#1N"     # the letter enters the key
CLASS = "@X"     # purine or pyrimidine enters the key (match or transition)
JOKER = "-_*0n"  # any letter
PURINES = "AG"


def parse_seed(pattern):
    """(full offsets, class offsets, span, weight in bits) of one pattern; ValueError for letters the
    designer does not model (the one-class letters R, Y, S, W, M, K and fixed letters)."""
    full, cls = [], []
    for k, ch in enumerate(pattern):
        if ch in FULL:
            full.append(k)
        elif ch in CLASS:
            cls.append(k)
        elif ch not in JOKER:
            raise ValueError("seed letter %r is not modelled" % ch)
    return full, cls, len(pattern), 2 * len(full) + len(cls)


def parse_family(patterns):
    """The family of a -p value, sorted by increasing span as tarvik keeps it (its exchange sort)."""
    seeds = [parse_seed(p) for p in patterns.split(",")]
    pats = patterns.split(",")
    for c in range(1, len(seeds)):
        for d in range(c):
            if seeds[d][2] > seeds[c][2]:
                seeds[c], seeds[d] = seeds[d], seeds[c]
                pats[c], pats[d] = pats[d], pats[c]
    return pats, seeds


# ---- the run's derived values, computed as the driver computes them ----

def waiting_time(k, p, alpha):
    """rho: one more than the smallest n with P(first run of k successes ends by n) >= 1 - alpha."""
    if 1 - alpha <= 0:
        return 0
    c = p ** k
    ring = [0.0] * (k + 1)
    total = acc = 0.0
    t = 0
    while True:
        slot = t % (k + 1)
        if t < k:
            d = 0.0
        elif t == k:
            d = c
        else:
            acc += ring[slot]
            d = (1 - p) * c * (1 - acc)
        ring[slot] = d
        t += 1
        total += d
        if total >= 1 - alpha:
            return t


def walk_quantile(n, x, alpha):
    """delta: the smallest j with P(|position| <= j) >= 1 - alpha after n steps of -1, 0, +1."""
    def conv(a, b):
        out = [0.0] * (len(a) + len(b) - 1)
        for i, va in enumerate(a):
            if va:
                for j, vb in enumerate(b):
                    out[i + j] += va * vb
        return out
    f, u, k = [1.0], [x / 2, 1 - x, x / 2], n
    while k:
        if k & 1:
            f = conv(f, u)
        k >>= 1
        if k:
            u = conv(u, u)
    mid = len(f) // 2
    s, j = f[mid], 0
    while s < 1 - alpha and j < n:
        j += 1
        s += f[mid - j] + f[mid + j]
    return j


def lambda_k(costs):
    """lambda and K of the scores (match, transversion, transition, other) for uniform letters."""
    m, tv, ts, _ = costs
    scores = {m: 0.25, ts: 0.25, tv: 0.5} if ts != tv else {m: 0.25, tv: 0.75}
    if m in (ts, tv):
        raise ValueError("match score equals a mismatch score")

    def f(lam):
        return sum(p * math.exp(lam * s) for s, p in scores.items())
    lo, hi = 0.0, 1.0
    if f(1.0) < 1:
        lo = 1.0
        while True:
            hi = 2 * lo
            if f(hi) < 1:
                lo = hi
            else:
                break
    mid = lo
    while hi - lo > 1e-9:
        mid = (lo + hi) * 0.5
        if f(mid) > 1:
            hi = mid
        else:
            lo = mid
    lam = mid
    big, small = max(0, max(scores)), min(0, min(scores))
    zero = 20 * -small
    size = 20 * (big - small) + 21
    pr = [0.0] * size
    pr[zero] = 1.0
    t = 0.0
    for k in range(1, 20):
        new = [0.0] * size
        for x, v in enumerate(pr):
            if v:
                for s, p in scores.items():
                    new[x + s] += p * v
        neg = sum(math.exp(lam * (x - zero)) * new[x] for x in range(zero))
        pos = sum(new[zero:])
        t += (neg + pos) / k
        pr = new
    h = sum(p * s * math.exp(lam * s) for s, p in scores.items())
    c = math.exp(-2 * t) / (lam * h)
    return lam, c * lam / (1 - math.exp(-lam))


def min_score(m, n, lam, k, e):
    return math.floor((math.log(k * m * n) - math.log(e)) * (1.0 / lam))


class options:
    """The values of tarvik's options that the model reads (defaults as in tarvik)."""

    def __init__(self, patterns="###-#@-##@##,###--#-#--#-###", mutation=25, indel=8, alpha=5, xdrop=25,
                 evalue=10.0, costs=(5, -4, -3, -4), gaps=(-16, -4)):
        self.patterns, self.seeds = parse_family(patterns)
        self.mutation, self.indel, self.alpha = mutation, indel, alpha
        self.xdrop, self.evalue, self.costs, self.gaps = xdrop, evalue, costs, gaps
        self.rho = waiting_time(self.seeds[0][3] // 2, 1 - mutation / 100.0, alpha / 100.0)
        self.delta = walk_quantile(self.rho, indel / 100.0, alpha / 100.0)
        self.rd = self.rho + self.delta + 1
        self.span_min = min(s[2] for s in self.seeds)
        self.lam, self.k = lambda_k(costs)

    def thresholds(self, len1, len2):
        """(ungapped threshold, minimal score) for files of len1 and len2 letters."""
        return (min_score(len1, len2, self.lam, self.k, max(self.evalue, 10.0)),
                min_score(len1, len2, self.lam, self.k, self.evalue))


# ---- chance hits and memory ----

def follow_probability(a, b, j):
    """P(seed b hits the window j letters further on the same diagonal | seed a hits here), unrelated
    letters: b's positions over a's full matches are met already, over a's class matches they need the
    other bit, elsewhere both (one for a class position)."""
    full_a, cls_a = set(a[0]), set(a[1])
    bits = 0
    for q in b[0]:
        bits += 0 if q + j in full_a else 1 if q + j in cls_a else 2
    for q in b[1]:
        bits += 0 if (q + j in full_a or q + j in cls_a) else 1
    return 2.0 ** -bits


def chance_hits(opts, len1, len2, strands=2):
    """Expected seed hits of unrelated uniform sequences, and the chains they start: a hit with no hit of
    any seed within rho letters before it on its band of 2 delta + 1 diagonals but one after it, both
    counts Poisson with the mean number of such hits. Hits of one seed on one diagonal a few letters apart
    share letters, so compact seeds make more chains for the same hits."""
    rate = sum(2.0 ** -s[3] for s in opts.seeds)
    hits = strands * len1 * len2 * rate
    followers = 0.0  # expected later hits within the band, per hit
    for a in opts.seeds:
        share = 2.0 ** -a[3] / rate
        for b in opts.seeds:
            same = sum(follow_probability(a, b, j) for j in range(1, opts.rho + 1))
            if b is not a:
                same += follow_probability(a, b, 0) / 2  # one of the two orders comes first
            followers += share * (same + 2 * opts.delta * opts.rho * 2.0 ** -b[3])
    lone = math.exp(-followers)
    return hits, hits * lone * (1 - lone)


def index_bytes(opts, len1):
    """Bytes of the key index of one first-file chunk of len1 letters, both strands (built at once at the
    default thread count): per seed and strand three per-key tables of 4 bytes (2^weight entries) and 3
    bytes per position (4 above 2^24 - 2 letters). The tables a parallel build counts in (up to 32 MB per
    seed and strand while it builds) come on top."""
    width = 3 if len1 <= (1 << 24) - 2 else 4
    return 2 * sum(3 * 4 * (1 << s[3]) + width * len1 for s in opts.seeds)


# ---- homologous regions ----

class regions:
    """Homologous regions, each as its letters on the two sequences between unrelated flanks and the
    diagonals of its true alignment. A region copied on the reverse strand is met by the reverse task,
    which scans it from its other end: its letters are kept reversed (complements keep every pair's
    class and score). From simulated(): fresh regions of the simulator's model; from bench_pair(): the
    regions of a bench pair, replayed from its simulate.py arguments."""

    def __init__(self, triplets, reverse):
        rnd = random.Random(len(triplets))
        self.n = len(triplets)
        self.left, self.right, self.len1, self.len2, self.diagonals = [], [], [], [], []
        self._bits = [dict() for _ in triplets]
        for (cols, left, right), rev in zip(triplets, reverse):
            if rev:
                cols, left, right = cols[::-1], left[::-1], right[::-1]
            self.left.append("".join(rnd.choices("ACGT", k=FLANK)) + left + "".join(rnd.choices("ACGT", k=FLANK)))
            self.right.append("".join(rnd.choices("ACGT", k=FLANK)) + right +
                              "".join(rnd.choices("ACGT", k=FLANK)))
            self.len1.append(len(left))
            self.len2.append(len(right))
            diags, d = set(), 0
            for c in cols:  # diagonal = right position - left position along the alignment
                if c == INSERTED:
                    d += 1
                elif c == DELETED:
                    d -= 1
                else:
                    diags.update((d - 1, d, d + 1))
            self.diagonals.append(sorted(diags))

    @classmethod
    def simulated(cls, n, sub, indel, seed=1, lo=200, hi=2000, reverse_share=0.5):
        """n regions of the simulator's model: lengths uniform in [lo, hi], substitutions at `sub` (two
        thirds of them transitions), indels at `indel` per letter, a share on the reverse strand."""
        rnd = random.Random(seed)
        triplets, reverse = [], []
        for _ in range(n):
            src = "".join(rnd.choice("ACGT") for _ in range(rnd.randint(lo, hi)))
            cols = []
            copy = simulate.mutate(rnd, src, sub, indel, cols)
            triplets.append((cols, src, copy))
            reverse.append(rnd.random() < reverse_share)
        return cls(triplets, reverse)

    @classmethod
    def bench_pair(cls, argv):
        """The regions of the pair that `simulate.py ARGV` writes (its --out is not used)."""
        triplets = []
        _, _, rows = simulate.generate(simulate.parser().parse_args(list(argv) + ["--out", "-"]), triplets)
        return cls(triplets, [r[5] == "-" for r in rows])

    def bits(self, k, d):
        """Bit sets over the right positions of region k on diagonal d (left position = right - d): the
        letters are equal ("match"), or of one class, purine or pyrimidine ("class")."""
        if d not in self._bits[k]:
            L, R = self.left[k], self.right[k]
            lo, hi = max(0, d), min(self.len2[k], self.len1[k] + d)
            m = c = 0
            for r in range(hi - 1, lo - 1, -1):
                a, b = L[FLANK + r - d], R[FLANK + r]
                m = (m << 1) | (a == b)
                c = (c << 1) | ((a in PURINES) == (b in PURINES))
            self._bits[k][d] = (m << lo, c << lo, ((1 << (hi - lo)) - 1) << lo)
        return self._bits[k][d]


def seed_hits(reg, k, opts):
    """The hits of every seed on region k's diagonals: (right position of the window, seed index, diag)."""
    out = []
    for d in reg.diagonals[k]:
        m, c, inside = reg.bits(k, d)
        for s, (full, cls, span, _) in enumerate(opts.seeds):
            h = inside & (inside >> (span - 1))  # the window lies inside the region
            for o in full:
                h &= m >> o
            for o in cls:
                h &= c >> o
            while h:
                low = h & -h
                out.append((low.bit_length() - 1, s, d))
                h ^= low
    return out


# ---- the search on one region ----

def greedy_gain(L, R, l0, r0, forward, limit, X, delta, gaps, sc):
    """Gain of tarvik's greedy extension from the border (l0, r0) of the letter strings L and R: passes on
    the diagonals shifted by 0, +1, -1, +2, ... +-delta, each from the best point so far with a gap
    charge, each stopped when its running sum falls below -X; the run ends at the limit."""
    if limit <= 0:
        return 0
    go, ge = gaps
    best = d = counted = 0
    s = 0
    first = True
    while True:
        run = 0 if first else go + best + ge * abs(s - d)
        c = counted
        while c < limit:
            if forward:
                run += sc[L[l0 + c] + R[r0 + c + s]]
            else:
                run += sc[L[l0 - 1 - c] + R[r0 - 1 - c - s]]
            c += 1
            if run > best:
                best, d, counted = run, s, c
            if run < -X:
                break
        if c >= limit:
            return best
        first = False
        s = 1 - s if s <= 0 else -s
        if abs(s) > delta:
            return best


SENTINEL = -1056964608


def banded(L, R, l0, r0, side, lroom, rroom, kmin, kmax, X, gaps, sc, target_k=0):
    """tarvik's banded engine from the point (l0, r0) of the letter strings: cell (x, y) after x left and
    y right letters, band diagonals k = x - y in [kmin, kmax], step l the cells with min(x, y) = l, G
    computed from the centre outwards, edge diagonals dropped once their P is below -X on two steps.
    side "begin" or "end": (best gain, x, y) of an extension; "bridge": the score of the cell at
    (x, y) with x - y = target_k on the last step (min(lroom, rroom)), or None when it left the band."""
    S = SENTINEL
    go, ge = gaps
    W = kmax - kmin + 1
    b0 = kmax
    P0, G0 = [S] * (W + 2), [S] * (W + 2)  # index b + 1 holds band cell b (one sentinel each side)
    for b in range(W):
        k = kmax - b
        if max(k, 0) > lroom or max(-k, 0) > rroom:
            continue
        if k == 0:
            P0[b + 1] = 0
        else:
            G0[b + 1] = go + (abs(k) - 1) * ge
    steps = min(lroom, rroom)
    target_b = kmax - target_k
    if side == "bridge" and steps == 0:
        return max(P0[target_b + 1], G0[target_b + 1]) if 0 <= target_b < W else None
    if side == "begin":
        lx = [L[l0 - x] for x in range(1, lroom + 1)]
        ry = [R[r0 - y] for y in range(1, rroom + 1)]
    else:
        lx = L[l0:l0 + lroom]
        ry = R[r0:r0 + rroom]
    lo, hi = 0, W - 1
    best, bx, by = 0, 0, 0
    for l in range(1, steps + 1):
        P1, G1 = [S] * (W + 2), [S] * (W + 2)
        bl = max(lo, l + kmax - lroom)
        bh = min(hi, rroom - l + kmax)
        rl = ry[l - 1]
        ll = lx[l - 1]
        if bl <= b0 <= bh:
            i = b0 + 1
            frm = max(P0[i], G0[i])
            P1[i] = S if frm <= S else frm + sc[ll + rl]
            G1[i] = max(max(G0[i + 1], G0[i - 1]) + ge, max(P0[i + 1], P0[i - 1]) + go, S)
        b = min(b0 - 1, bh)
        while b >= bl:  # k > 0: (x - 1, y) of this step is b + 1, (x, y - 1) of the previous is b - 1
            i = b + 1
            frm = max(P0[i], G0[i])
            P1[i] = S if frm <= S else frm + sc[lx[l + kmax - b - 1] + rl]
            G1[i] = max(G1[i + 1] + ge, G0[i - 1] + ge, P1[i + 1] + go, P0[i - 1] + go)
            b -= 1
        b = max(b0 + 1, bl)
        while b <= bh:  # k < 0: (x - 1, y) of the previous step is b + 1, (x, y - 1) of this is b - 1
            i = b + 1
            frm = max(P0[i], G0[i])
            P1[i] = S if frm <= S else frm + sc[ll + ry[l + b - kmax - 1]]
            G1[i] = max(G1[i - 1] + ge, G0[i + 1] + ge, P0[i + 1] + go, P1[i - 1] + go)
            b += 1
        if side != "bridge":
            for b in range(lo, hi + 1):
                if P1[b + 1] > best:
                    best = P1[b + 1]
                    k = kmax - b
                    bx, by = l + max(k, 0), l + max(-k, 0)
        elif l == steps:
            return max(P1[target_b + 1], G1[target_b + 1]) if lo <= target_b <= hi else None
        while lo <= hi and P1[lo + 1] < -X and P0[lo + 1] < -X:
            P1[lo + 1] = G1[lo + 1] = S  # a dropped cell is out of play for the next step
            lo += 1
        while hi >= lo and P1[hi + 1] < -X and P0[hi + 1] < -X:
            P1[hi + 1] = G1[hi + 1] = S
            hi -= 1
        if lo > hi:
            return None if side == "bridge" else (best, bx, by)
        P0, G0 = P1, G1
    return (best, bx, by)


def pair_scores(costs):
    m, tv, ts, _ = costs
    return {a + b: (m if a == b else ts if (a in PURINES) == (b in PURINES) else tv)
            for a in "ACGT" for b in "ACGT"}


def region_alignments(reg, k, opts, thr_ungapped, thr_min):
    """The alignments tarvik makes of region k: (score, left begin, left end, right begin, right end),
    0-based, ends exclusive, in region coordinates."""
    rho, delta, rd, X = opts.rho, opts.delta, opts.rd, opts.xdrop
    # the scan: right positions in order, seeds in order at each position
    last = {}  # diagonal -> (right end, left end, chain or None, index of its tuple in the chain)
    shifts = [((j + 1) // 2) * (-1 if j % 2 else 1) for j in range(2 * delta + 1)]
    chains = []
    for p, s, d in sorted(seed_hits(reg, k, opts)):
        span = opts.seeds[s][2]
        u = p + span
        i = u - d
        found = None
        for sh in shifts:
            ent = last.get(d + sh)
            if ent and ent[0] >= u - rho and ent[1] >= i - rho:
                found = ent
                break
        if found is None:
            last[d] = (u, i, None, 0)
            continue
        chain, t = found[2], found[3]
        if chain is None:  # the earlier lone hit becomes a tuple of the smallest span
            chain, t = [(found[0] - opts.span_min, found[0], found[0] - found[1])], 0
            chains.append(chain)
        # from the tuple of that hit on, the first on this diagonal that ends at most span + 1 before u takes
        # the hit; else it starts a tuple at the chain's end
        while t < len(chain):
            tb, te, td = chain[t]
            if td == d and te >= u - (span + 1):
                if u >= te:
                    chain[t] = (tb, u, td)
                    last[d] = (u, i, chain, t)
                break
            t += 1
        else:
            chain.append((u - span, u, d))
            last[d] = (u, i, chain, len(chain) - 1)
    if not chains:
        return []
    go, ge = opts.gaps
    max_cost = max(abs(x) for x in opts.costs)
    L, R = reg.left[k], reg.right[k]
    sc = pair_scores(opts.costs)

    def tscore(t):  # tuples are (right begin, right end, diagonal)
        rb, re, d = t
        return sum(sc[L[FLANK + r - d] + R[FLANK + r]] for r in range(rb, re))

    def bridge(a, b, x):
        dl = (b[0] - b[2]) - (a[1] - a[2])
        dr = b[0] - a[1]
        if dl < 0 or dr < 0:
            return go + ge * abs(dl - dr) + 2 * max_cost * min(dl, dr)
        kk = dl - dr
        v = banded(L, R, FLANK + a[1] - a[2], FLANK + a[1], "bridge", dl, dr, min(0, kk) - delta - 1,
                   max(0, kk) + delta + 1, x, opts.gaps, sc, kk)
        return -x if v is None else max(v, -x)

    def extend(lb, rb, side):
        g, x, y = banded(L, R, FLANK + lb, FLANK + rb, side, rd, rd, -delta - 1, delta + 1, X, opts.gaps, sc)
        return (g, lb - x, rb - y) if side == "begin" else (g, lb + x, rb + y)

    mas = []

    def accept(piece, S):
        lb, rb = piece[0][0] - piece[0][2], piece[0][0]
        le, re = piece[-1][1] - piece[-1][2], piece[-1][1]
        g = (greedy_gain(L, R, FLANK + lb, FLANK + rb, False, rd - delta, X, delta, opts.gaps, sc) +
             greedy_gain(L, R, FLANK + le, FLANK + re, True, rd - delta, X, delta, opts.gaps, sc))
        if g + S <= thr_ungapped:
            return
        g0, l0, r0 = extend(lb, rb, "begin")
        g1, l1, r1 = extend(le, re, "end")
        if g0 + S + g1 > thr_min:
            mas.append((g0 + S + g1, max(l0, 0), min(l1, reg.len1[k]), max(r0, 0), min(r1, reg.len2[k])))

    for ts in chains:
        while ts and tscore(ts[0]) < 1:
            ts.pop(0)
        if not ts:
            continue
        piece, S, prev_S = [ts[0]], tscore(ts[0]), None
        idx = 1
        while idx < len(ts):
            n = ts[idx]
            s_n = tscore(n)
            cur = piece[-1]
            b = bridge(cur, n, X + s_n)
            total, M = S + b + s_n, max(S, s_n)
            if total > M:  # join
                piece.append(n)
                prev_S, S = S, total
                idx += 1
                continue
            if len(piece) > 1 and n[0] - piece[-2][1] <= rho:  # replace cur by n
                t2 = prev_S + bridge(piece[-2], n, X + s_n) + s_n
                if t2 >= M:
                    piece[-1] = n
                    S = t2
                    idx += 1
                    continue
            if idx + 1 < len(ts) and ts[idx + 1][0] - cur[1] <= rho:  # skip n
                q = ts[idx + 1]
                t3 = S + bridge(cur, q, X + s_n) + tscore(q)
                if t3 >= max(tscore(q), S):
                    piece.append(q)
                    prev_S, S = S, t3
                    idx += 2
                    continue
            if S > s_n:  # cut: n is set aside
                if s_n > thr_ungapped:
                    accept([n], s_n)
                idx += 1
                continue
            if S > thr_ungapped:  # cut: the piece ends, a new one starts at n
                accept(piece, S)
            piece, S, prev_S = [n], s_n, None
            idx += 1
        accept(piece, S)
    return mas


def group_alignments(mas, opts, max_cost, windows=(64, 1024, 16384)):
    """The grouping pass on one region's alignments (score, left begin, left end, right begin, right end):
    sweeps with growing windows; in each, a later alignment A and an earlier B that the window still holds
    when A enters are linked when each is the other's best partner by the link score (both scores, the gap
    open, extend per letter of the difference of the two gaps, the worst mismatch per letter of the smaller
    gap, twice it per letter of overlap) and that score beats both of theirs; the linked alignment takes
    part again."""
    go, ge = opts.gaps
    out = sorted(mas, key=lambda m: (m[3], m[4]))

    def link(b, a, window):
        if b[4] < a[3] - window:
            return None
        if abs((b[2] - b[4]) - (a[1] - a[3])) > a[0] // -ge + go // ge + 1:  # the diagonal reach
            return None
        gl, gr = a[1] - b[2], a[3] - b[4]
        v = min(gl, gr)
        score = a[0] + b[0] + go + ge * abs(gl - gr) + (2 * max_cost * v if v < 0 else -max_cost * v)
        return score if score > max(a[0], b[0]) else None

    for window in windows:
        while True:
            best_cust, best_prod = {}, {}
            for j, a in enumerate(out):
                for i in range(j):
                    sc = link(out[i], a, window)
                    if sc is None:
                        continue
                    if sc > best_cust.get(i, (None, -1))[1]:
                        best_cust[i] = (j, sc)
                    if sc > best_prod.get(j, (None, -1))[1]:
                        best_prod[j] = (i, sc)
            pairs = [(sc, i, j) for i, (j, sc) in best_cust.items() if best_prod[j][0] == i]
            if not pairs:
                break
            _, i, j = max(pairs)
            b, a = out[i], out[j]
            merged = (link(b, a, window), b[1], a[2], b[3], a[4])
            out = [m for k, m in enumerate(out) if k not in (i, j)] + [merged]
            out.sort(key=lambda m: (m[3], m[4]))
    return out


def sensitivity(opts, reg, len1, len2, group=True):
    """(share of reg's regions found, its standard error) with opts on files of len1 x len2 letters."""
    thr_u, thr_m = opts.thresholds(len1, len2)
    max_cost = max(abs(x) for x in opts.costs)
    found = 0
    for k in range(reg.n):
        mas = region_alignments(reg, k, opts, thr_u, thr_m)
        if group:
            mas = group_alignments(mas, opts, max_cost)
        half1, half2 = reg.len1[k] / 2.0, reg.len2[k] / 2.0
        found += any(le - lb >= half1 and re - rb >= half2 for _, lb, le, rb, re in mas)
    p = found / reg.n
    return p, math.sqrt(max(p * (1 - p), 1e-12) / reg.n)
