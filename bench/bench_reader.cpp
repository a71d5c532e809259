// Reader throughput (MB/s of file bytes, both passes) on a generated 100 MB multi-FASTA file, read plain
// and gzip-compressed. The data are written once per process to temporary files, removed at exit.
#include "input/input.h"
#include "testkit/testkit.h"

#include <benchmark/benchmark.h>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <zlib.h>

namespace {

constexpr int64_t file_bytes = 100 * 1000 * 1000;
constexpr int line_letters = 60;

// Records of 1 to 8 Mb in 60-letter lines; about 5% of the letters in lowercase stretches, a few N runs.
std::string generate(int64_t bytes) {
    std::string text;
    text.reserve(static_cast<size_t>(bytes) + 1024);
    testkit::rng r(0x5EEDF00DULL);
    static const char upper[] = "ACGT", lower[] = "acgt";
    int record = 0;
    while (static_cast<int64_t>(text.size()) < bytes) {
        text += ">record_" + std::to_string(++record) + " generated sequence\n";
        const int64_t length = 1000000 + static_cast<int64_t>(r.next() % 7000000);
        int64_t column = 0, lower_left = 0, n_left = 0;
        for (int64_t k = 0; k < length && static_cast<int64_t>(text.size()) < bytes; ++k) {
            const uint64_t x = r.next();
            if (lower_left == 0 && n_left == 0) {
                if (x % 20000 == 0)
                    lower_left = 1000;
                else if (x % 100000 == 1)
                    n_left = 100;
            }
            char c;
            if (n_left > 0) {
                c = 'N';
                --n_left;
            } else if (lower_left > 0) {
                c = lower[(x >> 20) & 3];
                --lower_left;
            } else {
                c = upper[(x >> 20) & 3];
            }
            text += c;
            if (++column == line_letters) {
                text += '\n';
                column = 0;
            }
        }
        if (column != 0)
            text += '\n';
    }
    return text;
}

// The two test files, written on first use and removed when the process ends.
struct bench_files {
    std::string plain, packed;
    int64_t plain_bytes = 0;
    bench_files() {
        const std::string base =
            (std::filesystem::temp_directory_path() / ("tarvik-bench-reader-" + std::to_string(::getpid())))
                .string();
        plain = base + ".fa";
        packed = base + ".fa.gz";
        const std::string text = generate(file_bytes);
        plain_bytes = static_cast<int64_t>(text.size());
        FILE* f = std::fopen(plain.c_str(), "wb");
        if (f == nullptr || std::fwrite(text.data(), 1, text.size(), f) != text.size() ||
            std::fclose(f) != 0) {
            std::fprintf(stderr, "cannot write %s\n", plain.c_str());
            std::exit(1);
        }
        gzFile gz = gzopen(packed.c_str(), "wb1");
        if (gz == nullptr || gzwrite(gz, text.data(), static_cast<unsigned>(text.size())) <= 0 ||
            gzclose(gz) != Z_OK) {
            std::fprintf(stderr, "cannot write %s\n", packed.c_str());
            std::exit(1);
        }
    }
    // TARVIK_BENCH_KEEP_DATA set: the files stay, e.g. to time other tools on the same bytes.
    ~bench_files() {
        if (std::getenv("TARVIK_BENCH_KEEP_DATA") != nullptr) {
            std::fprintf(stderr, "data kept: %s %s\n", plain.c_str(), packed.c_str());
            return;
        }
        std::remove(plain.c_str());
        std::remove(packed.c_str());
    }
};

const bench_files& files() {
    static const bench_files f;
    return f;
}

void read_file(benchmark::State& state, const std::string& path) {
    const int64_t bytes = files().plain_bytes;
    for (auto _ : state) {
        tarvik::input::dnafile f;
        tarvik::input::create_data(path, f);
        benchmark::DoNotOptimize(f.trinucleotide_count.data());
        benchmark::ClobberMemory();
    }
    state.counters["MB/s"] =
        benchmark::Counter(static_cast<double>(bytes) * static_cast<double>(state.iterations()) / 1e6,
                           benchmark::Counter::kIsRate);
}

void BM_ReadPlain(benchmark::State& state) {
    read_file(state, files().plain);
}
void BM_ReadGzip(benchmark::State& state) {
    read_file(state, files().packed);
}

BENCHMARK(BM_ReadPlain)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ReadGzip)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
