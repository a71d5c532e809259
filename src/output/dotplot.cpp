// The dot plot: the alignments of the final list as the plot takes them, its SVG picture (the first file
// along the horizontal axis and the second along the vertical one, records end to end in file order) and
// the kind of file a name asks for.
#include "input/input.h"
#include "output/dotplot_draw.h"
#include "output/output.h"
#include "search/search.h"
#include "stats/stats.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

namespace tarvik::output {

using search::ma_record;

namespace dotplot_detail {

namespace {

// Advance widths of the printable ASCII characters (space to '~') in DejaVu Sans, in 1/2048 em: the
// sans-serif face of Debian's fontconfig, which rsvg-convert and Chromium draw the labels with.
constexpr uint16_t advance[95] = {
    651,  821,  942,  1716, 1303, 1946, 1597, 563,  799,  799,  1024, 1716, 651,  739,  651,  690,
    1303, 1303, 1303, 1303, 1303, 1303, 1303, 1303, 1303, 1303, 690,  690,  1716, 1716, 1716, 1087,
    2048, 1401, 1405, 1430, 1577, 1294, 1178, 1587, 1540, 604,  604,  1343, 1141, 1767, 1532, 1612,
    1235, 1612, 1423, 1300, 1251, 1499, 1401, 2025, 1403, 1251, 1403, 799,  690,  799,  1716, 1024,
    1024, 1255, 1300, 1126, 1300, 1260, 721,  1300, 1298, 569,  569,  1186, 569,  1995, 1298, 1253,
    1300, 1300, 842,  1067, 803,  1298, 1212, 1675, 1212, 1212, 1075, 1303, 690,  1303, 1716};

} // namespace

double text_width(const std::string& s, double px) {
    double units = 0;
    for (const char ch : s) {
        const unsigned char c = static_cast<unsigned char>(ch);
        // A letter of the legend beyond ASCII (UTF-8: a lead byte, then continuation bytes) counts a whole
        // em.
        units += c >= 0x20 && c <= 0x7e ? advance[c - 0x20] : c >= 0x80 && c < 0xc0 ? 0 : 2048;
    }
    return units / 2048.0 * px;
}

std::string cut_text(const std::string& s, size_t limit) {
    std::string out;
    const bool cut = s.size() > limit;
    const size_t keep = cut ? limit - 3 : s.size();
    for (size_t i = 0; i < keep; ++i) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        out += c < 0x20 || c > 0x7e ? '?' : static_cast<char>(c);
    }
    if (cut)
        out += "...";
    return out;
}

std::string xml_escape(const std::string& s) {
    std::string out;
    out.reserve(s.size() + 8);
    for (const char c : s) {
        if (c == '&')
            out += "&amp;";
        else if (c == '<')
            out += "&lt;";
        else if (c == '>')
            out += "&gt;";
        else if (c == '"')
            out += "&quot;";
        else
            out += c;
    }
    return out;
}

std::string base_name(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos || slash + 1 == path.size() ? path : path.substr(slash + 1);
}

void put_int(std::string& out, long long v) {
    char buf[24];
    const auto r = std::to_chars(buf, buf + sizeof buf, v);
    out.append(buf, r.ptr);
}

} // namespace dotplot_detail

using namespace dotplot_detail;

namespace {

// Appends v rounded to a tenth, without a trailing ".0".
void put_tenths(std::string& out, double v) {
    long long t = std::llround(v * 10.0);
    if (t < 0) {
        out += '-';
        t = -t;
    }
    char buf[24];
    const auto r = std::to_chars(buf, buf + sizeof buf, t / 10);
    out.append(buf, r.ptr);
    if (t % 10 != 0) {
        out += '.';
        out += static_cast<char>('0' + t % 10);
    }
}

// Weight class of a mark: 0 strong, 1 medium, 2 weak.
int weight_class(double bits) {
    return bits >= strong_bits ? 0 : bits >= medium_bits ? 1 : 2;
}

std::string evalue_text(double e) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%g", e);
    return buf;
}

// An alignment's segment in the files laid end to end (letters): (x0, y0) is where it starts on the second
// file, (x1, y1) where it ends; x1 < x0 on the reverse strand.
struct segment {
    int64_t x0, y0, x1, y1;
};

segment placed(const plot_alignment& a, const input::file_pair& files) {
    const int64_t s1 = files.first->chunkstart[static_cast<size_t>(a.first_record)];
    const int64_t s2 = files.second->chunkstart[static_cast<size_t>(a.second_record)];
    return {s1 + (a.reverse ? a.first_end : a.first_begin), s2 + a.second_begin,
            s1 + (a.reverse ? a.first_begin : a.first_end), s2 + a.second_end};
}

// Ticks along one axis: every `step` letters from the start of each record, labelled with the position in
// the record; marks closer than min_tick_gap px to the previous one are left out.
constexpr double tick_spacing = 90; // px: wanted distance between two ticks
constexpr double min_tick_gap = 3;  // px
struct tick {
    double at; // px from the axis' origin
    std::string label;
    bool record_start; // the 0 of a record
};

// 1, 2 or 5 times a power of ten letters, about tick_spacing px.
int64_t tick_step(double scale) {
    const double target = tick_spacing / scale;
    const double p = std::pow(10.0, std::floor(std::log10(std::max(target, 1.0))));
    for (double m : {1.0, 2.0, 5.0, 10.0})
        if (m * p >= target)
            return std::max<int64_t>(1, std::llround(m * p));
    return std::max<int64_t>(1, std::llround(10 * p));
}

// "0", "500 bp", "2.5 kb", "1.2 Mb": the unit follows the longest record of the axis.
std::string tick_label(int64_t v, int64_t longest) {
    if (v == 0)
        return "0";
    const double div = longest >= 1000000 ? 1e6 : longest >= 1000 ? 1e3 : 1.0;
    const char* unit = longest >= 1000000 ? " Mb" : longest >= 1000 ? " kb" : " bp";
    char buf[40];
    std::snprintf(buf, sizeof buf, "%.6g%s", static_cast<double>(v) / div, unit);
    return buf;
}

std::vector<tick> record_ticks(const input::dnafile& f, double scale) {
    const int64_t step = tick_step(scale);
    int64_t longest = 1;
    for (int64_t i = 0; i < f.nbchunks; ++i)
        longest = std::max(longest, f.chunksize[static_cast<size_t>(i)]);
    std::vector<tick> ticks;
    double last = -1e9;
    for (int64_t i = 0; i < f.nbchunks; ++i) {
        const size_t k = static_cast<size_t>(i);
        for (int64_t v = 0; v < std::max<int64_t>(1, f.chunksize[k]); v += step) {
            const double at = static_cast<double>(f.chunkstart[k] + v) * scale;
            if (at - last < min_tick_gap)
                continue;
            last = at;
            ticks.push_back({at, tick_label(v, longest), v == 0});
        }
    }
    return ticks;
}

// Which tick labels are drawn: a label of half-size half(k) around ticks[k].at is kept when it lies at least
// `gap` px from every label kept; the starts of records are placed first, so that the 0 of a record wins
// over the last label of the record before it.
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

} // namespace

std::vector<plot_alignment> plot_alignments(const ma_record* first, const input::file_pair& files,
                                            int64_t max_alignments) {
    std::vector<plot_alignment> out;
    for (const ma_record* a = first; a && static_cast<int64_t>(out.size()) < max_alignments; a = a->next) {
        const int64_t N = files.first->chunksize[static_cast<size_t>(a->left_chunk)];
        plot_alignment p;
        p.first_record = a->left_chunk;
        p.reverse = a->reverse != 0;
        // On the reverse strand the left positions count on the chunk's reverse complement.
        p.first_begin = p.reverse ? N - a->left_end : a->left_begin;
        p.first_end = p.reverse ? N - a->left_begin : a->left_end;
        p.second_record = a->right_chunk;
        p.second_begin = a->right_begin;
        p.second_end = a->right_end;
        p.score = a->score;
        p.evalue = stats::alignment_evalue(gp(), files, a->left_chunk, a->score);
        p.bits = stats::compute_bit_score(a->score, gp().gp_k, gp().gp_lambda);
        // The identity of the twelve-field table.
        const int64_t columns2 = (a->left_end - a->left_begin) + (a->right_end - a->right_begin) + a->gaps;
        p.identity = columns2 > 0 ? 100.0 - 100.0 * 2.0 * static_cast<double>(a->ts + a->tv + a->gaps) /
                                                static_cast<double>(columns2)
                                  : 0.0;
        out.push_back(p);
    }
    return out;
}

namespace {

constexpr int plot_side = 800;     // px: the longer side of the plot area
constexpr int plot_min_side = 200; // px: the shorter side never gets smaller than this
constexpr size_t label_chars = 24; // longer labels are cut and end in "..."
constexpr size_t title_chars = 60; // the same for file names
constexpr double font_px = 11;     // labels and legend
constexpr double title_px = 13;
constexpr double label_pitch = 13;                   // px: room a label needs across its reading direction
constexpr double row_1 = 16, row_2 = 33, row_3 = 50; // baselines of the title and the two legend rows
constexpr int top_band = 58;                         // px above the record labels

// One axis: its file, laid end to end, and its scale.
struct axis {
    const input::dnafile& file;
    int64_t length; // letters, at least 1
    int px;         // extent of the plot along this axis
    double scale;   // px per letter
};

// The records whose labels are drawn along an axis: the largest first, each kept when its centre lies at
// least label_pitch px from every label kept so far. Returned in file order.
std::vector<int64_t> thin_labels(const axis& a, const std::vector<double>& centre) {
    const int64_t n = a.file.nbchunks;
    std::vector<int64_t> order(static_cast<size_t>(n));
    for (int64_t i = 0; i < n; ++i)
        order[static_cast<size_t>(i)] = i;
    std::stable_sort(order.begin(), order.end(), [&a](int64_t x, int64_t y) {
        return a.file.chunksize[static_cast<size_t>(x)] > a.file.chunksize[static_cast<size_t>(y)];
    });
    std::set<double> taken;
    std::vector<int64_t> kept;
    for (int64_t i : order) {
        const double c = centre[static_cast<size_t>(i)];
        const auto near = taken.lower_bound(c - label_pitch);
        if (near != taken.end() && *near < c + label_pitch)
            continue;
        taken.insert(c);
        kept.push_back(i);
    }
    std::sort(kept.begin(), kept.end());
    return kept;
}

// Plot extents: the longer file gets plot_side px, the other its share, at least plot_min_side px.
int extent(int64_t length, int64_t other) {
    if (length >= other)
        return plot_side;
    const double share =
        static_cast<double>(plot_side) * static_cast<double>(length) / static_cast<double>(other);
    return std::max(plot_min_side, static_cast<int>(std::lround(share)));
}

// The stroke attributes of a path: colour and width, then the opacity (unless "1"), the dash pattern and the
// line cap when given.
void put_stroke(std::string& svg, const char* colour, const char* width, const char* opacity,
                const char* dash, const char* cap) {
    svg += " stroke=\"";
    svg += colour;
    svg += "\" stroke-width=\"";
    svg += width;
    svg += "\"";
    const std::pair<const char*, const char*> optional[] = {
        {" stroke-opacity=\"", std::strcmp(opacity, "1") != 0 ? opacity : nullptr},
        {" stroke-dasharray=\"", dash},
        {" stroke-linecap=\"", cap}};
    for (const auto& [name, value] : optional) {
        if (!value)
            continue;
        svg += name;
        svg += value;
        svg += "\"";
    }
}

void open_path(std::string& svg, const char* colour, const char* width, const char* opacity,
               const char* cap) {
    svg += "<path fill=\"none\"";
    put_stroke(svg, colour, width, opacity, nullptr, cap);
    svg += " d=\"";
}

/* The marks by layer: layer = (mirrored * 3 + weight class) * 2 + strand, strand 0 forward and 1 reverse,
   mirrored 1 for the copy across the main diagonal of a one-file run. Layers are drawn from the last to the
   first, so that mirrored copies lie under the marks found and strong marks over weak ones. */
constexpr int layers = 12;
int layer_of(int strand, int weight, bool mirrored) {
    return ((mirrored ? 3 : 0) + weight) * 2 + strand;
}

// The marks in plot coordinates (origin at the top left of the plot, y downward, the second file's position
// 0 at the bottom). A segment shorter than one pixel becomes its pixel, drawn once per layer; longer
// segments are drawn once per layer and pair of rounded end points.
struct marks {
    std::string lines[layers];  // path data per layer
    std::string points[layers]; // path data of pixel-sized marks per layer
    int64_t drawn = 0;          // alignments at or below the e-value cut
};

marks alignment_marks(const std::vector<plot_alignment>& list, const input::file_pair& files, const axis& ax,
                      const axis& ay, double max_evalue) {
    marks m;
    const int w = ax.px, h = ay.px;
    // The pixel-sized marks, row by row: bit `layer` set when the layer marks the pixel.
    std::vector<uint16_t> pixel(static_cast<size_t>(w) * static_cast<size_t>(h), 0);
    std::unordered_set<uint64_t> seen;
    auto clamp_px = [](double v, int limit) { return std::clamp(v, 0.0, static_cast<double>(limit)); };
    auto add = [&](int64_t xb, int64_t yb, int64_t xe, int64_t ye, int layer) {
        const double x0 = clamp_px(static_cast<double>(xb) * ax.scale, w);
        const double x1 = clamp_px(static_cast<double>(xe) * ax.scale, w);
        const double y0 = clamp_px(h - static_cast<double>(yb) * ay.scale, h);
        const double y1 = clamp_px(h - static_cast<double>(ye) * ay.scale, h);
        if (std::max(std::fabs(x1 - x0), std::fabs(y1 - y0)) < 1.0) {
            const int ix = std::min(w - 1, static_cast<int>((x0 + x1) / 2));
            const int iy = std::min(h - 1, static_cast<int>((y0 + y1) / 2));
            pixel[static_cast<size_t>(iy) * static_cast<size_t>(w) + static_cast<size_t>(ix)] |=
                static_cast<uint16_t>(1 << layer);
            return;
        }
        /* key: y1 << 40 | x1 << 28 | y0 << 16 | x0 << 4 | layer, each coordinate rounded to a pixel
           (12 bits; the plot is at most plot_side px) */
        const uint64_t key = static_cast<uint64_t>(std::lround(y1)) << 40 |
                             static_cast<uint64_t>(std::lround(x1)) << 28 |
                             static_cast<uint64_t>(std::lround(y0)) << 16 |
                             static_cast<uint64_t>(std::lround(x0)) << 4 | static_cast<uint64_t>(layer);
        if (!seen.insert(key).second)
            return;
        std::string& d = m.lines[layer];
        d += 'M';
        put_tenths(d, x0);
        d += ' ';
        put_tenths(d, y0);
        d += 'L';
        put_tenths(d, x1);
        d += ' ';
        put_tenths(d, y1);
    };
    const bool one_file = files.one_file();
    for (const plot_alignment& a : list) {
        if (!(a.evalue <= max_evalue))
            continue;
        ++m.drawn;
        const segment s = placed(a, files);
        const int strand = a.reverse ? 1 : 0, weight = weight_class(a.bits);
        add(s.x0, s.y0, s.x1, s.y1, layer_of(strand, weight, false));
        // A one-file run finds each pair of places once; the plot shows it on both sides of the diagonal.
        if (one_file && !(s.x0 == s.y0 && s.x1 == s.y1))
            add(s.y0, s.x0, s.y1, s.x1, layer_of(strand, weight, true));
    }
    // Pixel marks: horizontal strokes of width 1 through the middle of their row of pixels, one per run of
    // neighbouring marked pixels, each placed relative to the end of the previous one.
    for (int layer = 0; layer < layers; ++layer) {
        std::string& d = m.points[layer];
        int run_x = 0, run_y = 0, run_length = 0; // the run being gathered
        int pen_x = 0, pen_y = 0;                 // where the previous run ended
        auto flush = [&] {
            if (run_length == 0)
                return;
            if (d.empty()) {
                d += 'M';
                put_int(d, run_x);
                d += ' ';
                put_int(d, run_y);
                d += ".5";
            } else {
                d += 'm';
                put_int(d, run_x - pen_x);
                d += ' ';
                put_int(d, run_y - pen_y);
            }
            d += 'h';
            put_int(d, run_length);
            pen_x = run_x + run_length;
            pen_y = run_y;
        };
        for (int iy = 0; iy < h; ++iy)
            for (int ix = 0; ix < w; ++ix) {
                if (!(pixel[static_cast<size_t>(iy) * static_cast<size_t>(w) + static_cast<size_t>(ix)] &
                      (1 << layer)))
                    continue;
                if (run_length > 0 && iy == run_y && ix == run_x + run_length) {
                    ++run_length;
                    continue;
                }
                flush();
                run_x = ix;
                run_y = iy;
                run_length = 1;
            }
        flush();
    }
    return m;
}

// Text at (x, y); a turned text reads upward, a quarter turn counter-clockwise about that point. `text` is
// escaped here.
void text_at(std::string& svg, double x, double y, const char* anchor, const std::string& text,
             bool turned = false, const char* size = nullptr) {
    if (turned) {
        svg += "<text transform=\"translate(";
        put_tenths(svg, x);
        svg += ' ';
        put_tenths(svg, y);
        svg += ") rotate(-90)\"";
    } else {
        svg += "<text x=\"";
        put_tenths(svg, x);
        svg += "\" y=\"";
        put_tenths(svg, y);
        svg += "\"";
    }
    if (anchor) {
        svg += " text-anchor=\"";
        svg += anchor;
        svg += "\"";
    }
    if (size) {
        svg += " font-size=\"";
        svg += size;
        svg += "\"";
    }
    svg += ">";
    svg += xml_escape(text);
    svg += "</text>\n";
}

// Thin lines across the plot at the starts of records 2 and up, at most one per pixel.
std::string separators(const axis& ax, const axis& ay) {
    std::string d;
    long last = -1;
    for (int64_t i = 1; i < ax.file.nbchunks; ++i) {
        const double x = static_cast<double>(ax.file.chunkstart[static_cast<size_t>(i)]) * ax.scale;
        if (std::lround(x) == last)
            continue;
        last = std::lround(x);
        d += 'M';
        put_tenths(d, x);
        d += " 0V";
        put_int(d, ay.px);
    }
    last = -1;
    for (int64_t i = 1; i < ay.file.nbchunks; ++i) {
        const double y = ay.px - static_cast<double>(ay.file.chunkstart[static_cast<size_t>(i)]) * ay.scale;
        if (std::lround(y) == last)
            continue;
        last = std::lround(y);
        d += "M0 ";
        put_tenths(d, y);
        d += 'H';
        put_int(d, ax.px);
    }
    return d;
}

// The main diagonal of every record of a one-file run, where each record meets itself.
std::string main_diagonals(const axis& ax, const axis& ay) {
    std::string d;
    for (int64_t i = 0; i < ax.file.nbchunks; ++i) {
        const size_t k = static_cast<size_t>(i);
        const double b = static_cast<double>(ax.file.chunkstart[k]);
        const double e = b + static_cast<double>(ax.file.chunksize[k]);
        d += 'M';
        put_tenths(d, b * ax.scale);
        d += ' ';
        put_tenths(d, ay.px - b * ay.scale);
        d += 'L';
        put_tenths(d, e * ax.scale);
        d += ' ';
        put_tenths(d, ay.px - e * ay.scale);
    }
    return d;
}

// A short stroke of the legend at (x, baseline y) and its text; returns the x after it.
double legend_item(std::string& svg, double x, double y, const char* colour, const char* width,
                   const char* opacity, const char* dash, const std::string& text) {
    svg += "<path";
    put_stroke(svg, colour, width, opacity, dash, nullptr);
    svg += " d=\"M";
    put_tenths(svg, x);
    svg += ' ';
    put_tenths(svg, y - 4);
    svg += "h18\"/>\n";
    text_at(svg, x + 22, y, nullptr, text);
    return x + 22 + text_width(text, font_px) + 16;
}

} // namespace

std::string dotplot_svg(const std::vector<plot_alignment>& list, const input::file_pair& files,
                        double max_evalue) {
    const input::dnafile& first = *files.first;
    const input::dnafile& second = *files.second;
    const int64_t len1 = std::max<int64_t>(1, first.size), len2 = std::max<int64_t>(1, second.size);
    const int w = extent(len1, len2), h = extent(len2, len1);
    const axis ax{first, len1, w, static_cast<double>(w) / static_cast<double>(len1)};
    const axis ay{second, len2, h, static_cast<double>(h) / static_cast<double>(len2)};

    // Labels of the first file's records above the plot: level when each fits its record, else turned
    // upright and thinned. Labels of the second file's records right of the plot, thinned.
    std::vector<double> cx(static_cast<size_t>(first.nbchunks)), cy(static_cast<size_t>(second.nbchunks));
    bool level = true;
    for (int64_t i = 0; i < first.nbchunks; ++i) {
        const size_t k = static_cast<size_t>(i);
        cx[k] = (static_cast<double>(first.chunkstart[k]) + static_cast<double>(first.chunksize[k]) / 2) *
                ax.scale;
        const double room = static_cast<double>(first.chunksize[k]) * ax.scale;
        if (text_width(cut_text(record_word(first, i), label_chars), font_px) + 4 > room)
            level = false;
    }
    for (int64_t i = 0; i < second.nbchunks; ++i) {
        const size_t k = static_cast<size_t>(i);
        cy[k] =
            h - (static_cast<double>(second.chunkstart[k]) + static_cast<double>(second.chunksize[k]) / 2) *
                    ay.scale;
    }
    std::vector<int64_t> top_labels;
    if (level) {
        for (int64_t i = 0; i < first.nbchunks; ++i)
            top_labels.push_back(i);
    } else {
        top_labels = thin_labels(ax, cx);
    }
    const std::vector<int64_t> right_labels = thin_labels(ay, cy);

    double widest_top = 0, widest_right = 0;
    for (int64_t i : top_labels)
        widest_top = std::max(widest_top, text_width(cut_text(record_word(first, i), label_chars), font_px));
    for (int64_t i : right_labels)
        widest_right =
            std::max(widest_right, text_width(cut_text(record_word(second, i), label_chars), font_px));

    const std::vector<tick> ticks_x = record_ticks(first, ax.scale), ticks_y = record_ticks(second, ay.scale);
    double widest_tick = 0;
    for (const tick& t : ticks_y)
        widest_tick = std::max(widest_tick, text_width(t.label, font_px));

    const double label_band = level ? 18.0 : widest_top + 10.0;
    const double x_off = std::ceil(24.0 + widest_tick + 10.0);
    const double y_off = std::ceil(top_band + label_band);
    const double right_band = std::ceil(widest_right + 14.0);
    const std::string name1 = cut_text(base_name(first.filename), title_chars);
    const std::string name2 = cut_text(base_name(second.filename), title_chars);
    const bool one_file = files.one_file();
    const std::string title = one_file ? name1 + " against itself" : name1 + " against " + name2;
    const double last_tick_half = ticks_x.empty() ? 0 : text_width(ticks_x.back().label, font_px) / 2;

    const marks m = alignment_marks(list, files, ax, ay, max_evalue);

    // The legend: the strands and the e-value cut on the first row, the weights (and for a one-file run the
    // mirrored half and the main diagonal) on the second. Its width joins the picture's.
    std::string legend;
    double row_end[2];
    {
        double x = legend_item(legend, 8, row_2, forward_colour, "2", "1", nullptr, "forward");
        x = legend_item(legend, x, row_2, reverse_colour, "2", "1", nullptr, "reverse");
        std::string count;
        put_int(count, m.drawn);
        count += " of ";
        put_int(count, static_cast<long long>(list.size()));
        count += list.size() == 1 ? " alignment" : " alignments";
        count += " with E \xe2\x89\xa4 " + evalue_text(max_evalue) + " (--dotplot-evalue)";
        text_at(legend, x, row_2, nullptr, count);
        row_end[0] = x + text_width(count, font_px);
        char strong[32], medium[32], weak[32];
        std::snprintf(strong, sizeof strong, "\xe2\x89\xa5 %g bits", strong_bits);
        std::snprintf(medium, sizeof medium, "%g-%g bits", medium_bits, strong_bits);
        std::snprintf(weak, sizeof weak, "< %g bits", medium_bits);
        x = legend_item(legend, 8, row_3, forward_colour, "2", weight_opacity[0], nullptr, strong);
        x = legend_item(legend, x, row_3, forward_colour, "2", weight_opacity[1], nullptr, medium);
        x = legend_item(legend, x, row_3, forward_colour, "2", weight_opacity[2], nullptr, weak);
        if (one_file) {
            x = legend_item(legend, x, row_3, forward_colour, "2", mirror_opacity[0], nullptr,
                            "mirrored copy");
            x = legend_item(legend, x, row_3, diagonal_colour, "1", "1", "4 3", "main diagonal");
        }
        row_end[1] = x - 16;
    }
    // The file names along the axes, centred on the plot unless that would put them past the picture's
    // left or top edge.
    const double name1_half = text_width(name1, font_px) / 2, name2_half = text_width(name2, font_px) / 2;
    const double name1_x = std::max(x_off + w / 2.0, name1_half + 8);
    const double name2_y = std::max(y_off + h / 2.0, name2_half + 8);
    const double width_needed =
        std::max({x_off + w + right_band, x_off + w + last_tick_half + 4, text_width(title, title_px) + 16,
                  row_end[0] + 8, row_end[1] + 8, name1_x + name1_half + 8});
    const int width = static_cast<int>(std::ceil(width_needed));
    const int height = static_cast<int>(std::ceil(std::max(y_off + h + 44.0, name2_y + name2_half + 8)));

    std::string svg;
    size_t room = 8192 + legend.size();
    for (int l = 0; l < layers; ++l)
        room += m.lines[l].size() + m.points[l].size();
    svg.reserve(room);
    svg += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    svg += "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"";
    put_int(svg, width);
    svg += "\" height=\"";
    put_int(svg, height);
    svg += "\" viewBox=\"0 0 ";
    put_int(svg, width);
    svg += ' ';
    put_int(svg, height);
    svg += "\" font-family=\"sans-serif\" font-size=\"11\">\n";
    svg += "<rect width=\"100%\" height=\"100%\" fill=\"#ffffff\"/>\n";
    text_at(svg, 8, row_1, nullptr, title, false, "13");
    svg += legend;

    // The plot: separators, the main diagonals, marks, then the frame on top. Plot coordinates inside the
    // group.
    svg += "<g transform=\"translate(";
    put_int(svg, static_cast<long long>(x_off));
    svg += ' ';
    put_int(svg, static_cast<long long>(y_off));
    svg += ")\">\n";
    const std::string sep = separators(ax, ay);
    if (!sep.empty())
        svg += "<path fill=\"none\" stroke=\"#b0b0b0\" stroke-width=\"0.5\" d=\"" + sep + "\"/>\n";
    if (one_file) {
        svg += "<path id=\"main-diagonal\" fill=\"none\"";
        put_stroke(svg, diagonal_colour, "1", "1", "4 3", nullptr);
        svg += " d=\"" + main_diagonals(ax, ay) + "\"/>\n";
    }
    const char* colour[2] = {forward_colour, reverse_colour};
    for (int layer = layers - 1; layer >= 0; --layer) {
        const int strand = layer % 2, weight = (layer / 2) % 3;
        const char* opacity = layer >= 6 ? mirror_opacity[weight] : weight_opacity[weight];
        if (!m.lines[layer].empty()) {
            open_path(svg, colour[strand], "1.5", opacity, "round");
            svg += m.lines[layer];
            svg += "\"/>\n";
        }
        if (!m.points[layer].empty()) {
            open_path(svg, colour[strand], "1", opacity, nullptr);
            svg += m.points[layer];
            svg += "\"/>\n";
        }
    }
    svg += "</g>\n";
    svg += "<rect id=\"frame\" x=\"";
    put_int(svg, static_cast<long long>(x_off));
    svg += "\" y=\"";
    put_int(svg, static_cast<long long>(y_off));
    svg += "\" width=\"";
    put_int(svg, w);
    svg += "\" height=\"";
    put_int(svg, h);
    svg += "\" fill=\"none\" stroke=\"#333333\" stroke-width=\"1\"/>\n";

    // Ticks below and left of the frame, in letters from the start of each record; a label that would
    // touch the one before it is left out.
    std::string ticks;
    const double bottom = y_off + h;
    const std::vector<bool> keep_x = kept_tick_labels(
        ticks_x, [&](size_t k) { return text_width(ticks_x[k].label, font_px) / 2; }, 6);
    for (size_t k = 0; k < ticks_x.size(); ++k) {
        const double x = x_off + ticks_x[k].at;
        ticks += 'M';
        put_tenths(ticks, x);
        ticks += ' ';
        put_tenths(ticks, bottom);
        ticks += "v4";
        if (keep_x[k])
            text_at(svg, x, bottom + 15, "middle", ticks_x[k].label);
    }
    const std::vector<bool> keep_y = kept_tick_labels(
        ticks_y, [](size_t) { return label_pitch / 2; }, 0);
    for (size_t k = 0; k < ticks_y.size(); ++k) {
        const double y = bottom - ticks_y[k].at;
        ticks += 'M';
        put_tenths(ticks, x_off);
        ticks += ' ';
        put_tenths(ticks, y);
        ticks += "h-4";
        if (keep_y[k])
            text_at(svg, x_off - 6, y + 4, "end", ticks_y[k].label);
    }
    svg += "<path fill=\"none\" stroke=\"#333333\" stroke-width=\"1\" d=\"" + ticks + "\"/>\n";
    text_at(svg, name1_x, bottom + 34, "middle", name1);
    text_at(svg, 14, name2_y, "middle", name2, true);

    // Record labels.
    svg += "<g fill=\"#333333\">\n";
    for (int64_t i : top_labels) {
        const std::string text = cut_text(record_word(first, i), label_chars);
        if (level)
            text_at(svg, x_off + cx[static_cast<size_t>(i)], y_off - 6, "middle", text);
        else
            text_at(svg, x_off + cx[static_cast<size_t>(i)] + 4, y_off - 5, nullptr, text, true);
    }
    for (int64_t i : right_labels)
        text_at(svg, x_off + w + 6, y_off + cy[static_cast<size_t>(i)] + 4, nullptr,
                cut_text(record_word(second, i), label_chars));
    svg += "</g>\n";
    svg += "</svg>\n";
    return svg;
}

dotplot_kind dotplot_kind_of(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    const size_t dot = path.find_last_of('.');
    std::string ending;
    if (dot != std::string::npos && (slash == std::string::npos || dot > slash))
        for (const char c : path.substr(dot + 1))
            ending += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    if (ending == "html" || ending == "htm")
        return dotplot_kind::page;
    for (const char* other : {"png", "jpg", "jpeg", "gif", "bmp", "tif", "tiff", "webp", "pdf", "eps", "ps"})
        if (ending == other)
            return dotplot_kind::refused;
    return dotplot_kind::svg;
}

std::string dotplot_text(const std::string& path, const std::vector<plot_alignment>& list,
                         const input::file_pair& files, double max_evalue) {
    return dotplot_kind_of(path) == dotplot_kind::page ? dotplot_page(list, files, max_evalue)
                                                       : dotplot_svg(list, files, max_evalue);
}

} // namespace tarvik::output
