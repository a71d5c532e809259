// Hit search: tuples, tuple chains and alignment records (MA), the seed scans, hit assembly and the
// ungapped extensions.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

namespace tarvik::seed {
struct feature;
}

namespace tarvik::search {

// A gap-free segment on one diagonal. Positions 0-based, ends exclusive.
// diag = right position - left position (+ the feature's diag_offset while the tuple belongs to a scan).
struct tuple {
    tuple* next = nullptr;  // next tuple of the same chain
    int64_t right_end = 0;  // end on the right (scanned) sequence
    int64_t diag = 0;
    int64_t size = 0;  // letters, 0 or more
};

// A chain of tuples; the feature keeps the nodes from tl_head (carries no tuple) to tl_tail.
struct tuple_list {
    tuple_list* next = nullptr;
    tuple* first = nullptr;
};

// An alignment. Left = indexed sequence, right = scanned sequence; 0-based, ends exclusive.
struct MA {
    MA* next = nullptr;
    tuple* tuples = nullptr;  // anchor segments in chain order, diagonals without offset
    int64_t left_begin = 0;
    int64_t right_begin = 0;
    int64_t left_end = 0;
    int64_t right_end = 0;
    int64_t left_ext_score = 0;   // gained by extending the chain at its begin
    int64_t right_ext_score = 0;  // gained by extending the chain at its end
    int64_t score = 0;
    float entropy = 0;             // lower trinucleotide entropy of the two aligned segments
    float mutual_information = 0;  // of the aligned trinucleotides
    int64_t mutations_left[3] = {};  // mismatches by codon position on the left sequence
    int64_t ts = 0;                  // transitions
    int64_t tv = 0;                  // transversions
    int64_t gaps = 0;                // letters facing a gap, both sides
    int64_t qBaseInsert = 0;         // letters facing a gap on the left (query) side
    int64_t tBaseInsert = 0;         // letters facing a gap on the right (target) side
    int64_t qNumInsert = 0;          // gap openings on the left side
    int64_t tNumInsert = 0;          // gap openings on the right side
    int64_t mutations_right[3] = {};  // mismatches by codon position on the right sequence
    int64_t left_chunk = 0;
    int64_t right_chunk = 0;
    int8_t reverse = 0;  // 0 forward strand task, 1 reverse
};

// Free-list pool for records linked through `next` (tuples, chain nodes): blocks are kept for the run,
// released records are reused, so the per-hit path never calls the allocator once warmed up.
template <class T> class record_pool {
  public:
    T* get() {
        if (!free_) {
            blocks_.push_back(std::make_unique<T[]>(block_size));
            T* b = blocks_.back().get();
            for (size_t i = 0; i < block_size; ++i) {
                b[i].next = free_;
                free_ = &b[i];
            }
        }
        T* r = free_;
        free_ = r->next;
        *r = T{};
        return r;
    }
    void put(T* r) {
        r->next = free_;
        free_ = r;
    }

  private:
    static constexpr size_t block_size = 4096;
    std::vector<std::unique_ptr<T[]>> blocks_;
    T* free_ = nullptr;
};

}  // namespace tarvik::search

namespace tarvik::search {
// The three scans (the worker's scan phase). Second file for the two-sequence form is gv_second_file.
void scan_two_sequences(seed::feature& f);
void scan_one_sequence_forward(seed::feature& f);
// `forward` is the same chunk read forward; f.left_data is its reverse complement.
void scan_one_sequence_reverse(const uint8_t* forward, seed::feature& f);
}  // namespace tarvik::search
