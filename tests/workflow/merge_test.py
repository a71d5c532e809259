"""The workflow's merge of per-chunk alignment lists against the run's own way: one two-list merge per chunk
into the result, ties to the result, on lists in any order (sort group 5 leaves a chunk's list unsorted by
the merge order)."""
import os
import random
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "workflow"))
import tarvik_workflow as tw


def merge_into(result, new, before):
    """The run's merge: the new list's element goes first only when it comes strictly before the result's."""
    out, i, j = [], 0, 0
    while i < len(new) and j < len(result):
        if before(new[i], result[j]):
            out.append(new[i])
            i += 1
        else:
            out.append(result[j])
            j += 1
    return out + new[i:] + result[j:]


def replayed(chunk_lists, group):
    if group == 0:
        before = lambda x, y: x[2] > y[2]
    else:
        before = lambda x, y: x[1] < y[1] or (x[1] == y[1] and x[2] > y[2])
    result = []
    for chunk in sorted(chunk_lists):
        result = merge_into(result, chunk_lists[chunk], before)
    return result


def random_lists(r, chunks, keys, second_chunks, sorted_share):
    """Chunk lists of (left_chunk, right_chunk, key, payload) with many equal keys; some sorted best first,
    some grouped by second-file chunk with the runs by their best key, some in any order."""
    lists = {}
    for c in r.sample(range(3 * chunks), chunks):
        items = [(c, r.randrange(second_chunks), r.randrange(keys), (c, k)) for k in range(r.randrange(12))]
        shape = r.random()
        if shape < sorted_share:
            items.sort(key=lambda a: -a[2])
        elif shape < 2 * sorted_share:
            runs = {}
            for a in sorted(items, key=lambda a: (a[1], -a[2])):
                runs.setdefault(a[1], []).append(a)
            items = [a for run in sorted(runs.values(), key=lambda run: -run[0][2]) for a in run]
        lists[c] = items
    return lists


class MergedOrder(unittest.TestCase):
    def test_one_k_way_merge_is_the_chunk_by_chunk_merge(self):
        r = random.Random(7)
        for trial in range(400):
            lists = random_lists(r, chunks=r.randrange(1, 9), keys=r.choice([2, 4, 50]),
                                 second_chunks=r.choice([1, 3]), sorted_share=r.choice([0.0, 0.3]))
            for sort in (0, 25, 53):
                with self.subTest(trial=trial, sort=sort):
                    self.assertEqual([a[3] for a in tw.merged_order(lists, sort)],
                                     [a[3] for a in replayed(lists, sort // 10)])


if __name__ == "__main__":
    unittest.main()
