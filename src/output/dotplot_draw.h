// The dot plot's shared pieces for the SVG picture and the page (files of src/output/ and their tests
// only): colours and weights of the marks, label measures, where an alignment lies on the axes, ticks.
#pragma once

#include "input/input.h"
#include "output/output.h"

#include <cstdint>
#include <iterator>
#include <map>
#include <string>
#include <vector>

namespace tarvik::output::dotplot_detail {

inline constexpr const char* forward_colour = "#0072B2";  // blue and vermillion of the Okabe-Ito set:
inline constexpr const char* reverse_colour = "#D55E00";  // readers with any common colour-vision
                                                          // deficiency tell them apart
inline constexpr const char* diagonal_colour = "#888888"; // the main diagonal of a one-file run

// Weights of the marks by bit score: solid from strong_bits, half from medium_bits, faint below; a mirrored
// copy of a one-file run is lighter still.
inline constexpr double strong_bits = 200;
inline constexpr double medium_bits = 100;
inline constexpr const char* weight_opacity[3] = {"1", "0.55", "0.25"};
inline constexpr const char* mirror_opacity[3] = {"0.45", "0.25", "0.12"};
int weight_class(double bits); // 0 strong, 1 medium, 2 weak

// Width in px of `s` at font size `px` in the sans-serif face the labels are drawn with.
double text_width(const std::string& s, double px);
// `s` with bytes outside printable ASCII shown as '?', cut to `limit` characters ending in "...".
std::string cut_text(const std::string& s, size_t limit);
std::string xml_escape(const std::string& s); // markup characters as entities
std::string base_name(const std::string& path);
std::string evalue_text(double e);           // "%g"
void put_tenths(std::string& out, double v); // v rounded to a tenth, without a trailing ".0"
void put_int(std::string& out, long long v);

// An alignment's segment in the files laid end to end (letters): (x0, y0) is where it starts on the second
// file, (x1, y1) where it ends; x1 < x0 on the reverse strand.
struct segment {
    int64_t x0, y0, x1, y1;
};
segment placed(const plot_alignment& a, const input::file_pair& files);

// Ticks along one axis: every `step` letters from the start of each record, labelled with the position in
// the record; marks closer than min_tick_gap px to the previous one are left out.
inline constexpr double tick_spacing = 90; // px: wanted distance between two ticks
inline constexpr double min_tick_gap = 3;  // px
struct tick {
    double at; // px from the axis' origin
    std::string label;
    bool record_start; // the 0 of a record
};
int64_t tick_step(double scale); // 1, 2 or 5 times a power of ten letters, about tick_spacing px
// "0", "500 bp", "2.5 kb", "1.2 Mb": the unit follows the longest record of the axis.
std::string tick_label(int64_t v, int64_t longest);
std::vector<tick> record_ticks(const input::dnafile& f, double scale);
// Which tick labels are drawn: a label of half-size half(k) around ticks[k].at is kept when it lies at least
// `gap` px from every label kept; the starts of records are placed first, so that the 0 of a record wins
// over the last label of the record before it.
template <class Half>
std::vector<bool> kept_tick_labels(const std::vector<tick>& ticks, Half half, double gap);

template <class Half>
std::vector<bool> kept_tick_labels(const std::vector<tick>& ticks, Half half, double gap) {
    std::vector<bool> kept(ticks.size(), false);
    std::map<double, double> placed; // centre -> half-size of the labels kept
    auto fits = [&](size_t k) {
        const double c = ticks[k].at, h = half(k);
        const auto next = placed.lower_bound(c);
        if (next != placed.end() && next->first - next->second - gap < c + h)
            return false;
        return next == placed.begin() || std::prev(next)->first + std::prev(next)->second + gap <= c - h;
    };
    for (const bool starts : {true, false})
        for (size_t k = 0; k < ticks.size(); ++k)
            if (ticks[k].record_start == starts && fits(k)) {
                kept[k] = true;
                placed[ticks[k].at] = half(k);
            }
    return kept;
}

} // namespace tarvik::output::dotplot_detail
