// The strand record: the parts of every phase one strand task runs through, and what only the driver needs of
// it (its thread, the processor time of the phases after the scan). The driver makes two, forward and
// reverse, and reuses them for every first-file chunk.
#pragma once

#include "align/align.h"
#include "group/group.h"
#include "search/search.h"
#include "seed/seed.h"

#include <cstdint>
#include <memory>
#include <thread>

namespace tarvik::driver {

// The parts a strand task's phases work on, phase by phase: the scan builds the key index and fills the hit
// state (its list of alignments and counters); the filtering pass and the grouping gather the trinucleotide
// counts of one alignment at a time; the grouping links the list with its own state and counters.
struct strand {
    search::hits hits;
    seed::key_index keys;
    align::trinucleotide_counts tri;
    group::state grouping;

    std::jthread thread;         // the worker of the current chunk, joined before the merge
    int64_t cputime_postpro = 0; // processor time of filtering, grouping and sorting, microseconds
    // Processor time the helpers spent filtering the list, by their own thread clocks, microseconds; the
    // worker adds it to cputime_postpro.
    int64_t cputime_filter_helpers = 0;
    search::assembly_pool_ptr assembly_helpers; // the helpers the hit state's `pool` names, if any
    search::scan_workers_ptr scan_helpers;      // the helpers the hit state's `scan_pool` names, if any
    // Set by the driver for a chunk run ahead of an earlier chunk whose -O counts it cannot know yet: the
    // worker withholds its dots and warnings, and `withheld` receives the number of warnings (C10 in
    // src/search/classify.h).
    bool speculative = false;
    int64_t withheld = 0;
    // The records of the chunks run as one batch, which the hit state names while it runs one (C11 in
    // src/search/classify.h).
    search::left_batch batch;
};

// A fresh record of both strands' kind; allocation failure ends the run.
std::unique_ptr<strand> create_strand();

} // namespace tarvik::driver
