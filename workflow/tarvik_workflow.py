"""Steps of the tarvik workflow: the settings and signatures the Snakefile builds, splitting the first file into
groups of whole records, running one group, and merging the parts into the output one run over the whole
files prints.

Why the merge can restore one run's order: a run handles the first file one record (chunk) at a time, and
every chunk's alignment list depends only on that chunk, the second file, the letter counts of both files
(--composition) and the sizes of the statistics (--search-space), all of which every part gets from the whole
files. The one exception is the -O limit, whose candidate counts add up over chunks: the merge sums the
parts' counts and reports when one run would have raised its thresholds. Within a part's printed list the
alignments of one chunk keep the order of that chunk's list (the merges and the final sorts of the run move
them as blocks or keep their relative order), so the merge regroups them per chunk and replays the run's
merges and final sort over all chunks in file order, with the keys the parts wrote (--merge-keys).

Every file a step makes depends on the signature of its comparison (input files by size and content hash,
options, shard count, tarvik binary), which the Snakefile rewrites whenever it changes; the plan, the
composition stamp and every part's keys carry the digest they were made for, and the merge refuses parts
made for another one.
"""

import argparse
import glob
import hashlib
import heapq
import json
import os
import re
import shlex
import shutil
import subprocess
import sys

HEADER_START = re.compile(rb"(?<![^\n\r])[>#:]")  # a header marker in column 1
HEADER_END = re.compile(rb"[\n\r]")
LETTERS = b"ABCDGHKMNRSTUVWYabcdghkmnrstuvwy"
NOT_LETTERS = bytes(b for b in range(256) if b not in LETTERS)
# Options the workflow sets itself for every run, or that end a run without comparing anything.
RESERVED = {"-S", "--nbs", "-o", "--output", "--search-space", "--composition", "--write-composition",
            "--merge-keys", "-h", "--help", "-v", "--version"}
# tarvik's options without a value; every other option takes the next word as its value.
NO_VALUE = {"-h", "--help", "-l", "--lowercase", "-v", "--version"}
MIB = 1 << 20


class WorkflowFailure(Exception):
    pass


def temporary_name(path):
    """The name a file is written under before it is renamed to path; those of killed steps are removed."""
    for stale in glob.glob(glob.escape(path) + ".tmp*"):
        os.remove(stale)
    return f"{path}.tmp{os.getpid()}"


def write_atomically(path, data):
    """Writes bytes to path through a temporary file in the same folder, renamed at the end."""
    tmp = temporary_name(path)
    with open(tmp, "wb") as f:
        f.write(data)
        f.flush()
        os.fsync(f.fileno())
    os.replace(tmp, path)


def read_json(path):
    with open(path) as f:
        return json.load(f)


# ---- settings ----

def option_words(options, shards, comparisons):
    """The options as words, refusing those the workflow sets itself and a dot plot that several runs would
    each draw over the same file."""
    try:
        words = shlex.split(options or "")
    except ValueError as e:
        raise WorkflowFailure(f"config: options: {e} in {options!r}")
    for w in words:
        if w in RESERVED:
            raise WorkflowFailure(f"config: options: {w} is set by the workflow itself and cannot be given")
        if w == "--threads":
            raise WorkflowFailure("config: options: --threads is set from the threads of each job: give "
                                  "threads= (or Snakemake's --set-threads) instead")
        if w == "--dotplot" and (shards > 1 or comparisons > 1):
            raise WorkflowFailure("config: options: --dotplot draws the alignments of one run, and here "
                                  "several runs would each draw their own over the same file: give it only "
                                  "with shards=1 and one comparison (first=, output=)")
    return words


def output_layout(words, display):
    """The output layout: the later of -d (display, as the run read it) and --format, as in tarvik."""
    layout = str(display)
    i = 0
    while i < len(words):
        if words[i] == "--format" and i + 1 < len(words):
            layout = words[i + 1]
        elif words[i] in ("-d", "--display"):
            layout = str(display)
        i += 1 if words[i] in NO_VALUE else 2
    return layout


def find_tarvik(given, default_path):
    """The tarvik binary as an absolute path: tarvik= (a path, or a name on the PATH), else tarvik on the
    PATH, else the release build of this checkout."""
    if given:
        path = os.path.abspath(given) if os.sep in given else shutil.which(given)
        if not path or not os.path.isfile(path) or not os.access(path, os.X_OK):
            raise WorkflowFailure(f"config: tarvik: no executable tarvik at {given!r}")
        return path
    path = shutil.which("tarvik") or (default_path if os.access(default_path, os.X_OK) else None)
    if not path:
        raise WorkflowFailure(f"no tarvik binary: none on the PATH and none at {default_path} (make release); "
                              "give tarvik=PATH")
    return os.path.abspath(path)


def check_schema(config, schema):
    """Refuses unknown keys and values of the wrong type, naming the key and what it takes."""
    import jsonschema

    known = schema["properties"]
    unknown = sorted(set(config) - set(known))
    if unknown:
        raise WorkflowFailure(f"config: unknown key {', '.join(unknown)} (the keys are {', '.join(known)})")
    for e in sorted(jsonschema.Draft7Validator(schema).iter_errors(config), key=lambda e: list(e.path)):
        if not e.path:
            raise WorkflowFailure(f"config: {e.message}")
        key = e.path[0]
        raise WorkflowFailure(f"config: {key}={config[key]!r} is refused: {key} is {known[key]['description']}")


def genome_name(path):
    return re.sub(r"\.(fa|fasta|fna|fas|mfa|mfas)$", "", os.path.basename(path))


def settings(config, schema_path, default_tarvik):
    """Checks the configuration and returns what the rules need: the tarvik binary, the option words, the
    shard and thread counts and every comparison (output -> first file, second file or None, split folder)."""
    import yaml

    with open(schema_path) as f:
        check_schema(config, yaml.safe_load(f))
    text = lambda key: "" if config.get(key) is None else str(config[key])
    shards, threads = int(config["shards"]), int(config["threads"])
    genomes = config.get("genomes") or []
    if isinstance(genomes, str):
        genomes = genomes.split()
    comparisons = {}  # output -> (first, second or None, split folder of the first file)
    if genomes:
        if text("first") or text("second") or text("output"):
            raise WorkflowFailure("config: give either genomes= and outdir= (all against all) or first=, "
                                  "second=, output= (one comparison), not both")
        if len(genomes) < 2:
            raise WorkflowFailure(f"config: genomes= needs two genomes or more, not {len(genomes)}")
        names = [genome_name(g) for g in genomes]
        if len(set(names)) != len(names):
            raise WorkflowFailure(f"config: genomes: the names must differ: {names}")
        outdir = os.path.normpath(text("outdir") or ".")
        for i, a in enumerate(genomes):
            for j, b in enumerate(genomes):
                if i != j and not (config["pairs"] == "unordered" and j < i):
                    out = os.path.join(outdir, f"{names[i]}_vs_{names[j]}.out")
                    comparisons[out] = (a, b, os.path.join(outdir, f"{names[i]}.split"))
        inputs = genomes
    elif text("first") and text("output"):
        second = text("second") or None
        if second is None and shards > 1:
            raise WorkflowFailure(
                "config: a one-file (self) comparison cannot be sharded: every record of the file is compared "
                "with the whole file, which no part can do alone; run it with shards=1 (one job) or give "
                "second=")
        out = os.path.normpath(text("output"))
        comparisons[out] = (text("first"), second, out + ".parts")
        inputs = [text("first")] + ([second] if second else [])
    else:
        raise WorkflowFailure("config: give first=, second=, output= (one comparison) or genomes=, outdir= "
                              "(all against all)")
    for path in inputs:
        if not os.path.isfile(path) or not os.access(path, os.R_OK):
            raise WorkflowFailure(f"config: no readable input file {path!r}")
    for out in comparisons:
        if any(os.path.exists(out) and os.path.samefile(out, p) for p in inputs):
            raise WorkflowFailure(f"config: the output {out} is an input file")
    return {"tarvik": find_tarvik(text("tarvik"), default_tarvik),
            "options": option_words(text("options"), shards, len(comparisons)), "shards": shards,
            "threads": threads, "comparisons": comparisons}


# ---- signatures ----

_hashed = {}  # (path, size, mtime_ns, inode) -> SHA-256, for this process


def sha256_of(path):
    h = hashlib.sha256()
    with open(path, "rb") as f:
        for block in iter(lambda: f.read(1 << 22), b""):
            h.update(block)
    return h.hexdigest()


def file_signature(path, cache):
    """Path, size and SHA-256 of a file. The hash is taken from `cache` (path -> [size, mtime_ns, inode,
    hash]) while size, modification time and inode are unchanged, as most build tools trust them."""
    st = os.stat(path)
    stamp = [st.st_size, st.st_mtime_ns, st.st_ino]
    entry = cache.get(path)
    digest = _hashed.get((path, *stamp)) or (entry[3] if entry and entry[:3] == stamp else sha256_of(path))
    _hashed[(path, *stamp)] = digest
    cache[path] = stamp + [digest]
    return {"path": path, "size": st.st_size, "sha256": digest}


def digest_of(content):
    return hashlib.sha256(json.dumps(content, sort_keys=True).encode()).hexdigest()


def write_signature(path, content):
    """Writes {"digest", content...} to path unless it already holds that digest, so that its modification
    time tells Snakemake when what depends on it must be made again. Returns the digest."""
    digest = digest_of(content)
    try:
        if read_json(path).get("digest") == digest:
            return digest
    except (OSError, ValueError):
        pass
    os.makedirs(os.path.dirname(path) or ".", exist_ok=True)
    write_atomically(path, json.dumps(dict(content, digest=digest), indent=1, sort_keys=True).encode())
    return digest


def tarvik_signature(tarvik):
    try:
        done = subprocess.run([tarvik, "-v"], capture_output=True, timeout=60)
    except OSError as e:
        raise WorkflowFailure(f"tarvik at {tarvik} does not run: {e}")
    version = (done.stdout + done.stderr).decode(errors="replace").strip()
    if done.returncode != 0:
        raise WorkflowFailure(f"tarvik at {tarvik} does not run (-v ends with status {done.returncode}): "
                              f"{version}")
    return {"path": tarvik, "version": version, "sha256": sha256_of(tarvik)}


def split_signature_path(split):
    return os.path.join(split, "split.sig")


def comparison_signature_path(out):
    return out + ".parts/comparison.sig"


def write_signatures(s):
    """The signature of every comparison (and of every split of a first file when sharded), rewritten only
    where it changed. A cache of the input files' hashes beside each signature spares hashing them again."""
    tarvik = tarvik_signature(s["tarvik"])
    caches = {}
    for out, (first, second, split) in sorted(s["comparisons"].items()):
        folder = out + ".parts"
        cache_path = os.path.join(folder, "input-hashes.json")
        try:
            cache = read_json(cache_path)
        except (OSError, ValueError):
            cache = {}
        before = json.dumps(cache, sort_keys=True)
        split_content = {"first": file_signature(first, cache), "shards": s["shards"]}
        if s["shards"] > 1:
            write_signature(split_signature_path(split), split_content)
        write_signature(comparison_signature_path(out), {
            "split": split_content, "second": file_signature(second, cache) if second else None,
            "options": s["options"], "tarvik": tarvik})
        if json.dumps(cache, sort_keys=True) != before:
            caches[cache_path] = cache
    for cache_path, cache in caches.items():
        write_atomically(cache_path, json.dumps(cache, sort_keys=True).encode())


# ---- resources, from the sizes ----
# Measured peak memory of a run: about 16 bytes per letter of its longest first-file chunk (the key index),
# 3 per letter of the first file and 2 per letter of the second, above 30 MB; the requests are twice that
# and 200 MB more, for the step's Python process and the alignments of similar genomes.
# Speed: about 4e12 letter pairs (first x second) per second at two threads; the requests are three times
# the estimate and 10 minutes more.

def size_of(path):
    try:
        return os.path.getsize(path)
    except (OSError, TypeError):
        return 0


def run_memory_mb(longest, first, second):
    return 200 + 2 * (16 * longest + 3 * first + 2 * second) // MIB


def run_minutes(first, second):
    return 10 + 3 * first * second // (4 * 10 ** 12 * 60)


# The small steps: the composition run reads both files (about 3 bytes a letter), the split holds the first
# file and its shards, the merge every part's text and keys with a tuple per alignment; all doubled.
def composition_memory_mb(first, second):
    return 100 + 6 * (first + second) // MIB


def split_memory_mb(first):
    return 100 + 3 * first // MIB


def merge_memory_mb(paths):
    return 200 + 8 * sum(size_of(p) for p in paths) // MIB


def part_group_sizes(plan_path, group, first_size, shards):
    """(longest record, letters) of a group from its plan, or estimates from the first file before the plan
    is made."""
    try:
        g = read_json(plan_path)["groups"][group]
        return max(g["lengths"], default=0), sum(g["lengths"])
    except (OSError, ValueError, KeyError, IndexError):
        share = first_size // max(shards, 1)
        return share, share


# ---- split ----

def count_letters(data):
    return len(data.translate(None, NOT_LETTERS))


def fasta_records(data):
    """The records of a FASTA text as the reader sees them: (start, end, letters) of every record with at least
    one letter, in file order. A record runs from its header marker in column 1 to the next one; letters
    before the first header belong to no record."""
    starts = [m.start() for m in HEADER_START.finditer(data)]
    records = []
    for k, s in enumerate(starts):
        e = starts[k + 1] if k + 1 < len(starts) else len(data)
        line_end = HEADER_END.search(data, s, e)
        body_start = line_end.start() if line_end else e
        letters = count_letters(data[body_start:e])
        if letters > 0:
            records.append((s, e, letters))
    return records


def split_first_file(signature_path, plan_path, shard_paths):
    """Splits the first file into groups of whole records balanced by letter count (longest record first, each
    to the lightest group, lowest group number on a tie), each group in file order. When one group holds every
    record, that part runs on the first file itself, so that a file without header keeps its chunk name (the
    path). The plan records the signature it was made for and each shard's size and hash."""
    sig = read_json(signature_path)
    first, shards = sig["first"]["path"], sig["shards"]
    if len(shard_paths) != shards:
        raise WorkflowFailure(f"{len(shard_paths)} shard files given for {shards} shards")
    with open(first, "rb") as f:
        data = f.read()
    if hashlib.sha256(data).hexdigest() != sig["first"]["sha256"]:
        raise WorkflowFailure(f"{first} changed after the workflow started: start it again")
    records = fasta_records(data)
    if not records:  # no header: the whole file is one chunk, named by its path
        records = [(0, len(data), count_letters(data))]
    loads = [(0, g) for g in range(shards)]  # a heap of (letters, group): the lightest group, lowest on a tie
    members = [[] for _ in range(shards)]
    for index in sorted(range(len(records)), key=lambda i: (-records[i][2], i)):
        load, g = heapq.heappop(loads)
        members[g].append(index)
        heapq.heappush(loads, (load + records[index][2], g))
    groups = []
    used = [g for g in range(shards) if members[g]]
    for g in range(shards):
        chunks = sorted(members[g])
        if len(used) <= 1 and chunks:
            source, text = first, b""
        else:
            source, text = shard_paths[g], b"".join(data[records[i][0]:records[i][1]] for i in chunks)
        write_atomically(shard_paths[g], text)
        groups.append({"source": source, "chunks": chunks, "lengths": [records[i][2] for i in chunks],
                       "shard": {"path": shard_paths[g], "size": len(text),
                                 "sha256": hashlib.sha256(text).hexdigest()}})
    plan = {"signature": sig["digest"], "first": first, "records": len(records), "groups": groups}
    write_atomically(plan_path, json.dumps(plan, indent=1).encode())


# ---- runs ----

class Log:
    """A step's log file: the messages of the step and the standard error of the runs it starts."""

    def __init__(self, path):
        self.path = path
        write_atomically(path, b"")

    def write(self, text):
        with open(self.path, "ab") as f:
            f.write(text.encode() if isinstance(text, str) else text)

    def tail(self):
        with open(self.path, "rb") as f:
            return f.read()[-4000:].decode(errors="replace")


def run(cmd, log):
    log.write(f"$ {' '.join(shlex.quote(c) for c in cmd)}\n")
    with open(log.path, "ab") as err:
        done = subprocess.run(cmd, stdout=subprocess.DEVNULL, stderr=err)
    if done.returncode != 0:
        raise WorkflowFailure(f"{' '.join(shlex.quote(c) for c in cmd)} failed (status {done.returncode}):\n"
                              f"{log.tail()}")


def comparison_of(signature_path):
    """The comparison a signature file describes, checked to be the one the workflow holds now."""
    sig = read_json(signature_path)
    if sig.get("digest") != digest_of({k: v for k, v in sig.items() if k != "digest"}):
        raise WorkflowFailure(f"{signature_path} is damaged: start the workflow again")
    return sig


def check_plan(plan, sig, plan_path):
    if plan.get("signature") != digest_of(sig["split"]):
        raise WorkflowFailure(f"{plan_path} was made for another first file or shard count: start the "
                              f"workflow again to make it anew")


def stamp_line(sig, plan, group):
    return f"part {group} comparison {sig['digest']} plan {plan['signature']}\n".encode()


def write_composition(signature_path, out_path, stamp_path, log):
    sig = comparison_of(signature_path)
    tmp = temporary_name(out_path)
    run([sig["tarvik"]["path"], "--write-composition", tmp, sig["split"]["first"]["path"],
         sig["second"]["path"]], log)
    os.replace(tmp, out_path)
    write_atomically(stamp_path, sig["digest"].encode() + b"\n")


def read_search_space(composition_path):
    with open(composition_path) as f:
        words = f.readline().split()
    if len(words) != 3 or words[0] != "search_space":
        raise WorkflowFailure(f"{composition_path}: no search_space line")
    return f"{words[1]},{words[2]}"


def run_part(signature_path, plan_path, group, composition, threads, out_path, keys_path, log):
    """Runs one group of records against the second file with the whole files' statistics. A group without
    records writes an empty part and no keys. The keys file begins with the digests the part was made for."""
    sig, plan = comparison_of(signature_path), read_json(plan_path)
    check_plan(plan, sig, plan_path)
    with open(composition + ".sig", "rb") as f:
        if f.read().strip().decode() != sig["digest"]:
            raise WorkflowFailure(f"{composition} was made for another comparison: start the workflow again")
    g = plan["groups"][group]
    stamp = stamp_line(sig, plan, group)
    if not g["chunks"]:
        write_atomically(keys_path, stamp + b"empty\n")
        write_atomically(out_path, b"")
        return
    with open(g["shard"]["path"], "rb") as f:
        if hashlib.sha256(f.read()).hexdigest() != g["shard"]["sha256"]:
            raise WorkflowFailure(f"{g['shard']['path']} is not the shard of {plan_path}: start the workflow "
                                  f"again")
    out_tmp, keys_tmp = temporary_name(out_path), temporary_name(keys_path) + "-run"
    cmd = [sig["tarvik"]["path"]] + sig["options"] + [
        "--threads", str(threads), "--search-space", read_search_space(composition), "--composition",
        composition, "--merge-keys", keys_tmp, "-o", out_tmp, g["source"], sig["second"]["path"]]
    try:
        run(cmd, log)
    except WorkflowFailure:
        # A group of one record shorter than the smallest seed span ends its run, where one run over the
        # whole file only warns and finds nothing in that record: the part is empty.
        too_small = "first file is too small to be indexed" in log.tail()
        if not (too_small and len(g["chunks"]) == 1):
            raise
        write_atomically(keys_path, stamp + b"empty\n")
        write_atomically(out_path, b"")
        return
    with open(keys_tmp, "rb") as f:
        keys = f.read()
    os.remove(keys_tmp)
    write_atomically(keys_path, stamp + keys)
    os.replace(out_tmp, out_path)


def run_single(signature_path, threads, out_path, log):
    """One run over whole files, written atomically."""
    sig = comparison_of(signature_path)
    tmp = temporary_name(out_path)
    files = [sig["split"]["first"]["path"]] + ([sig["second"]["path"]] if sig["second"] else [])
    run([sig["tarvik"]["path"]] + sig["options"] + ["--threads", str(threads), "-o", tmp] + files,
        log)
    os.replace(tmp, out_path)


# ---- merge ----

def read_keys(path):
    """The merge-keys file of a part: the digests it was made for, then what the run wrote: parameters,
    chunk lengths, -O counts per strand, records."""
    keys = {"chunks": [], "counts": [], "records": []}
    with open(path, "rb") as f:
        lines = f.read().split(b"\n")
    stamp = lines[0].split()
    if len(stamp) != 6 or stamp[0] != b"part" or stamp[2] != b"comparison" or stamp[4] != b"plan":
        raise WorkflowFailure(f"{path} holds no digests of a part: start the workflow again")
    keys.update(group=int(stamp[1]), comparison=stamp[3].decode(), plan=stamp[5].decode())
    if lines[1] == b"empty":
        keys["empty"] = True
        return keys
    head = lines[1].split()
    keys.update({head[i].decode(): int(head[i + 1]) for i in range(0, len(head) - 1, 2)})
    for line in lines[2:]:
        if line.startswith(b"chunk "):
            keys["chunks"].append(int(line.split(b" ", 3)[2]))
        elif line.startswith(b"counts "):
            keys["counts"].append([int(x) for x in line.split()[2:]])
        elif line.startswith(b"record "):
            _, left, right, key = line.split()
            keys["records"].append((int(left), int(right), int(key)))
    return keys


def lines_of(text):
    """Lines with their line ends; a last line without one is kept as it is."""
    parts = text.split(b"\n")
    out = [p + b"\n" for p in parts[:-1]]
    if parts[-1]:
        out.append(parts[-1])
    return out


# How a layout's text splits into a header, records and track lines. `start` tells whether a line opens a
# record; lines that open no record continue the current one. Track lines (`track`) are printed by the run
# before a record whenever its first-file chunk differs from the previous record's, so the merge drops them
# from the parts and prints them again where the merged order needs them.
def _every_line(line):
    return True


LAYOUTS = {
    "0": {"header": 0, "start": _every_line, "track": None},
    "1": {"header": 0, "start": lambda line: line.startswith(b"*("), "track": None},
    "2": {"header": 1, "start": _every_line, "track": None},
    "3": {"header": 1, "start": _every_line, "track": None},
    "4": {"header": 1, "start": _every_line, "track": b"track name="},
    "5": {"header": 0, "start": _every_line, "track": b"track name="},
    # Formats of the --format option: one line per record for the tables, and for MAF a block per record
    # that opens with its "a" line; the "##maf" line, the lambda and K line and the blank line are the header.
    "blast6": {"header": 0, "start": _every_line, "track": None},
    "paf": {"header": 0, "start": _every_line, "track": None},
    "psl": {"header": 0, "start": _every_line, "track": None},
    "bed": {"header": 0, "start": _every_line, "track": None},
    "bed2": {"header": 0, "start": _every_line, "track": None},
    "maf": {"header": "until-start", "start": lambda line: line.startswith(b"a "), "track": None},
}


def split_part(text, layout):
    """(header lines, records as lists of lines, track line printed before each record or None)."""
    rule = LAYOUTS[layout]
    lines = lines_of(text)
    if rule["header"] == "until-start":
        n = 0
        while n < len(lines) and not rule["start"](lines[n]):
            n += 1
    else:
        n = min(rule["header"], len(lines))
    header, body = lines[:n], lines[n:]
    records, tracks, pending_track = [], [], None
    for line in body:
        if rule["track"] and line.startswith(rule["track"]):
            pending_track = line
        elif rule["start"](line) or not records:
            records.append([line])
            tracks.append(pending_track)
        else:
            records[-1].append(line)
    return header, records, tracks


def merged_order(chunk_lists, sort_number):
    """Replays the run's merges of the chunk lists (in chunk order) and its final sort. Each element is
    (left_chunk, right_chunk, key, payload); a chunk list is in the order of that chunk's list in the run.

    The run merges each chunk's list into its result R, taking the chunk's element only when it comes strictly
    before R's (ties: R first); neither list need be sorted (sort group 5 orders a chunk's second-file runs by
    their best key). One k-way merge of all chunk lists (heapq.merge, which on equal keys takes the earlier
    list's element) gives the same order at a cost of log(chunks) per element instead of one pass over R per
    chunk. Why: cut each list into blocks, a block opening at an element that comes strictly after every
    earlier one of its list. In a two-list merge, once a block's opening element h is taken, each later
    element x of its block has order(x) <= order(h) <= order(other head), so x is taken next (strictly less
    for the list that loses ties), and a block moves whole; the merge is then the stable merge of the two
    block sequences by opening key, which increase strictly in each list, and chunk after chunk this is the
    stable sort of all chunks' blocks by opening key, ties in chunk order. The heap merge moves the blocks
    whole for the same reason (the heap's other heads play the other list's) and takes the smallest opening
    key next, ties to the earlier list: the same stable sort."""
    group = sort_number // 10
    lists = [chunk_lists[c] for c in sorted(chunk_lists)]
    if group == 0:  # by key, best first
        order = lambda a: -a[2]
    elif group in (2, 5):  # by second-file chunk, then key
        order = lambda a: (a[1], -a[2])
    else:  # blocks by first-file chunk, appended in chunk order
        order = None
    if order is None:
        result = [a for new in lists for a in new]
    else:
        result = list(heapq.merge(*lists, key=order))
    if group in (4, 6, 8):
        if group == 8:
            run_key = lambda a: (a[1], a[0])  # one value per chunk pair, as the run's key
        else:
            run_key = lambda a: a[0]
        runs = []
        for a in result:
            if runs and run_key(runs[-1][-1]) == run_key(a):
                runs[-1].append(a)
            else:
                runs.append([a])
        runs.sort(key=lambda r: -r[0][2])  # stable: equal keys keep their order
        result = [a for r in runs for a in r]
    return result


def merge_parts(signature_path, plan_path, keys_paths, part_paths, out_path, log):
    sig, plan = comparison_of(signature_path), read_json(plan_path)
    check_plan(plan, sig, plan_path)
    if len(keys_paths) != len(plan["groups"]) or len(part_paths) != len(plan["groups"]):
        raise WorkflowFailure(f"{len(part_paths)} parts given for the {len(plan['groups'])} groups of "
                              f"{plan_path}")
    words = sig["options"]
    chunk_lists = {}
    header, layout, params, counts = None, None, None, None
    track_of = {}
    for g, (keys_path, part_path) in enumerate(zip(keys_paths, part_paths)):
        keys = read_keys(keys_path)
        if (keys["group"], keys["comparison"], keys["plan"]) != (g, sig["digest"], plan["signature"]):
            raise WorkflowFailure(f"{keys_path} is not part {g} of this comparison and plan (it was made for "
                                  f"other input files, options, shard count or tarvik): start the workflow "
                                  f"again")
        if keys.get("empty"):
            continue
        group = plan["groups"][g]
        if keys["chunks"] != group["lengths"]:
            raise WorkflowFailure(f"part {g}: its chunks {keys['chunks']} are not the records planned "
                                  f"{group['lengths']}")
        if params is None:
            params = keys
            layout = output_layout(words, keys["layout"])
            if layout not in LAYOUTS:
                raise WorkflowFailure(f"the merge does not know how to split the output of format {layout}")
            counts = [[0] * 64 for _ in keys["counts"]]
        for s, row in enumerate(keys["counts"]):
            for c, x in enumerate(row):
                counts[s][c] += x
        with open(part_path, "rb") as f:
            part_header, records, tracks = split_part(f.read(), layout)
        if header is None:
            header = part_header
        printed = min(len(keys["records"]), keys["limit"])
        if len(records) != printed:
            raise WorkflowFailure(f"part {g}: {len(records)} alignments in its output, {printed} expected")
        for i, (left, right, key) in enumerate(keys["records"]):
            chunk = group["chunks"][left]
            text = records[i] if i < printed else None
            chunk_lists.setdefault(chunk, []).append((chunk, right, key, text))
            if text is not None and tracks[i] is not None:
                track_of.setdefault(chunk, tracks[i])
    if params is None:
        raise WorkflowFailure("no part ran")
    order = merged_order(chunk_lists, params["sort"])[: params["limit"]]
    if any(a[3] is None for a in order):
        raise WorkflowFailure("the -O limit cut a part's output before alignments that one run prints: "
                              "use fewer shards or a larger -O")
    out = list(header)
    track_chunk = None
    for chunk, _, _, text in order:
        if LAYOUTS[layout]["track"] and chunk != track_chunk:
            out.append(track_of[chunk])
            track_chunk = chunk
        out.extend(text)
    write_atomically(out_path, b"".join(out))
    log.write(f"{len(order)} alignments from {len(part_paths)} parts\n")
    remove_other_parts(os.path.dirname(part_paths[0]), len(part_paths))

    # One run raises its thresholds when some score class above the first threshold gets more candidates on
    # one strand than the -O limit; the counts of that run are the sums of the parts' counts.
    warning_path = out_path + ".warnings"
    raised = [(s, c) for s, row in enumerate(counts) for c, x in enumerate(row)
              if x > params["limit"] and (2 ** c - 1 if c > 0 else 0) > params["ungapped_threshold"]]
    if raised:
        s, c = raised[0]
        message = (f"tarvik workflow: the -O limit ({params['limit']}) is reached over the whole comparison "
                   f"({counts[s][c]} candidates of score class {c} on the {'reverse' if s else 'forward'} "
                   f"strand): one run would raise its score thresholds, which the parts cannot know, so "
                   f"{out_path} may differ from one run's output\n")
        sys.stderr.write(message)
        log.write(message)
        write_atomically(warning_path, message.encode())
    elif os.path.exists(warning_path):
        os.remove(warning_path)


def remove_other_parts(folder, count):
    """Removes the files of parts numbered `count` or more, left by a run with more shards."""
    pattern = re.compile(r"part_(\d+)\.(out|keys|log|tsv)$")
    for sub in (folder, os.path.join(folder, "logs"), os.path.join(folder, "benchmarks")):
        for name in os.listdir(sub) if os.path.isdir(sub) else []:
            m = pattern.match(name)
            if m and int(m.group(1)) >= count:
                os.remove(os.path.join(sub, name))


def main(argv):
    """Command line of the steps, as the Snakefile's rules call them."""
    p = argparse.ArgumentParser(prog="tarvik_workflow.py")
    steps = p.add_subparsers(dest="step", required=True)
    for name, args in {
        "composition": ["signature", "out", "stamp", "log"],
        "split": ["signature", "plan", "log", "shards+"],
        "part": ["signature", "plan", "group", "composition", "threads", "out", "keys", "log"],
        "single": ["signature", "threads", "out", "log"],
        "merge": ["signature", "plan", "out", "log", "keys+", "parts+"],
    }.items():
        sp = steps.add_parser(name)
        for a in args:
            sp.add_argument("--" + a.rstrip("+"), required=True, nargs="+" if a.endswith("+") else None)
    a = p.parse_args(argv[1:])
    log = Log(a.log)
    try:
        if a.step == "composition":
            write_composition(a.signature, a.out, a.stamp, log)
        elif a.step == "split":
            split_first_file(a.signature, a.plan, a.shards)
            log.write(f"{a.plan}: {len(a.shards)} groups\n")
        elif a.step == "part":
            run_part(a.signature, a.plan, int(a.group), a.composition, int(a.threads), a.out, a.keys, log)
        elif a.step == "single":
            run_single(a.signature, int(a.threads), a.out, log)
        elif a.step == "merge":
            merge_parts(a.signature, a.plan, a.keys, a.parts, a.out, log)
    except WorkflowFailure as e:
        log.write(f"tarvik workflow: {e}\n")
        raise


if __name__ == "__main__":
    try:
        main(sys.argv)
    except WorkflowFailure as e:
        sys.stderr.write(f"tarvik workflow: {e}\n")
        sys.exit(1)
