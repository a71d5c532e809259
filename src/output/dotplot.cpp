// The dot plot: an SVG picture of the final alignment list, the first file along the horizontal axis and the
// second along the vertical one, records end to end in file order; and its writing, through the atomic-file
// facility of common/.
#include "common/atomic_file.h"
#include "input/input.h"
#include "output/output.h"
#include "search/search.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <sys/stat.h>
#include <unordered_set>
#include <vector>

namespace tarvik::output {

using search::ma_record;

namespace {

constexpr int plot_side = 800;                    // px: the longer side of the plot area
constexpr int plot_min_side = 200;                // px: the shorter side never gets smaller than this
constexpr double char_width = 6.2;                // px: average advance of a sans-serif letter at 11 px
constexpr double label_pitch = 13;                // px: room a label needs across its reading direction
constexpr size_t label_chars = 24;                // longer labels are cut and end in "..."
constexpr size_t title_chars = 60;                // the same for file names
constexpr double tick_spacing = 90;               // px: wanted distance between two ticks
constexpr int top_band = 40;                      // px: title and legend rows above the record labels
constexpr const char* forward_colour = "#0072B2"; // blue and vermillion of the Okabe-Ito set: readers with
constexpr const char* reverse_colour = "#D55E00"; // any common colour-vision deficiency tell them apart

// Text for an SVG text node or attribute: markup characters escaped, bytes outside printable ASCII shown
// as '?' (the file stays valid XML whatever the headers hold), cut to `limit` characters.
std::string xml_text(const std::string& s, size_t limit) {
    const bool cut = s.size() > limit;
    const size_t keep = cut ? limit - 3 : s.size();
    std::string out;
    out.reserve(keep + 8);
    for (size_t i = 0; i < keep; ++i) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        if (c == '&')
            out += "&amp;";
        else if (c == '<')
            out += "&lt;";
        else if (c == '>')
            out += "&gt;";
        else if (c == '"')
            out += "&quot;";
        else if (c < 0x20 || c > 0x7e)
            out += '?';
        else
            out += static_cast<char>(c);
    }
    if (cut)
        out += "...";
    return out;
}

size_t shown_chars(const std::string& s, size_t limit) {
    return std::min(s.size(), limit);
}

std::string base_name(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos || slash + 1 == path.size() ? path : path.substr(slash + 1);
}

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

void put_int(std::string& out, long long v) {
    char buf[24];
    const auto r = std::to_chars(buf, buf + sizeof buf, v);
    out.append(buf, r.ptr);
}

// One axis: its file, laid end to end, and its scale.
struct axis {
    const input::dnafile& file;
    int64_t length; // letters, at least 1
    int px;         // extent of the plot along this axis
    double scale;   // px per letter
};

// Tick step in letters: 1, 2 or 5 times a power of ten, close to `tick_spacing` px apart.
int64_t tick_step(const axis& a) {
    const double target = tick_spacing / a.scale;
    const double p = std::pow(10.0, std::floor(std::log10(std::max(target, 1.0))));
    for (double m : {1.0, 2.0, 5.0, 10.0})
        if (m * p >= target)
            return std::max<int64_t>(1, std::llround(m * p));
    return std::max<int64_t>(1, std::llround(10 * p));
}

// "0", "500 bp", "2.5 kb", "1.2 Mb": the unit follows the axis length.
std::string tick_label(int64_t v, int64_t length) {
    if (v == 0)
        return "0";
    const double div = length >= 1000000 ? 1e6 : length >= 1000 ? 1e3 : 1.0;
    const char* unit = length >= 1000000 ? " Mb" : length >= 1000 ? " kb" : " bp";
    char buf[40];
    std::snprintf(buf, sizeof buf, "%.6g%s", static_cast<double>(v) / div, unit);
    return buf;
}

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

void open_path(std::string& svg, const char* colour, const char* width, const char* cap) {
    svg += "<path fill=\"none\" stroke=\"";
    svg += colour;
    svg += "\" stroke-width=\"";
    svg += width;
    svg += "\"";
    if (cap) {
        svg += " stroke-linecap=\"";
        svg += cap;
        svg += "\"";
    }
    svg += " d=\"";
}

// The marks of the alignments, in plot coordinates (origin at the top left of the plot, y downward, the
// second file's position 0 at the bottom). A segment shorter than one pixel becomes its pixel, drawn once
// per strand; longer segments are drawn once per strand and pair of rounded end points.
struct marks {
    std::string lines[2];  // path data per strand (0 forward, 1 reverse)
    std::string points[2]; // path data of pixel-sized marks per strand
    int64_t drawn = 0;     // alignments taken from the list
};

marks alignment_marks(const ma_record* list, const axis& ax, const axis& ay, int64_t max_alignments) {
    marks m;
    const int w = ax.px, h = ay.px;
    // The pixel-sized marks, row by row: bit 1 forward, bit 2 reverse.
    std::vector<uint8_t> pixel(static_cast<size_t>(w) * static_cast<size_t>(h), 0);
    std::unordered_set<uint64_t> seen;
    const input::dnafile& first = ax.file;
    const input::dnafile& second = ay.file;
    auto clamp_px = [](double v, int limit) { return std::clamp(v, 0.0, static_cast<double>(limit)); };
    for (const ma_record* a = list; a && m.drawn < max_alignments; a = a->next, ++m.drawn) {
        const size_t lc = static_cast<size_t>(a->left_chunk), rc = static_cast<size_t>(a->right_chunk);
        const int64_t start1 = first.chunkstart[lc], n1 = first.chunksize[lc];
        const int64_t start2 = second.chunkstart[rc];
        const int strand = a->reverse ? 1 : 0;
        // On the reverse strand the left positions count on the chunk's reverse complement.
        const int64_t xb = strand ? start1 + n1 - a->left_begin : start1 + a->left_begin;
        const int64_t xe = strand ? start1 + n1 - a->left_end : start1 + a->left_end;
        const double x0 = clamp_px(static_cast<double>(xb) * ax.scale, w);
        const double x1 = clamp_px(static_cast<double>(xe) * ax.scale, w);
        const double y0 = clamp_px(h - static_cast<double>(start2 + a->right_begin) * ay.scale, h);
        const double y1 = clamp_px(h - static_cast<double>(start2 + a->right_end) * ay.scale, h);
        if (std::max(std::fabs(x1 - x0), std::fabs(y1 - y0)) < 1.0) {
            const int ix = std::min(w - 1, static_cast<int>((x0 + x1) / 2));
            const int iy = std::min(h - 1, static_cast<int>((y0 + y1) / 2));
            pixel[static_cast<size_t>(iy) * static_cast<size_t>(w) + static_cast<size_t>(ix)] |=
                static_cast<uint8_t>(1 << strand);
            continue;
        }
        /* key: y1 << 37 | x1 << 25 | y0 << 13 | x0 << 1 | strand, each coordinate rounded to a pixel
           (12 bits; the plot is at most plot_side px) */
        const uint64_t key = static_cast<uint64_t>(std::lround(y1)) << 37 |
                             static_cast<uint64_t>(std::lround(x1)) << 25 |
                             static_cast<uint64_t>(std::lround(y0)) << 13 |
                             static_cast<uint64_t>(std::lround(x0)) << 1 | static_cast<uint64_t>(strand);
        if (!seen.insert(key).second)
            continue;
        std::string& d = m.lines[strand];
        d += 'M';
        put_tenths(d, x0);
        d += ' ';
        put_tenths(d, y0);
        d += 'L';
        put_tenths(d, x1);
        d += ' ';
        put_tenths(d, y1);
    }
    // Pixel marks: horizontal strokes of width 1 through the middle of their row of pixels, one per run of
    // neighbouring marked pixels, each placed relative to the end of the previous one.
    for (int strand = 0; strand < 2; ++strand) {
        std::string& d = m.points[strand];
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
                      (1 << strand)))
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

// Text at (x, y); a turned text reads upward, a quarter turn counter-clockwise about that point.
void text_at(std::string& svg, double x, double y, const char* anchor, const std::string& text,
             bool turned = false) {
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
    svg += ">";
    svg += text;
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

} // namespace

std::string dotplot_svg(const ma_record* list, const input::dnafile& first, const input::dnafile& second,
                        int64_t max_alignments) {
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
        if (static_cast<double>(shown_chars(record_word(first, i), label_chars)) * char_width + 4 > room)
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

    size_t widest_top = 0, widest_right = 0;
    for (int64_t i : top_labels)
        widest_top = std::max(widest_top, shown_chars(record_word(first, i), label_chars));
    for (int64_t i : right_labels)
        widest_right = std::max(widest_right, shown_chars(record_word(second, i), label_chars));

    const int64_t step_x = tick_step(ax), step_y = tick_step(ay);
    size_t widest_tick = 1;
    for (int64_t v = 0; v <= len2; v += step_y)
        widest_tick = std::max(widest_tick, tick_label(v, len2).size());

    const double label_band = level ? 18.0 : static_cast<double>(widest_top) * char_width + 10.0;
    const double x_off = std::ceil(28.0 + static_cast<double>(widest_tick) * char_width + 8.0);
    const double y_off = std::ceil(top_band + label_band);
    const double right_band = std::ceil(static_cast<double>(widest_right) * char_width + 14.0);
    const std::string name1 = xml_text(base_name(first.filename), title_chars);
    const std::string name2 = xml_text(base_name(second.filename), title_chars);
    const std::string title = &first == &second ? name1 + " against itself" : name1 + " against " + name2;
    const double title_width = static_cast<double>(title.size()) * char_width + 16.0;
    const int width = static_cast<int>(std::max(x_off + w + right_band, title_width));
    const int height = static_cast<int>(y_off + h + 44.0);

    const marks m = alignment_marks(list, ax, ay, max_alignments);

    std::string svg;
    svg.reserve(4096 + m.lines[0].size() + m.lines[1].size() + m.points[0].size() + m.points[1].size());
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
    svg += "<text x=\"8\" y=\"16\" font-size=\"13\">" + title + "</text>\n";

    // Legend: a stroke of each colour and its strand; the count of alignments drawn.
    svg += "<path stroke=\"";
    svg += forward_colour;
    svg += "\" stroke-width=\"2\" d=\"M8 29h18\"/>\n";
    text_at(svg, 30, 33, nullptr, "forward");
    svg += "<path stroke=\"";
    svg += reverse_colour;
    svg += "\" stroke-width=\"2\" d=\"M90 29h18\"/>\n";
    text_at(svg, 112, 33, nullptr, "reverse");
    {
        std::string count;
        put_int(count, m.drawn);
        count += m.drawn == 1 ? " alignment" : " alignments";
        text_at(svg, 172, 33, nullptr, count);
    }

    // The plot: separators, marks, then the frame on top. Plot coordinates inside the group.
    svg += "<g transform=\"translate(";
    put_int(svg, static_cast<long long>(x_off));
    svg += ' ';
    put_int(svg, static_cast<long long>(y_off));
    svg += ")\">\n";
    const std::string sep = separators(ax, ay);
    if (!sep.empty())
        svg += "<path fill=\"none\" stroke=\"#b0b0b0\" stroke-width=\"0.5\" d=\"" + sep + "\"/>\n";
    const char* colour[2] = {forward_colour, reverse_colour};
    for (int strand = 0; strand < 2; ++strand) {
        if (!m.lines[strand].empty()) {
            open_path(svg, colour[strand], "1.5", "round");
            svg += m.lines[strand];
            svg += "\"/>\n";
        }
        if (!m.points[strand].empty()) {
            open_path(svg, colour[strand], "1", nullptr);
            svg += m.points[strand];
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

    // Ticks below and left of the frame, in letters from the start of each file.
    std::string ticks;
    const double bottom = y_off + h;
    for (int64_t v = 0; v <= len1; v += step_x) {
        const double x = x_off + static_cast<double>(v) * ax.scale;
        ticks += 'M';
        put_tenths(ticks, x);
        ticks += ' ';
        put_tenths(ticks, bottom);
        ticks += "v4";
        text_at(svg, x, bottom + 15, "middle", tick_label(v, len1));
    }
    for (int64_t v = 0; v <= len2; v += step_y) {
        const double y = bottom - static_cast<double>(v) * ay.scale;
        ticks += 'M';
        put_tenths(ticks, x_off);
        ticks += ' ';
        put_tenths(ticks, y);
        ticks += "h-4";
        text_at(svg, x_off - 6, y + 4, "end", tick_label(v, len2));
    }
    svg += "<path fill=\"none\" stroke=\"#333333\" stroke-width=\"1\" d=\"" + ticks + "\"/>\n";
    text_at(svg, x_off + w / 2.0, bottom + 34, "middle", name1);
    text_at(svg, 14, y_off + h / 2.0, "middle", name2, true);

    // Record labels.
    svg += "<g fill=\"#333333\">\n";
    for (int64_t i : top_labels) {
        const std::string text = xml_text(record_word(first, i), label_chars);
        if (level)
            text_at(svg, x_off + cx[static_cast<size_t>(i)], y_off - 6, "middle", text);
        else
            text_at(svg, x_off + cx[static_cast<size_t>(i)] + 4, y_off - 5, nullptr, text, true);
    }
    for (int64_t i : right_labels)
        text_at(svg, x_off + w + 6, y_off + cy[static_cast<size_t>(i)] + 4, nullptr,
                xml_text(record_word(second, i), label_chars));
    svg += "</g>\n";
    svg += "</svg>\n";
    return svg;
}

std::string check_dotplot_target(const std::string& path, const std::vector<std::string>& inputs,
                                 const std::string& output_path) {
    const std::string quoted = "\"" + path + "\"";
    for (const std::string& in : inputs)
        if (common::same_file(path, in))
            return "Dot plot file " + quoted + " is an input file: it would be overwritten";
    if (!output_path.empty() && common::same_file(path, output_path))
        return "Dot plot file " + quoted + " is also the output file";
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode))
        return "Can't create dot plot file " + quoted + ": not a regular file";
    // The directory must take a new file: the temporary file is made and abandoned again.
    common::atomic_file probe;
    const int code = common::open_file(path, "dot plot file " + quoted, common::in_place_rule::refuse, probe);
    if (code != 0)
        return "Can't create dot plot file " + quoted + ": " + std::strerror(code);
    common::abandon_file(probe);
    return {};
}

bool write_dotplot(const std::string& path, const std::string& svg, std::string& error) {
    common::atomic_file f;
    int code = common::open_file(path, "dot plot file \"" + path + "\"", common::in_place_rule::refuse, f);
    if (code == 0) {
        errno = 0;
        if (std::fwrite(svg.data(), 1, svg.size(), f.stream) != svg.size()) {
            code = errno != 0 ? errno : EIO;
            common::abandon_file(f);
        } else if (common::commit_file(f, code) == common::commit_status::committed) {
            return true;
        }
    }
    error = std::strerror(code);
    return false;
}

} // namespace tarvik::output
