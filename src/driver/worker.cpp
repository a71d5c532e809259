// The strand worker thread: scan, filtering, grouping and sorting of one strand record, the progress
// texts between the phases (printed once, by the last worker to arrive), and the cpu-time accounting.
#include "align/align.h"
#include "common/clock.h"
#include "driver/driver.h"
#include "driver/strand.h"
#include "group/group.h"
#include "output/output.h"
#include "search/search.h"
#include "seed/seed.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <new>
#include <pthread.h>

namespace tarvik::driver {

namespace {

constexpr int progress_count = 6;

// One lock and one arrival counter per progress text; the counters are never reset.
pthread_mutex_t g_progress_lock[progress_count];
int32_t g_progress_arrivals[progress_count] = {};

const char* const progress_text[progress_count] = {
    " filtering   ...  ", "finished\n",         "\n\n grouping   ....  ",
    "finished\n",         " sorting   .....  ", "finished\n",
};

// Counts the arrival of one worker at text k; the arrival that completes the count of running strands
// (gp_reverse: 0 or 1 for one strand, 2 for two) writes the text in one call.
void announce(int k) {
    pthread_mutex_lock(&g_progress_lock[k]);
    ++g_progress_arrivals[k];
    if (g_progress_arrivals[k] >= gp().gp_reverse) {
        std::fwrite(progress_text[k], 1, std::strlen(progress_text[k]), stderr);
        flush_all();
    }
    pthread_mutex_unlock(&g_progress_lock[k]);
}

// The phases after the scan on the list of the record's chunk (or of one record of a batch, swapped in).
void phases_after_scan(strand& f, bool progress) {
    search::hits& h = f.hits;
    const input::dnafile& second = *h.files.second;
    if (progress)
        announce(0);
    if (h.list_ma_head)
        align::filter_list_ma(h, f.tri, h.left_data, second.data.data(), second.chunkstart.data(),
                              f.cputime_filter_helpers);
    if (progress) {
        announce(1);
        announce(2);
    }
    if (h.list_ma_head)
        group::regroup_strand(h, f.tri, f.grouping);
    if (progress) {
        announce(3);
        announce(4);
    }
    if (h.list_ma_head)
        output::sort_strand_list(h);
    if (progress)
        announce(5);
}

// The four phases on one record, each on the parts it works on, then the processor time since the scan's last
// charge. A batch of records is scanned at once, and each record's list then goes through the other phases
// in turn, as it would after a scan of its own (C11 in src/search/classify.h).
void run_phases(strand& f) {
    search::hits& h = f.hits;
    const input::dnafile& first = *h.files.first;
    const bool progress = gp().gp_selected_chunk != 0;

    // One file with one chunk compares the sequence with itself; everything else scans the second file.
    if (!h.files.one_file() || first.nbchunks >= 2)
        search::scan_two_sequences(h, f.keys);
    else if (h.reverse == 0)
        search::scan_one_sequence_forward(h, f.keys);
    else
        search::scan_one_sequence_reverse(first.data.data() + first.chunkstart[h.left_chunk], h, f.keys);

    if (h.batch) {
        for (search::batch_record& r : h.batch->records) {
            search::swap_record(h, r);
            phases_after_scan(f, progress);
            search::swap_record(h, r);
        }
    } else {
        phases_after_scan(f, progress);
    }

    const int64_t t = common::cpu_clock_us();
    f.cputime_postpro += t - h.clock_last + f.cputime_filter_helpers;
    f.cputime_filter_helpers = 0;
    h.clock_last = t;
}

} // namespace

std::unique_ptr<strand> create_strand() {
    strand* s = new (std::nothrow) strand;
    if (!s)
        allocation_failed("feature", "InitFeature");
    std::unique_ptr<strand> out(s);
    seed::alloc_init_feature(s->keys);
    search::init_hits(s->hits);
    return out;
}

void init_progress_locks() {
    for (pthread_mutex_t& m : g_progress_lock)
        pthread_mutex_init(&m, nullptr);
}

// The dots of one strand's scan: 40 per strand with both strands and one chunk selected (80 with one strand);
// otherwise the chunk's share of the dots table.
void draw_progress(search::hits& f, int64_t pos, int64_t total) {
    const auto& p = gp();
    int64_t budget = 0;
    if (p.gp_selected_chunk != 0) {
        budget = p.gp_reverse == 2 ? 40 : 80;
    } else {
        const auto& dots = f.files.first->dots;
        if (f.left_chunk >= 0 && f.left_chunk < static_cast<int64_t>(dots.size()))
            budget = dots[f.left_chunk];
    }
    while (f.nb_dots < budget && pos * budget > f.nb_dots * total) {
        progress_dot(); // withheld while the thread runs a chunk ahead quietly
        ++f.nb_dots;
    }
}

// No exception may leave a thread function: a failed allocation ends the run with its message.
void* strand_worker(void* record) {
    guarded_thread_body("strand_worker", [record] {
        strand& f = *static_cast<strand*>(record);
        set_quiet(f.speculative);
        run_phases(f);
        f.withheld = withheld_warnings();
        set_quiet(false);
    });
    return nullptr;
}

} // namespace tarvik::driver
