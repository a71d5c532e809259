// The strand worker thread: scan, filtering, grouping and sorting of one feature record, the progress
// texts between the phases (printed once, by the last worker to arrive), and the cpu-time accounting.
#include "align/align.h"
#include "driver/driver.h"
#include "group/group.h"
#include "output/output.h"
#include "search/search.h"
#include "seed/seed.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <exception>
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

// The four phases on one record, then the processor time since the scan's last charge.
void run_phases(seed::feature& f) {
    const input::dnafile& first = *gv().gv_first_file;
    const input::dnafile& second = *gv().gv_second_file;
    const bool progress = gp().gp_selected_chunk != 0;

    // One file with one chunk compares the sequence with itself; everything else scans the second file.
    if (!gv().self_comparison || first.nbchunks >= 2)
        search::scan_two_sequences(f);
    else if (f.reverse == 0)
        search::scan_one_sequence_forward(f);
    else
        search::scan_one_sequence_reverse(first.data.data() + first.chunkstart[f.left_chunk], f);

    if (progress)
        announce(0);
    if (f.list_MA_head)
        align::filter_list_MA(f, f.left_data, second.data.data(), second.chunkstart.data());
    if (progress) {
        announce(1);
        announce(2);
    }
    if (f.list_MA_head)
        group::regroup_strand(f);
    if (progress) {
        announce(3);
        announce(4);
    }
    if (f.list_MA_head)
        output::sort_strand_list(f);
    if (progress)
        announce(5);

    const int64_t t = thread_cpu_time_us();
    f.cputime_postpro += t - f.clock_last;
    f.clock_last = t;
}

} // namespace

void init_progress_locks() {
    for (pthread_mutex_t& m : g_progress_lock)
        pthread_mutex_init(&m, nullptr);
}

// The calling thread's own processor time: each worker is charged only what it used itself, while the
// other strand runs at the same time.
int64_t thread_cpu_time_us() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

// No exception may leave a thread function: a failed allocation ends the run with its message.
void* strand_worker(void* record) {
    try {
        run_phases(*static_cast<seed::feature*>(record));
    } catch (const std::bad_alloc&) {
        allocation_failed("memory", "strand_worker");
    } catch (const std::exception& e) {
        error(e.what());
    }
    return nullptr;
}

} // namespace tarvik::driver
