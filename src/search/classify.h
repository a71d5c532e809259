// The classification of seed hits for hit criterion 2 (buckets of diagonals, the bucket pass, the carried
// hits) and the chain pass that follows it, with the argument that both give what the scan in one pass gives.
// Private to the hit search; the tests call the classification on a view directly.
#pragma once

#include "search/scan_index.h"
#include "search/search.h"
#include "search/tables.h"

#include <cstdint>
#include <limits>
#include <type_traits>
#include <vector>

/* Glossary (positions 0-based, ends exclusive)
 *   left, right      the indexed first-file chunk; the sequence scanned against it (a second-file record, or
 *                    the chunk itself in a one-chunk self-comparison)
 *   position q       where a window of the right sequence starts; its window end is u = q + span of the seed
 *   hit (i, u)       a left window ending at i and the right window ending at u have the same key of a seed
 *   diagonal         d = u - i + off, off = diag_offset (0 in the forward scan of a sequence against itself,
 *                    left_size otherwise)
 *   scan order       by position, then seed (by increasing span), then left position, so by falling diagonal
 *   M(e)             the largest window end of the hits on diagonal e so far in scan order (-1 none)
 *   recent           an end F is recent for a hit ending at u when F >= max(0, u - rho)
 *   neighbour        of a hit on d: the first diagonal e of d, d - 1, d + 1, ..., d - delta, d + delta (the
 *                    shift order, clamped to the diagonals [lo, hi] a hit of the window may lie on) with
 *                    M(e) recent and M(e) - e >= u - d - rho (the left-end test); the hit takes F = M(e)
 *   found hit        a hit that has a neighbour (`found` is its diagonal); a lone hit has none
 *   chain step       the chain pass's work for a found hit: it extends or appends a tuple of a chain
 *   epoch            rho + span_max - span_min positions (C2)
 *   bucket           2^k consecutive diagonals, 2^k > 2 delta; its margins: delta diagonals each side
 *   gathered hits    the hits a classifier holds, each in its bucket in scan order as the walk meets them,
 *                    8 bytes each on narrow scans (C3, C4)
 *   bucket pass      each bucket's gathered hits replayed on a table of M of its own (C3)
 *   carried hit      a hit of the last epoch positions of a pass, kept for the next one, where it only
 *                    raises M (as do the copies of hits in a neighbouring bucket's margin)
 *   recency test     whether any of M(d - delta) .. M(d + delta) is recent for a hit on d: one vector test
 *                    of the kernel set's, before the neighbour search proper (C3)
 *   block            the positions after one multiple of 16384 up to and including the next one, never across
 *                    a record's end; the periodic assembly passes fall on block ends
 *   piece            a part of a block of about 2^20 hits where they are dense (for_each_piece); the
 *                    classification's calls and the chain pass take pieces
 *   task             consecutive pieces of about 16384 positions or 2^20 hits, classified by one worker
 *   warm-up          positions classified only to fill a classifier before a task's block (C7)
 *   worker           a thread of a strand's team, numbered from 0: the strand's own thread, then its helpers
 *   guest            a classification worker that runs assembly jobs while it has no task to take (C9)
 *   chunk run ahead  a first-file chunk run before the chunks before it are merged (C10)
 *   batch            first-file records of one strand indexed together as one left sequence, with masked
 *                    letters between them, and scanned against the second file at once (C11)
 *
 * The argument: the split scan classifies the hits apart from the chains, in passes, blocks and tasks on
 * several workers, and gets for every hit what the scan in one pass gets (C1).
 *
 * C1 The scan in one pass. It keeps per diagonal e an entry pos[e], the right end last written there (-1
 *    none), and a pointer ptr[e] to a tuple, and takes the hits in scan order. A hit on d looks for its
 *    neighbour with pos in place of M. A lone hit writes pos[d] = u and clears ptr[d]. A found hit takes
 *    F = pos[found]; its chain step starts at ptr[found], or when that is not set at a new chain of one tuple
 *    on `found` ending at F (ptr[found] then leads to it), and walks the chain to the first tuple on d that
 *    ends at u - span - 1 or later, which grows to u when u passes its end, or else appends a tuple on d
 *    ending at u; pos[d] and ptr[d] take the end and the tuple it grew or appended. By induction over the
 *    hits, pos[e] = M(e) after every hit, and a set ptr[e] leads to a tuple ending at pos[e]:
 *    - the search succeeds at e = d exactly when pos[d] >= u - rho (d is never clamped, and its left-end test
 *      is the same inequality), so a lone hit and a hit found on another diagonal meet pos[d] < u - rho and
 *      write a larger value;
 *    - a hit found on d starts at ptr[d], or at a new tuple, ending at pos[d]; the tuples after it in its
 *      chain were made later, and making a tuple on d sets ptr[d], so none of them lies on d: the step
 *      stops at that first tuple, or appends on d, and pos[d] becomes max(pos[d], u).
 *    So whether a hit is found, on which diagonal and with which F depends on M only (the classification,
 *    classify_hits), and the chain steps need only the found hits, in scan order (the chain pass,
 *    chain_hits, the only one to read or write tuples).
 * C2 The recency bound and the epoch. A hit at q' has u' >= q' + span_min and needs an end of at least
 *    u' - rho; a hit at q ends at q + span_max at most. So a hit at q is never recent for a hit at q' when
 *    q' > q + epoch, and the bound is tight: a hit of the longest seed at q is recent for a hit of the
 *    shortest seed at q + epoch on its diagonal. Hence the hits of positions p - epoch on give every end that
 *    may be recent for a hit at p or later: carry() keeps those, a warm-up starts epoch positions before its
 *    block (C7), and the chain pointers live two generations of epoch positions (C5).
 * C3 The bucket margins. A hit on d reads and raises M over d - delta .. d + delta only. The walk puts each
 *    hit into the bucket of its diagonal (2^k diagonals, 2^k > 2 delta) as it meets it, so in scan order,
 *    and a hit less than delta diagonals from its bucket's edge into the neighbouring bucket too, as a copy
 *    that only raises M there. A hit of a bucket reads M at most delta diagonals past the bucket's edges,
 *    where its bucket holds every hit of the pass, its own and the copies, in scan order; so each bucket
 *    replayed in scan order on a table of its own, in any order of the buckets, gives every hit of its own
 *    the M of the whole pass. With the carried hits (C2), which lie at the front of their buckets, that is M
 *    over every hit of the sequence so far wherever it may be recent. The recency test reads the hit's
 *    2 delta + 1 diagonals at once, M kept as the packed x of the hit that set it: an end of packed x' is
 *    recent for a hit of packed x exactly when x' >= (x & ~63) - 64 rho (the low six bits hold the seed and
 *    the copy mark), `none` never; it tells the neighbour search which diagonals to look at.
 * C4 Scan order, and the packed ends. The buckets are replayed from the last one, the highest diagonals, and
 *    each finds its hits in scan order, so the found hits of one position and seed come by falling diagonal;
 *    a stable sort by position, then seed, makes them scan order again before the chain pass takes them (a
 *    counting sort where the found hits are dense beside the positions and seeds they span, as in tandem
 *    arrays, where nearly every hit is found; a comparison sort otherwise).
 *    On narrow scans a gathered hit keeps its window end less `base` in 25 bits: a pass starts before the
 *    gathered positions pass 2^24 beyond base, carry() moves base up to the first position it keeps, and
 *    open_scan keeps rho and the spans below 2^22 for them.
 * C5 When a chain pointer is valid. At a found hit, ptr[found] of the scan in one pass is set exactly when
 *    the last write of pos[found] was a chain step's and its tuple was not consumed since: a lone hit on
 *    `found` after the step raises pos[found] by more than rho, for good (M never falls), and a consumed
 *    tuple's end is never recent again (C6). The chain pass keeps, per diagonal, the tuple of the last chain
 *    step and the end M took then, and follows it exactly when that end equals F, so it never follows a
 *    stale one. An entry set at q holds an end of at most q + span_max, which no hit after q + epoch can take
 *    (C2); two generations of epoch positions each keep every entry that may still match.
 * C6 Assembly never writes the position entries. It consumes only chains whose tuples all end before
 *    right_pos - rho - delta - 1, while a later hit needs F >= u - rho > right_pos - rho: a consumed tuple's
 *    end is never recent again, so assembly never changes which hits are found, and the split scan gives it
 *    no entries to clear. (The scan of hit criterion 1, whose extensions write ends that depend on the
 *    thresholds, keeps its own tables; assembly clears the pointer flags of what it consumes there.)
 * C7 The warm-up of a task. A block that starts a right sequence starts from an empty classifier, as the
 *    scan in one pass starts the sequence; a block that follows the task's previous block of the same
 *    sequence goes on from it; any other block is preceded by a warm-up over the epoch positions before it,
 *    which gathers their hits without emitting them, so that at the block's first position the classifier
 *    holds every hit that may be recent there (C2). Every hit is thus classified as in one pass, whichever
 *    task and worker it falls to.
 * C8 Classification runs ahead of the chain pass. It reads only the letters and window keys of the right
 *    sequences, the left sequence's index and the tables open_scan built, which nothing writes until the
 *    scan ends, and writes only its own classifier and its task's result: never the tuples, the chain
 *    pointers, the counters, the thresholds or anything else of the record that the chain pass and the
 *    assembly write. The chain pass takes the tasks in order, so it chains and assembles sequence by sequence
 *    and block by block as the scan in one pass does. Tasks are handed out, and their results published,
 *    under one lock; a result is read by the chain pass only once published and written by a worker only
 *    while handed out.
 * C9 Chains assembled on other threads. A handed-over chain's tuples are reached by nothing but its
 *    assembly (C5, C6; the scan of criterion 1 clears its slots first). Chain assembly reads only its own
 *    tuples, the chunk's letters, values fixed for the whole chunk (scoring, diag_offset, chunk numbers) and
 *    the two thresholds; it writes its tuples, the work rows of the banded extensions, the released tuples,
 *    the MA list, nb_align_detected, the -O class counts and the warnings of resolve_overlaps. Each worker
 *    (the pool's helpers, the strand's thread, the guests) has its own work rows, free list, MA list,
 *    counters and class counts, and keeps the MAs and warnings of each job under the job's number; all of it
 *    is merged in hand-over order once the batch is done, a periodic pass's batch before the next progress
 *    dot or pass (assembly_sync), a final pass's before it returns. The scan meanwhile touches none of it:
 *    it allocates tuples from the record's own free list and reads only the thresholds, which change only
 *    when the -O check finds a full class whose ceiling is above the ungapped threshold. A job is taken
 *    only while every such class holds fewer than the -O limit minus every tuple in flight (each try of a
 *    piece consumes at least one tuple), so no batch can fill such a class: the thresholds stay as they
 *    were for the whole batch, and every chain sees the values it would have seen in place. When the guard
 *    fails, the jobs taken are assembled and merged first, and the chain is assembled in place.
 * C10 A chunk run ahead. Chunks of the first file depend on one another only through the -O class counts
 *    of each strand, which carry over from chunk to chunk, and through the order of their results and
 *    messages. A chunk whose predecessors are all merged runs as it would alone. A chunk started earlier
 *    runs ahead, quietly (no dots, warnings withheld and counted), from the counts merged so far. When its
 *    turn comes, with the counts every earlier chunk really left, its run is the one the chunk would have
 *    made in order exactly when no threshold could have risen in either run: for every class whose ceiling
 *    lies above the chunk's ungapped threshold, the counts left plus the tries the run counted there stay
 *    within the -O limit (a raise needs a try that finds the limit reached), and the run withheld no
 *    warning. Then its dots are drawn and its list is merged; otherwise its results are discarded and the
 *    chunk runs again, in order.
 * C11 A batch. Records j = 0, 1, ... of lengths L_j are laid out as one left sequence of length L, record j
 *    from s_j, each followed by g = max(rho - span_min, span_max - 2 span_min) + 1 masked letters
 *    (batch_gap), indexed, and scanned once; each record gets what its scan alone gets:
 *    - Hits. No window spans two records, so a key's group lists the positions of each record's own index
 *      shifted by s_j, record after record, when the trim removes no key (the batch runs only when it can
 *      remove none from any index: trim_keeps_every_key). A record's hits come in its own scan order, on
 *      the diagonals u - (s_j + i) + L, its own shifted by L - s_j - L_j.
 *    - Neighbours. M mixes the records, but another record's hit never decides a test of a hit of record j
 *      at (i, u): on a diagonal e it may look at, the left window end at u lies in [s_j + span, s_j + L_j],
 *      and an earlier hit on e with a recent end F (u - rho <= F <= u + span_max - span_min) has its left
 *      end at most rho below that and span_max - span_min above; record j - 1's window ends stop g +
 *      span_min > rho below s_j + span_min, record j + 1's start g + span_min > span_max - span_min above
 *      s_j + L_j. An end that is not recent fails whoever wrote it. So the hit gets its neighbour and F as
 *      alone, provided it looks at its record's diagonals only: it clamps to [u + off - s_j - L_j, q + off -
 *      s_j] (for one record, s_j = 0 and off = L: [u, q + L]); beyond the lower end lie hits of record j
 *      that it never meets alone. (The upper end never binds in a scan of a second sequence: no earlier hit
 *      can lie beyond it.) The recency test (C3) still reads all 2 delta + 1 batch diagonals of the hit: it
 *      holds whenever one of the record's diagonals holds a recent end, and where it holds through another
 *      record's end alone, the neighbour search, clamped, finds nothing there.
 *    - Chains. The chain pointers are keyed by batch diagonal. Between record j's write of an entry (end F)
 *      and its use, another record's write there would hold an end above F, recent for the hit that uses
 *      it (ruled out above), or come from a later hit ending at most span_max - span_min before F, whose
 *      left end lies at most that below a window end of record j, so at s_j + 2 span_min - span_max or
 *      above, past record j - 1's last (s_j - g). A record's chains are thus its own. A new chain goes to
 *      the list of the record of its first tuple's left end (record_of: blocks of 2^shift <= g + span_min
 *      left positions, each holding window ends of one record at most).
 *    - Assembly. Each record has its own chain list, list of alignments, thresholds and dots
 *      (batch_record). Wherever its scan alone runs an assembly pass (periodic block ends, the end of each
 *      right sequence), each record that has chains runs it with its own letters, length, thresholds and
 *      the diagonal offset L - s_j, which makes the batch diagonals' left positions its own: extensions stop
 *      at its ends and its MAs are those it makes alone. A record's pool jobs are merged into its list
 *      before the next record's pass. The later phases take the records' lists in turn, and the driver
 *      merges them in record order, as it merges chunks.
 *    - The -O counts and messages. The records share the strand's class counts, in another order. A batch
 *      runs quietly from the counts merged before it and is kept on the terms of C10 (no warning withheld;
 *      for every class whose ceiling lies above its records' lowest threshold, the counts plus its tries
 *      within the limit): no threshold then rises in it or in its records' runs in order, and the counts
 *      left are the same. Otherwise its records run again one at a time, in order, and so do the chunks
 *      not started yet. A record alone draws the dots of its last progress call (at the end of the second
 *      file; a dot count only grows with the position): the batch makes that call for each record, and the
 *      driver draws the dots when it keeps the batch.
 *    - Not in batches: -S (one chunk), a one-chunk self-comparison (the scans of one sequence), hit
 *      criterion 1 (its diagonal tables keep extension ends that depend on the thresholds), a trim that may
 *      remove a key, a chunk longer than a batch holds, and the chunks started after a batch not kept. */

namespace tarvik::search {

// A found hit for the chain pass: diagonal d, window end u (position u - span), the seed's span, and the
// end F of its neighbour on diagonal d + shift. 32 bytes.
struct found_hit {
    int64_t d, u, F;
    int32_t span;
    int32_t shift; // found - d, within [-delta, delta]
    int64_t q() const { return u - span; }
    int64_t found() const { return d + shift; }
};
// The same in 16 bytes, for narrow scans: positions and diagonals below 2^30, and open_scan keeps the
// narrow tables only for seed spans and delta below 2^15.
struct found_hit32 {
    int32_t d, u, F;
    int16_t span;
    int16_t shift; // found - d, within [-delta, delta]
    int64_t q() const { return int64_t{u} - span; }
    int64_t found() const { return int64_t{d} + shift; }
};
// Slot is the width of the index's per-key tables: narrow scans have 32-bit ones.
template <class Slot> using found_hit_of = std::conditional_t<sizeof(Slot) == 4, found_hit32, found_hit>;

// What the classification of one right sequence reads; nothing of it changes while it runs.
struct right_view {
    const scan_index* ix = nullptr;
    const uint8_t* R = nullptr;
    int64_t r_len = 0;
    const int32_t* keys =
        nullptr; // the sequence's window keys in the second file's (ix->right_keys), or none
    int64_t left_size = 0;
    int64_t off = 0; // diag_offset
    int64_t rho = 0;
    int64_t delta = 0;
    int64_t nshift = 0;
    const int64_t* shift = nullptr; // the shift order: 0, -1, +1, ..., -delta, +delta
    int64_t tandem = 0;
    int64_t epoch = 0;                 // C2
    const left_batch* batch = nullptr; // the records of the left sequence, or none: one record (C11)
};

// The fields of the view that do not depend on the right sequence, for a left sequence of left_size letters
// and the diagonal offset off.
right_view make_view(const scan_config& cf, const scan_index& ix, int64_t left_size, int64_t off);

/* The buckets of diagonals of one right sequence's classification (C3): bucket b (0 to nb - 1) holds the
 * 2^k diagonals from dlo + b 2^k on, and the guard buckets -1 and nb on either side take the margin copies
 * of the end ones. A hit is kept by r = d - dlo, its bucket is r >> k and its offset there r & (2^k - 1). */
struct bucket_plan {
    int64_t dlo = 0;
    int k = 0;
    int64_t nb = 0;
    int64_t delta = 0;
    uint64_t scale = 0; // 2^(32 - k): the bucket of a 32-bit r is (r scale) >> 32
    bucket_plan() = default;
    explicit bucket_plan(const right_view& w);
    int64_t width() const { return int64_t{1} << k; }
    // Whether a hit at offset o of its bucket is copied into the margin of the bucket below it, and of the
    // one above (C3); in_a_margin is the one test for either, taken first on the hit's r: (r - delta) & mask
    // is o - delta modulo the width, below width - 2 delta exactly when delta <= o < width - delta.
    static bool in_lower_margin(int64_t o, int64_t delta) { return o < delta; }
    static bool in_upper_margin(int64_t o, int64_t width, int64_t delta) { return o >= width - delta; }
    template <class V> static bool in_a_margin(V r_less_delta, V mask, V inner) {
        return static_cast<std::make_unsigned_t<V>>(r_less_delta & mask) >=
               static_cast<std::make_unsigned_t<V>>(inner);
    }
};

/* The state of one classification of hits (see classify_hits): per bucket of diagonals (bucket_plan), the
 * hits gathered there in scan order, those of them that may still be recent for later hits carried from
 * one bucket pass to the next; the table of the bucket pass and its found hits. */
template <class Slot> struct classifier_of {
    using value = std::conditional_t<sizeof(Slot) == 4, int32_t, int64_t>;
    /* A gathered hit: r = d - dlo, and in x its window end less `base` (times 64), its seed (times 2) and
     * whether it is a copy in a neighbouring bucket's margin, which only raises M (1; C3, C4). The carried
     * hits, which only raise M too, lie at the front of their buckets (carried_to). */
    struct gathered_hit {
        value r, x;
    };
    static constexpr value none = std::numeric_limits<value>::min(); // M where no hit lies
    static constexpr uint32_t chunk_hits = 64;                       // a power of 2
    int64_t base = 0;
    int64_t u(value x) const { return base + (static_cast<int64_t>(x) >> 6); }
    static int64_t seed(value x) { return (static_cast<int64_t>(x) >> 1) & 31; }
    static bool raises_only(value x) { return (x & 1) != 0; }
    value pack(int64_t u, int64_t seed) const { return static_cast<value>((u - base) << 6 | seed << 1); }

    bucket_plan plan;
    bool planned = false; // the plan and the buckets are those of the sequence being classified
    /* The buckets' hits: each bucket (the guard -1 first, nb last) is a chain of chunks of chunk_hits hits
     * in `store`, from its first hit head[b] to tail[b], the place of its next one. */
    std::vector<gathered_hit> store;
    std::vector<uint32_t> next_chunk; // per chunk
    std::vector<uint32_t> free_chunks;
    std::vector<uint32_t> head, tail;
    std::vector<uint32_t> carried_to; // per bucket: where its carried hits end, the tail the last carry left
    int64_t pass_from = 0;            // the first position whose hits the next bucket pass classifies
    int64_t fresh = 0;                // hits gathered since the last bucket pass
    int64_t carried = 0;              // hits carried into the pass, margin copies included
    int64_t pass_hits = 0;            // the new hits a bucket pass takes, at least (see start_classifier)
    std::vector<value>
        ends; // M by diagonal over one bucket and its margins (replay_frame), none where no hit
    struct ordered_hit {
        uint64_t order; // (q - pass_from) nseeds + seed: the found hits of one q and seed come by falling d
        found_hit_of<Slot> h;
    };
    std::vector<ordered_hit> found; // the found hits of a bucket pass
    std::vector<uint32_t> order_counts;
    std::vector<int64_t> ring; // keys computed ahead, ring_size per seed
    int64_t classified = 0;    // hits classified, warm-ups left out
};

/* Prepares a classifier for a new right sequence, or for a classification that starts afresh within one.
 * A classifier that runs alone (the strand has no classification helpers) takes larger bucket passes. */
template <class Slot>
void start_classifier(classifier_of<Slot>& c, const scan_index& ix, int64_t epoch, bool alone);

/* Classifies the hits of right positions [from, to) in scan order: gathers them and, when `emit` is set,
 * counts them in c.classified and appends the found ones to `out` in scan order; with `emit` unset the
 * positions are a warm-up (C7). A call goes on from the previous one on the classifier, or from the
 * classification that start_classifier began at `from`. Reads the view's index, letters and keys only. */
template <variant V, class Slot, class Positions>
void classify_hits(classifier_of<Slot>& c, const right_view& w, int64_t from, int64_t to, bool emit,
                   std::vector<found_hit_of<Slot>>& out);

// The chain pass's pointers: per diagonal, the tuple of its last chain step and the end M took then (C5).
struct chain_pointer {
    tuple* t = nullptr;
    int64_t F = 0;
    tuple_list* node = nullptr; // t's chain
};
struct chain_pointers {
    recent_table<chain_pointer> tuples;
    int64_t generation_end = 0; // the first position of the next generation
    int64_t epoch = 0;
    // Empties the pointers for a new right sequence.
    void reset(int64_t e) {
        tuples.reset(1024);
        epoch = e; // C5
        generation_end = epoch;
    }
};

// The chain steps of n found hits, in scan order (C1, C5).
template <class Hit> void chain_hits(hits& f, chain_pointers& cp, const Hit* h, int64_t n);

} // namespace tarvik::search
