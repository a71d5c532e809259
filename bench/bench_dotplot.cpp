// Time and size of the dot plot's SVG text per alignment, on hand-built lists over two 5 Mb files of 20
// records: short chance-like alignments spread at random (pixel marks, the largest file) and long ones.
#include "input/input.h"
#include "output/output.h"
#include "search/search.h"
#include "testkit/testkit.h"

#include <benchmark/benchmark.h>
#include <deque>
#include <string>

namespace {

using namespace tarvik;

input::dnafile records_file(uint64_t seed) {
    input::dnafile f;
    testkit::rng r(seed);
    for (int k = 0; k < 20; ++k) {
        const int64_t size = 150000 + static_cast<int64_t>(r.below(200000));
        f.chunkname.push_back("record_" + std::to_string(k));
        f.chunkword.push_back("record" + std::to_string(k));
        f.chunkstart.push_back(f.size);
        f.chunksize.push_back(size);
        f.size += size;
    }
    f.nbchunks = 20;
    f.filename = "generated.fa";
    return f;
}

// `count` alignments of `length` letters at random places and strands, linked in order.
std::deque<search::ma_record> alignments(const input::dnafile& a, const input::dnafile& b, int64_t count,
                                         int64_t length) {
    testkit::rng r(7);
    std::deque<search::ma_record> list;
    for (int64_t k = 0; k < count; ++k) {
        search::ma_record m;
        m.left_chunk = static_cast<int64_t>(r.below(static_cast<uint64_t>(a.nbchunks)));
        m.right_chunk = static_cast<int64_t>(r.below(static_cast<uint64_t>(b.nbchunks)));
        const int64_t n1 = a.chunksize[m.left_chunk], n2 = b.chunksize[m.right_chunk];
        m.left_begin = static_cast<int64_t>(r.below(static_cast<uint64_t>(n1 - length)));
        m.right_begin = static_cast<int64_t>(r.below(static_cast<uint64_t>(n2 - length)));
        m.left_end = m.left_begin + length;
        m.right_end = m.right_begin + length;
        m.reverse = static_cast<int8_t>(r.below(2));
        list.push_back(m);
        if (list.size() > 1)
            list[list.size() - 2].next = &list.back();
    }
    return list;
}

void BM_dotplot_svg(benchmark::State& state) {
    const input::dnafile a = records_file(1), b = records_file(2);
    const std::deque<search::ma_record> list = alignments(a, b, state.range(0), state.range(1));
    size_t bytes = 0;
    for (auto _ : state) {
        const std::string svg = output::dotplot_svg(&list.front(), a, b, 1 << 30);
        bytes = svg.size();
        benchmark::DoNotOptimize(svg.data());
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
    state.counters["svg_bytes"] = static_cast<double>(bytes);
}
// Alignments of 50 letters (under one pixel: pixel marks) and of 20 kb (segments of about 3 pixels).
BENCHMARK(BM_dotplot_svg)->Args({300000, 50})->Args({300000, 20000})->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
