// The 32-letter alphabet and its tables (nucleotide code, seed mask, complement, byte translation), the
// reverse complement of a file's chunks and the progress-dot table.
#include "common/messages.h"
#include "input/input.h"

#include <algorithm>
#include <new>

namespace tarvik::input {

// clang-format off
// Rows: A C G T R Y N U K W S M V H D B, then the same in lower case.
const int64_t nucleotide_code[32] = {0, 1, 2, 3, 0, 0, 0, 3, 0, 0, 0, 0, 0, 0, 0, 0,
                                     0, 1, 2, 3, 0, 0, 0, 3, 0, 0, 0, 0, 0, 0, 0, 0};

// Complement by letter index, same case: A<->T, C<->G, R<->Y, U->A, K<->M, W, S, N self, V<->B, H<->D.
const uint8_t complement[32] = {3,  2,  1,  0,  5,  4,  6,  0,  11, 9,  10, 8,  15, 14, 13, 12,
                                19, 18, 17, 16, 21, 20, 22, 16, 27, 25, 26, 24, 31, 30, 29, 28};
// clang-format on

namespace {

// 1 for the eleven ambiguity letters of both cases; -l adds every lowercase letter.
int64_t mask_table[32] = {0, 0, 0, 0, 1, 1, 1, 0, 1, 1, 1, 1, 1, 1, 1, 1,
                          0, 0, 0, 0, 1, 1, 1, 0, 1, 1, 1, 1, 1, 1, 1, 1};

} // namespace

// Byte -> position in the alphabet, -1 for every byte that is no letter.
// clang-format off
const int8_t letter_of_byte[256] = {
    -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,  // 0x00
    -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,  // 0x10
    -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,  // 0x20
    -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,  // 0x30
    -1,  0, 15,  1, 14, -1, -1,  2, 13, -1, -1,  8, -1, 11,  6, -1,  // 0x40
    -1, -1,  4, 10,  3,  7, 12,  9, -1,  5, -1, -1, -1, -1, -1, -1,  // 0x50
    -1, 16, 31, 17, 30, -1, -1, 18, 29, -1, -1, 24, -1, 27, 22, -1,  // 0x60
    -1, -1, 20, 26, 19, 23, 28, 25, -1, 21, -1, -1, -1, -1, -1, -1,  // 0x70
    -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,  // 0x80
    -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,  // 0x90
    -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,  // 0xA0
    -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,  // 0xB0
    -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,  // 0xC0
    -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,  // 0xD0
    -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,  // 0xE0
    -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,  // 0xF0
};
// clang-format on

const int64_t* letter_mask() {
    return mask_table;
}

void mask_lowercase() {
    for (int i = 16; i < 32; ++i)
        mask_table[i] = 1;
}

void unmask_lowercase() {
    for (int i = 16; i < 32; ++i)
        mask_table[i] = mask_table[i - 16];
}

void reverse_complement_in_place(uint8_t* letters, int64_t n) {
    for (int64_t a = 0, b = n - 1; a <= b; ++a, --b) {
        const uint8_t x = complement[letters[a] & 31];
        letters[a] = complement[letters[b] & 31];
        letters[b] = x;
    }
}

common::huge_vector<uint8_t> create_data_reverse_complement(const common::huge_vector<uint8_t>& data,
                                                            int64_t size, int64_t nbchunks,
                                                            const std::vector<int64_t>& chunksize,
                                                            const std::vector<int64_t>& chunkstart) {
    common::huge_vector<uint8_t> rev;
    try {
        rev.assign(static_cast<size_t>(size > 0 ? size : 0), 0);
    } catch (const std::bad_alloc&) {
        common::allocation_failed("data_rev", "CreateDataReverseComplement");
    }
    const int64_t avail = std::min<int64_t>(size, static_cast<int64_t>(data.size()));
    for (int64_t c = 0; c < nbchunks; ++c) {
        const int64_t s = chunkstart[c], n = chunksize[c];
        if (n <= 0)
            continue;
        if (s < 0 || s + n > avail) {
            common::warning("chunk outside the sequence skipped by the reverse complement");
            continue;
        }
        const uint8_t* in = data.data() + s;
        uint8_t* out = rev.data() + s + n - 1;
        for (int64_t k = 0; k < n; ++k)
            *(out - k) = complement[in[k] & 31];
    }
    return rev;
}

std::vector<int64_t> compute_dots_table(int64_t nbchunks, const std::vector<int64_t>& chunksize,
                                        int64_t gp_reverse) {
    std::vector<int64_t> dots;
    try {
        dots.assign(static_cast<size_t>(nbchunks > 0 ? nbchunks : 0), 0);
    } catch (const std::bad_alloc&) {
        common::allocation_failed("dots", "ComputeDotsTable");
    }
    const int64_t d = gp_reverse == 2 ? 40 : 80;
    int64_t total = 0;
    for (int64_t i = 0; i < nbchunks; ++i)
        total += chunksize[i];
    // After chunk i, g is the smallest count with total * g >= d * c: exactly d dots over the whole file.
    int64_t c = 0, g = 0;
    for (int64_t i = 0; i < nbchunks; ++i) {
        c += chunksize[i];
        while (total * g < d * c) {
            ++g;
            ++dots[i];
        }
    }
    return dots;
}

} // namespace tarvik::input
