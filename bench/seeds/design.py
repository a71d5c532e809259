#!/usr/bin/env python3
"""Seed designer: predicts the sensitivity of a seed family with tarvik's other options on the bench
simulator's model, with its chance hits and index memory; searches families for the best front of
sensitivity against chance hits; checks its predictions against tarvik's runs on the bench pairs.

  design.py predict -o "-p ##@#-#@--#-##@# -m 20" --sub 0.2 --indel 0.04 --len1 5e6 --len2 5e6
  design.py search --sub 0.2 --indel 0.04 --len1 2e7 --len2 2e7 --weights 20-20 --seeds 1-1 \\
      --lengths 200-700 --trials 60 --climb 4 -o "-m 30 -i 4"
  design.py check build/release/tarvik --pairs grid_20_4,sim5M_20_4 -o "" -o "-p ###-#--#-#--##-###"

sens50 is bench/score.py's: the share of planted regions one alignment covers at least half of, on both
sequences. A prediction on fresh regions is a Monte Carlo estimate and comes with its standard error.
"""
import argparse
import multiprocessing
import os
import random
import shlex
import subprocess
import sys
import tempfile

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, here)
sys.path.insert(0, os.path.join(here, ".."))
import model  # noqa: E402
import score  # noqa: E402

PAIRS = os.path.join(here, "..", "pairs.tsv")
# A chance chain costs about as much processor time as 60 seed hits (the assembly's share of a run's time
# against the scan's, 10 Mb pair at 20%/4%: 2.69 s for 3.68 million chains, 4.38 s for 375 million hits).
CHAIN_COST = 60
DATA = os.path.join(here, "..", "data")

# tarvik options the model reads, and the keyword of model.options each one sets
MODELLED = {"-p": ("patterns", str), "-m": ("mutation", int), "-i": ("indel", int), "-a": ("alpha", int),
            "-X": ("xdrop", int), "-E": ("evalue", float)}
# options that do not change what is found
NEUTRAL = {"--threads", "-d", "--format", "-o", "-r"}


def model_options(text):
    """model.options for a tarvik option string (ValueError for an option the model does not know)."""
    words = shlex.split(text)
    kw = {}
    k = 0
    while k < len(words):
        w = words[k]
        if w in MODELLED:
            name, kind = MODELLED[w]
            kw[name] = kind(words[k + 1])
        elif w not in NEUTRAL:
            raise ValueError("option %s is not modelled" % w)
        k += 2
    return model.options(**kw)


def read_pairs():
    pairs = {}
    with open(PAIRS) as f:
        for line in f:
            if line.startswith("#") or not line.strip():
                continue
            name, args = line.rstrip("\n").split("\t")
            pairs[name] = args.split()
    return pairs


def pair_value(args, flag, kind=float):
    return kind(args[args.index(flag) + 1])


def describe(opts, sub, indel, len1, len2, n, seed):
    """The prediction of one family: (sens50, standard error, seed hits, chain pairs, index MB)."""
    reg = model.regions.simulated(n, sub, indel, seed=seed)
    p, se = model.sensitivity(opts, reg, len1, len2)
    hits, pairs = model.chance_hits(opts, len1, len2)
    return p, se, hits, pairs, model.index_bytes(opts, len1) / 2 ** 20


def cmd_predict(a):
    print("options\tsub\tindel\trho\tdelta\tsens50\tse\tchance_hits\tchance_chains\tindex_MB")
    for text in a.options:
        opts = model_options(text)
        p, se, hits, pairs, mb = describe(opts, a.sub, a.indel, a.len1, a.len2, a.regions, a.seed)
        print("%s\t%.2f\t%.2f\t%d\t%d\t%.3f\t%.3f\t%.3g\t%.3g\t%.0f" % (text or "(defaults)", a.sub, a.indel,
                                                                     opts.rho, opts.delta, p, se, hits, pairs, mb))


# ---- search ----

def random_seed(rnd, weight, span_lo, span_hi, max_class):
    """A pattern of `weight` bits with up to max_class '@' positions, its span in [span_lo, span_hi],
    '#' at both ends."""
    for _ in range(1000):
        span = rnd.randint(span_lo, span_hi)
        n_class = rnd.randint(0, max_class)
        if (weight - n_class) % 2:
            n_class = n_class - 1 if n_class > 0 else n_class + 1
        n_full = (weight - n_class) // 2
        if n_full < 2 or n_full + n_class > span:
            continue
        inner = list(range(1, span - 1))
        rnd.shuffle(inner)
        chosen = set(inner[:n_full - 2 + n_class])
        cls = set(rnd.sample(sorted(chosen), n_class)) if n_class else set()
        return "".join("#" if k in (0, span - 1) or (k in chosen and k not in cls) else
                       "@" if k in cls else "-" for k in range(span))
    raise ValueError("no pattern of weight %d fits spans %d-%d" % (weight, span_lo, span_hi))


def mutate_seed(rnd, pattern):
    """The pattern with one inner position moved (a care position swapped with a joker), or a '#' and an
    '@' exchanged with a joker pair where the weight allows."""
    p = list(pattern)
    cares = [k for k in range(1, len(p) - 1) if p[k] != "-"]
    jokers = [k for k in range(1, len(p) - 1) if p[k] == "-"]
    if cares and jokers:
        a, b = rnd.choice(cares), rnd.choice(jokers)
        p[a], p[b] = p[b], p[a]
    return "".join(p)


def front(points):
    """The points not beaten on both axes (higher sensitivity, lower cost)."""
    out = []
    for x in sorted(points, key=lambda q: (q["cost"], -q["sens"])):
        if not out or x["sens"] > out[-1]["sens"]:
            out.append(x)
    return out


_worker = {}


def _init_worker(a, lo, hi, base):
    _worker["reg"] = model.regions.simulated(a.regions, a.sub, a.indel, seed=a.seed + 1, lo=lo, hi=hi)
    _worker["a"], _worker["base"] = a, base


def _evaluate(patterns):
    a, reg = _worker["a"], _worker["reg"]
    opts = model_options(_worker["base"] + " -p " + patterns)
    p, se = model.sensitivity(opts, reg, a.len1, a.len2)
    hits, pairs = model.chance_hits(opts, a.len1, a.len2)
    return {"patterns": patterns, "sens": p, "se": se, "hits": hits, "chains": pairs,
            "cost": hits + CHAIN_COST * pairs,
            "mb": model.index_bytes(opts, a.len1) / 2 ** 20, "rho": opts.rho, "delta": opts.delta}


def cmd_search(a):
    """Random families, then rounds of single moves from the best ones; evaluated on the same regions
    (common random numbers), in parallel."""
    rnd = random.Random(a.seed)
    w_lo, w_hi = (int(x) for x in a.weights.split("-"))
    n_lo, n_hi = (int(x) for x in a.seeds.split("-"))
    s_lo, s_hi = (int(x) for x in a.spans.split("-"))
    lo, hi = (int(x) for x in a.lengths.split("-"))
    base = a.options[0] if a.options else ""
    tried = {}
    with multiprocessing.Pool(a.jobs, _init_worker, (a, lo, hi, base)) as pool:
        def run(families):
            new = sorted(set(f for f in families if f not in tried))
            for x in pool.map(_evaluate, new):
                tried[x["patterns"]] = x

        run([",".join(random_seed(rnd, rnd.randint(w_lo, w_hi), s_lo, s_hi, a.max_class)
                      for _ in range(rnd.randint(n_lo, n_hi))) for _ in range(a.trials)])
        for _ in range(a.climb):
            best = sorted(tried.values(), key=lambda x: (-x["sens"], x["cost"]))[:a.keep]
            moves = []
            for x in best:
                for _ in range(a.moves):
                    seeds = x["patterns"].split(",")
                    k = rnd.randrange(len(seeds))
                    seeds[k] = mutate_seed(rnd, seeds[k])
                    moves.append(",".join(seeds))
            run(moves)
    print("patterns\tsens50\tse\tchance_hits\tchance_chains\tcost\tindex_MB\trho\tdelta")
    shown = front(list(tried.values()))
    shown += [x for x in sorted(tried.values(), key=lambda x: -x["sens"])[:a.keep] if x not in shown]
    for x in shown:
        if x["mb"] <= a.max_mb:
            print("%s\t%.4f\t%.4f\t%.3g\t%.3g\t%.3g\t%.0f\t%d\t%d" % (
                x["patterns"], x["sens"], x["se"], x["hits"], x["chains"], x["cost"], x["mb"], x["rho"],
                x["delta"]))


# ---- check against tarvik ----

def cmd_check(a):
    pairs = read_pairs()
    names = a.pairs.split(",")
    print("pair\toptions\tmeasured\tpredicted_same_regions\tpredicted_fresh\tse_fresh\tdiff_fresh")
    for name in names:
        args = pairs[name]
        f1, f2 = os.path.join(DATA, name + ".1.fa"), os.path.join(DATA, name + ".2.fa")
        if not os.path.exists(f2):
            subprocess.run([sys.executable, os.path.join(here, "..", "simulate.py"), "--out",
                            os.path.join(DATA, name)] + args, check=True)
        truth = score.load_regions(os.path.join(DATA, name + ".truth.tsv"))
        same = model.regions.bench_pair(args)
        len1, len2 = pair_value(args, "--len1", int), pair_value(args, "--len2", int)
        sub, indel = pair_value(args, "--sub"), pair_value(args, "--indel")
        for text in a.options:
            opts = model_options(text)
            with tempfile.NamedTemporaryFile("w+", suffix=".tsv") as out:
                subprocess.run([a.tarvik, "-d", "2"] + shlex.split(text) + [f1, f2], stdout=out,
                               stderr=subprocess.DEVNULL, check=True)
                out.flush()
                alns = score.load_alignments(out.name, False, False)
            measured = sum(score.found_flags(truth, alns, False)) / len(truth)
            p_same, _ = model.sensitivity(opts, same, len1, len2)
            p_fresh, se, _, _, _ = describe(opts, sub, indel, len1, len2, a.regions, a.seed)
            print("%s\t%s\t%.3f\t%.3f\t%.3f\t%.3f\t%+.3f" % (name, text or "(defaults)", measured, p_same,
                                                          p_fresh, se, p_fresh - measured))
            sys.stdout.flush()


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    sub = ap.add_subparsers(dest="cmd", required=True)
    for name in ("predict", "search", "check"):
        p = sub.add_parser(name)
        p.add_argument("-o", "--options", action="append", default=None,
                       help="tarvik options (repeatable; search: the options beside -p)")
        p.add_argument("--regions", type=int, default=2000, help="Monte Carlo regions")
        p.add_argument("--seed", type=int, default=1)
        if name != "check":
            p.add_argument("--sub", type=float, required=True)
            p.add_argument("--indel", type=float, required=True)
            p.add_argument("--len1", type=float, required=True)
            p.add_argument("--len2", type=float, required=True)
    s = sub.choices["search"]
    s.add_argument("--weights", default="18-22", help="bits per seed, a range")
    s.add_argument("--seeds", default="1-2", help="seeds per family, a range (at most 4)")
    s.add_argument("--spans", default="12-24")
    s.add_argument("--max-class", type=int, default=4, help="most '@' positions per seed")
    s.add_argument("--trials", type=int, default=200, help="random families to start from")
    s.add_argument("--climb", type=int, default=4, help="rounds of single moves")
    s.add_argument("--keep", type=int, default=8, help="families moved from in each round, and listed")
    s.add_argument("--moves", type=int, default=6, help="moves tried from each kept family")
    s.add_argument("--lengths", default="200-2000", help="region lengths (the short ones are the hard ones)")
    s.add_argument("--jobs", type=int, default=4, help="processes")
    s.add_argument("--max-mb", type=float, default=1e9, help="largest index memory kept (MB)")
    c = sub.choices["check"]
    c.add_argument("tarvik")
    c.add_argument("--pairs", required=True, help="names from bench/pairs.tsv, comma-separated")
    a = ap.parse_args()
    if a.options is None:
        a.options = [""]
    if a.cmd != "check":
        a.len1, a.len2 = int(a.len1), int(a.len2)
    {"predict": cmd_predict, "search": cmd_search, "check": cmd_check}[a.cmd](a)


if __name__ == "__main__":
    main()
