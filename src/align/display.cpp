// The aligned text of layout 1: the gapped path of an MA turned into columns of five rows (left ruler,
// left letters, match symbols, right letters, right ruler), printed in blocks of 80 columns.
#include "align/align.h"
#include "align/engine.h"

#include <cinttypes>
#include <cstring>

namespace tarvik::align {

namespace {

constexpr int64_t block_width = 80;

// The display rows persist from one column to the next until a flush, on the thread that prints the
// alignment (the listing prints alignments on several threads). A zero byte is an empty cell.
struct display_rows {
    char row[5][block_width + 1] = {};
    int64_t filled = 0; // columns filled, 0..79
};
thread_local display_rows rows;

enum { left_ruler = 0, left_letters = 1, symbols = 2, right_letters = 3, right_ruler = 4 };

// A bar and the number to its right above (or below) a letter whose number ends in 0, when the whole mark
// fits in the block; otherwise a blank, unless the cell already holds a digit of an earlier mark.
void ruler_cell(char* row, int64_t c, char printed, int64_t number) {
    if (printed != '-' && number % 10 == 0 && nb_digits(number) + c <= block_width - 1) {
        char mark[32];
        const int len = std::snprintf(mark, sizeof mark, "|%" PRId64, number);
        std::memcpy(row + c, mark, static_cast<size_t>(len));
    } else if (row[c] == 0) {
        row[c] = ' ';
    }
}

// Cuts a ruler row whose mark runs past the filled width: at the first cell past it when that is a blank,
// else at the last blank of columns 1..filled-1 (the blank included), else at column 0.
void cut_overrun(char* row, int64_t filled) {
    if (row[filled] == 0)
        return;
    int64_t cut = 0;
    if (row[filled] == ' ') {
        cut = filled;
    } else {
        for (int64_t k = filled - 1; k >= 1; --k) {
            if (row[k] == ' ') {
                cut = k;
                break;
            }
        }
    }
    row[cut] = 0;
}

char symbol_of(uint8_t x, uint8_t y) {
    if (letters_match(x, y))
        return '|';
    return is_transition(x, y) ? ':' : '.';
}

char letter_char(uint8_t x) {
    return input::alphabet[x & 31];
}

// Prints the filled part of the five rows and an empty line, then clears them; nothing when empty.
void display_flush(FILE* out) {
    const int64_t filled = rows.filled;
    if (filled == 0)
        return;
    if (filled < block_width) {
        cut_overrun(rows.row[left_ruler], filled);
        cut_overrun(rows.row[right_ruler], filled);
    }
    for (auto& r : rows.row) {
        r[filled] = 0;
        std::fputs(r, out);
        std::fputc('\n', out);
    }
    std::fputc('\n', out);
    rows = display_rows{};
}

// Appends one column to the five display rows, printing the block on `out` after the 80th column.
void display_column(FILE* out, char left_char, int64_t left_number, char symbol, char right_char,
                    int64_t right_number) {
    const int64_t c = rows.filled;
    ruler_cell(rows.row[left_ruler], c, left_char, left_number);
    ruler_cell(rows.row[right_ruler], c, right_char, right_number);
    rows.row[left_letters][c] = left_char;
    rows.row[symbols][c] = symbol;
    rows.row[right_letters][c] = right_char;
    rows.filled = c + 1;
    if (rows.filled == block_width)
        display_flush(out);
}

// One column per step. Left numbers are 1-based: P + 1 forward, the chunk's size - P on the reverse strand,
// where P counts in the reverse complement, so the left ruler shows forward-strand positions.
struct display_recorder {
    static constexpr family_names names = {
        "display_left_alignment_SG_Border_noflush", "display_alignment_SG_Border_noflush",
        "display_right_alignment_SG_Border_noflush", "display_alignment_SG_Border_noflush",
        "display_right_alignment_SG_Border_noflush"};
    FILE* out;
    int reverse;
    int64_t chunk_size;

    int64_t left_number(int64_t P) const { return reverse ? chunk_size - P : P + 1; }
    void pair(uint8_t x, int64_t P, uint8_t y, int64_t Q) {
        display_column(out, letter_char(x), left_number(P), symbol_of(x, y), letter_char(y), Q + 1);
    }
    void gap_left(uint8_t x, int64_t P, bool) {
        display_column(out, letter_char(x), left_number(P), ' ', '-', 0);
    }
    void gap_right(uint8_t y, int64_t Q, bool) { display_column(out, '-', 0, ' ', letter_char(y), Q + 1); }
};

// The chunk's size matters only on the reverse strand, where the numbers count down from it.
display_recorder make_recorder(FILE* out, int64_t left_chunk_size, int reverse) {
    return display_recorder{out, reverse, reverse ? left_chunk_size : 0};
}

} // namespace

int64_t nb_digits(int64_t v) {
    if (v == 0)
        return 1;
    int64_t n = v < 0 ? 1 : 0;
    // Count on the negative side, where every 64-bit value has a counterpart.
    for (int64_t x = v > 0 ? -v : v; x != 0; x /= 10)
        ++n;
    return n;
}

void display_alignment_sg_ma(FILE* out, const uint8_t* left, const uint8_t* right,
                             const search::ma_record& ma, int64_t left_chunk_size, const stats::scoring& sc) {
    display_recorder rec = make_recorder(out, left_chunk_size, ma.reverse ? 1 : 0);
    walk_ma(sc, left, right, ma, rec);
    display_flush(out);
}

} // namespace tarvik::align
