// The per-strand composite: the records of every phase one strand task runs through, and what only the
// driver needs of it (its thread, the processor time of the phases after the scan). The driver makes two,
// forward and reverse, and reuses them for every first-file chunk.
#pragma once

#include "group/group.h"
#include "search/search.h"
#include "seed/seed.h"

#include <cstdint>
#include <memory>
#include <thread>

namespace tarvik::driver {

// Phase by phase: the scan fills the hit state from the key index; the filtering pass gathers the
// trinucleotide counts of the alignment record; the grouping links the list with its own state.
struct strand : group::record, seed::key_index {
    std::jthread thread;         // the worker of the current chunk, joined before the merge
    int64_t cputime_postpro = 0; // processor time of filtering, grouping and sorting, microseconds
    search::assembly_pool_ptr assembly_helpers; // the helpers the hit record's `pool` names, if any
    search::scan_workers_ptr scan_helpers;      // the helpers the hit record's `scan_pool` names, if any
    // Set by the driver for a chunk run ahead of an earlier chunk whose -O counts it cannot know yet: the
    // worker withholds its dots and warnings, and `withheld` receives the number of warnings.
    bool speculative = false;
    int64_t withheld = 0;
};

// A fresh record of both strands' kind; allocation failure ends the run.
std::unique_ptr<strand> create_strand();

} // namespace tarvik::driver
