// Sequence input: the dnafile record, the 32-letter alphabet and its tables, the reverse complement,
// progress dots.
#pragma once

#include "common/huge_pages.h"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace tarvik::input {

// Letter index i (0..31) is the position of the letter in this alphabet; lowercase = uppercase + 16.
inline constexpr char alphabet[] = "ACGTRYNUKWSMVHDBacgtrynukwsmvhdb";

// One input file. Positions are 0-based offsets into `data`; chunks lie back to back in file order.
struct dnafile {
    std::string filename;               // path as given on the command line
    common::huge_vector<uint8_t> data;  // letter indexes 0..31 of every kept letter
    int64_t size = 0;                   // letters in data
    int64_t nbchunks = 0;               // at least 1 once read
    std::vector<std::string> chunkname; // header text of each chunk (blanks and tabs as '_')
    std::vector<std::string> chunkword; // first word of each header (the whole name when it has no word; the
                                        // path for a file without a header)
    std::vector<int64_t> chunkstart;    // offset of each chunk's first letter in data
    std::vector<int64_t> chunksize;     // letters of each chunk
    std::array<int64_t, 4> nucleotide_count = {};     // A, C, G, T folded over both strands
    std::array<int64_t, 64> trinucleotide_count = {}; // 16*x1 + 4*x2 + x3, folded over both strands
    common::huge_vector<uint8_t> data_rev; // first file only: each chunk reverse-complemented in place
    std::vector<int64_t> dots;             // first file only: progress dots per chunk
};

// The two files of a run as the subsystems read them: the indexed and the scanned file. The driver owns the
// records; in a one-file run both name the same one.
struct file_pair {
    const dnafile* first = nullptr;
    const dnafile* second = nullptr;
    bool one_file() const { return first == second; }
};

// Letter tables, indexed by letter index.
extern const int64_t nucleotide_code[32]; // A 0, C 1, G 2, T/U 3, others 0
extern const uint8_t complement[32];      // letter index of the complement, same case
const int64_t* letter_mask();             // 1 = unusable for seeds
void mask_lowercase();                    // -l: every lowercase letter becomes masked (before workers)
void unmask_lowercase();                  // back to the start-up mask (for repeated runs in one process)
extern const int8_t letter_of_byte[256];  // byte -> letter index, -1 when the byte is no letter

// Reads one FASTA or multi-FASTA file into `f`, or ends the program (status 1) with the reader's messages.
void create_data(const std::string& path, dnafile& f);
// The same reading without ending the program: returns the complete error text (line end included), or ""
// when `f` holds the file. Warnings go to `warnings` when given, otherwise to standard error as they come.
std::string read_dnafile(const std::string& path, dnafile& f, std::string* warnings = nullptr);

// The reverse complement of every chunk, each in its own place.
common::huge_vector<uint8_t> create_data_reverse_complement(const common::huge_vector<uint8_t>& data,
                                                            int64_t size, int64_t nbchunks,
                                                            const std::vector<int64_t>& chunksize,
                                                            const std::vector<int64_t>& chunkstart);

// Reverse-complements letters[0, n) where they are: twice gives the letters back.
void reverse_complement_in_place(uint8_t* letters, int64_t n);

// Progress dots per chunk: 40 in all with both strands (gp_reverse 2), 80 otherwise.
std::vector<int64_t> compute_dots_table(int64_t nbchunks, const std::vector<int64_t>& chunksize,
                                        int64_t gp_reverse);

} // namespace tarvik::input
