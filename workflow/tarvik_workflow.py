"""Steps of the tarvik workflow: splitting the first file into groups of whole records, running one group,
and merging the parts into the output one run over the whole files prints.

Why the merge can restore one run's order: a run handles the first file one record (chunk) at a time, and
every chunk's alignment list depends only on that chunk, the second file, the letter counts of both files
(--composition) and the sizes of the statistics (--search-space), all of which every part gets from the whole
files. The one exception is the -O limit, whose candidate counts add up over chunks: the merge sums the
parts' counts and reports when one run would have raised its thresholds. Within a part's printed list the
alignments of one chunk keep the order of that chunk's list (the merges and the final sorts of the run move
them as blocks or keep their relative order), so the merge regroups them per chunk and replays the run's
merges and final sort over all chunks in file order, with the keys the parts wrote (--merge-keys).
"""

import glob
import heapq
import json
import os
import re
import shlex
import subprocess
import sys

HEADER_START = re.compile(rb"(?<![^\n\r])[>#:]")  # a header marker in column 1
HEADER_END = re.compile(rb"[\n\r]")
LETTERS = b"ABCDGHKMNRSTUVWYabcdghkmnrstuvwy"
NOT_LETTERS = bytes(b for b in range(256) if b not in LETTERS)
# Options the workflow sets itself for every part.
RESERVED = {"-S", "--nbs", "-o", "--output", "--search-space", "--composition", "--write-composition",
            "--merge-keys"}


class WorkflowFailure(Exception):
    pass


def write_atomically(path, data):
    """Writes bytes to path through a temporary file in the same folder, renamed at the end."""
    tmp = f"{path}.tmp{os.getpid()}"
    with open(tmp, "wb") as f:
        f.write(data)
        f.flush()
        os.fsync(f.fileno())
    os.replace(tmp, path)


def option_words(options):
    """The options as words, refusing those the workflow sets itself."""
    words = shlex.split(options or "")
    for w in words:
        if w in RESERVED:
            raise WorkflowFailure(f"option {w} is set by the workflow itself and cannot be given in options")
    return words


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


def split_first_file(first, shards, plan_path, shard_paths):
    """Splits the first file into `shards` groups of whole records balanced by letter count (longest record
    first, each to the lightest group, lowest group number on a tie), each group in file order. When one group
    holds every record, that part runs on the first file itself, so that a file without header keeps its
    chunk name (the path)."""
    with open(first, "rb") as f:
        data = f.read()
    records = fasta_records(data)
    if not records:  # no header: the whole file is one chunk, named by its path
        records = [(0, len(data), count_letters(data))]
    loads = [0] * shards
    members = [[] for _ in range(shards)]
    for index in sorted(range(len(records)), key=lambda i: (-records[i][2], i)):
        g = min(range(shards), key=lambda j: (loads[j], j))
        loads[g] += records[index][2]
        members[g].append(index)
    groups = []
    used = [g for g in range(shards) if members[g]]
    for g in range(shards):
        chunks = sorted(members[g])
        if len(used) <= 1 and chunks:
            source = first
            write_atomically(shard_paths[g], b"")
        else:
            source = shard_paths[g]
            write_atomically(shard_paths[g], b"".join(data[records[i][0]:records[i][1]] for i in chunks))
        groups.append({"source": source, "chunks": chunks, "lengths": [records[i][2] for i in chunks]})
    plan = {"first": first, "records": len(records), "groups": groups}
    write_atomically(plan_path, json.dumps(plan, indent=1).encode())


def write_composition(tarvik, first, second, out_path):
    tmp = f"{out_path}.tmp{os.getpid()}"
    run([tarvik, "--write-composition", tmp, first, second], None)
    os.replace(tmp, out_path)


def read_search_space(composition_path):
    with open(composition_path) as f:
        words = f.readline().split()
    if len(words) != 3 or words[0] != "search_space":
        raise WorkflowFailure(f"{composition_path}: no search_space line")
    return f"{words[1]},{words[2]}"


def run(cmd, log_path):
    log = open(log_path, "wb") if log_path else subprocess.DEVNULL
    try:
        done = subprocess.run(cmd, stdout=subprocess.DEVNULL, stderr=log if log_path else subprocess.PIPE)
    finally:
        if log_path:
            log.close()
    if done.returncode != 0:
        detail = open(log_path, "rb").read().decode(errors="replace") if log_path else done.stderr.decode(
            errors="replace")
        raise WorkflowFailure(f"{' '.join(shlex.quote(c) for c in cmd)} failed (status {done.returncode}):\n"
                              f"{detail[-4000:]}")


def run_part(tarvik, options, plan_path, group, second, composition, out_path, keys_path, log_path):
    """Runs one group of records against the second file with the whole files' statistics. A group without
    records writes an empty part and no keys."""
    with open(plan_path) as f:
        g = json.load(f)["groups"][group]
    if not g["chunks"]:
        write_atomically(out_path, b"")
        write_atomically(keys_path, b"empty\n")
        write_atomically(log_path, b"")
        return
    for stale in glob.glob(glob.escape(out_path) + ".tmp*") + glob.glob(glob.escape(keys_path) + ".tmp*"):
        os.remove(stale)  # left by an interrupted attempt
    out_tmp, keys_tmp = f"{out_path}.tmp{os.getpid()}", f"{keys_path}.tmp{os.getpid()}"
    cmd = [tarvik] + option_words(options) + ["--search-space", read_search_space(composition), "--composition",
                                              composition, "--merge-keys", keys_tmp, "-o", out_tmp,
                                              g["source"], second]
    try:
        run(cmd, log_path)
    except WorkflowFailure:
        # A group of one record shorter than the smallest seed span ends its run, where one run over the
        # whole file only warns and finds nothing in that record: the part is empty.
        with open(log_path, "rb") as f:
            too_small = b"first file is too small to be indexed" in f.read()
        if not (too_small and len(g["chunks"]) == 1):
            raise
        write_atomically(out_path, b"")
        write_atomically(keys_path, b"empty\n")
        return
    os.replace(keys_tmp, keys_path)
    os.replace(out_tmp, out_path)


def run_single(tarvik, options, first, second, out_path, log_path):
    """One run over whole files, written atomically."""
    tmp = f"{out_path}.tmp{os.getpid()}"
    cmd = [tarvik] + option_words(options) + ["-o", tmp, first] + ([second] if second else [])
    run(cmd, log_path)
    os.replace(tmp, out_path)


# ---- merge ----

def read_keys(path):
    """The merge-keys file of a part: parameters, chunk lengths, -O counts per strand, records."""
    keys = {"chunks": [], "counts": [], "records": []}
    with open(path, "rb") as f:
        lines = f.read().split(b"\n")
    if lines[0] == b"empty":
        return None
    head = lines[0].split()
    params = {head[i].decode(): int(head[i + 1]) for i in range(0, len(head) - 1, 2)}
    keys.update(params)
    for line in lines[1:]:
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


def layout_of(words, keys_layout):
    """The output layout: a --format name when given (the last one wins), else the -d number."""
    fmt = None
    for i, w in enumerate(words[:-1]):
        if w == "--format":
            fmt = words[i + 1]
    return fmt if fmt is not None else str(keys_layout)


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
    (left_chunk, right_chunk, key, payload); a chunk list is in the order of that chunk's list in the run."""
    group = sort_number // 10
    result = []
    for chunk in sorted(chunk_lists):
        new = chunk_lists[chunk]
        if group == 0:
            # the new element goes first only when its key is strictly greater: ties keep the result's first
            result = list(heapq.merge(result, new, key=lambda a: -a[2]))
        elif group in (2, 5):
            result = list(heapq.merge(result, new, key=lambda a: (a[1], -a[2])))
        else:
            result.extend(new)  # blocks by first-file chunk, appended in chunk order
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


def merge_parts(plan_path, keys_paths, part_paths, options, out_path, warning_path):
    with open(plan_path) as f:
        plan = json.load(f)
    words = shlex.split(options or "")
    chunk_lists = {}
    header, layout, params, counts = None, None, None, None
    track_of = {}
    for g, (keys_path, part_path) in enumerate(zip(keys_paths, part_paths)):
        keys = read_keys(keys_path)
        if keys is None:
            continue
        group = plan["groups"][g]
        if keys["chunks"] != group["lengths"]:
            raise WorkflowFailure(f"part {g}: its chunks {keys['chunks']} are not the records planned "
                                  f"{group['lengths']}")
        if params is None:
            params = keys
            layout = layout_of(words, keys["layout"])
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

    # One run raises its thresholds when some score class above the first threshold gets more candidates on
    # one strand than the -O limit; the counts of that run are the sums of the parts' counts.
    raised = [(s, c) for s, row in enumerate(counts) for c, x in enumerate(row)
              if x > params["limit"] and (2 ** c - 1 if c > 0 else 0) > params["ungapped_threshold"]]
    if raised:
        s, c = raised[0]
        message = (f"tarvik workflow: the -O limit ({params['limit']}) is reached over the whole comparison "
                   f"({counts[s][c]} candidates of score class {c} on the {'reverse' if s else 'forward'} "
                   f"strand): one run would raise its score thresholds, which the parts cannot know, so "
                   f"{out_path} may differ from one run's output\n")
        sys.stderr.write(message)
        write_atomically(warning_path, message.encode())
    elif os.path.exists(warning_path):
        os.remove(warning_path)


def main(argv):
    """Command line of the steps, as the Snakefile's rules call them."""
    step, args = argv[1], argv[2:]
    if step == "composition":
        write_composition(*args)
    elif step == "split":
        first, shards, plan = args[0], int(args[1]), args[2]
        split_first_file(first, shards, plan, args[3:])
    elif step == "part":
        tarvik, options, plan, group, second, composition, out, keys, log = args
        run_part(tarvik, options, plan, int(group), second, composition, out, keys, log)
    elif step == "single":
        tarvik, options, first, second, out, log = args
        run_single(tarvik, options, first, second or None, out, log)
    elif step == "merge":
        plan, options, out, count = args[0], args[1], args[2], int(args[3])
        keys, parts = args[4:4 + count], args[4 + count:4 + 2 * count]
        merge_parts(plan, keys, parts, options, out, out + ".warnings")
    else:
        raise WorkflowFailure(f"unknown step {step}")


if __name__ == "__main__":
    try:
        main(sys.argv)
    except WorkflowFailure as e:
        sys.stderr.write(f"tarvik workflow: {e}\n")
        sys.exit(1)
