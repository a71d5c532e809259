// The dot plot as one self-contained HTML page (--dotplot FILE.html): the alignments as data and a script
// that draws them on a canvas, with zoom and pan, an alignment's details on hover or click, a box for a
// region and the current view as an SVG file. Nothing is fetched from the network.
#include "input/input.h"
#include "output/dotplot_draw.h"
#include "output/output.h"

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

namespace tarvik::output {

using namespace dotplot_detail;

namespace {

// A JSON string: quotes, backslashes and control bytes escaped, '<' too (so that no "</script>" closes the
// script early); bytes outside printable ASCII as their code point in Latin-1.
void put_json_string(std::string& out, const std::string& s) {
    // The quotes are written here, so a caller adds just the keys and commas around them. An empty
    // string still yields a pair of quotes, and so keeps its place in an array whose positions
    // matter, such as the names in put_file.
    out += '"';
    for (const char ch : s) {
        // Where char is signed, a byte such as 0xE9 is negative. Without this cast it would count
        // as below 0x20 by accident, and "%04x" would then print ffffffe9 instead of the four
        // digits that a JSON escape allows.
        const unsigned char c = static_cast<unsigned char>(ch);
        // These two have short escapes and are printable, so they must be caught before the range
        // test below, which would let them through to the last branch and end or corrupt the
        // string.
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20 || c > 0x7e || c == '<' || c == '>' || c == '&') {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04x", c);
            out += buf;
        } else {
            // What is left is printable ASCII with no meaning to JSON or to the HTML around it, so
            // it goes out as it is.
            out += static_cast<char>(c);
        }
    }
    out += '"';
}

// A number as JSON takes it: "%.4g" (an e-value of 0 stays 0; an infinite one becomes 1e308).
void put_json_number(std::string& out, double v, const char* format = "%.4g") {
    // JSON has no word for infinity or for a value that is not a number. The comparison is false
    // for NaN, so NaN takes the positive limit as well, and minus infinity becomes -1e308. The
    // script then always reads an ordinary number here and can call toFixed or toPrecision on it.
    if (!std::isfinite(v))
        v = v < 0 ? -1e308 : 1e308;
    // The default format needs at most 11 characters, as in -1.235e-308, and snprintf stops at the
    // size of the buffer for other formats. Exponent forms such as 1.234e-05 or 1e+308 are valid
    // both in JSON and as script literals.
    char buf[40];
    std::snprintf(buf, sizeof buf, format, v);
    out += buf;
}

// Writes one axis of the plot as an object with "file", "names" and "sizes". The two arrays run in
// parallel: entry r of each describes record r, and the alignments refer to records by that same
// index. A file with no records gives two empty arrays, for which the script's axis() falls back
// to a length of 1 so that no scale divides by zero.
void put_file(std::string& out, const input::dnafile& f) {
    out += "{\"file\":";
    // The script shows this name as the axis title and in the details of an alignment. It goes
    // through the same escaping as the record names, since a file name may hold quotes or markup
    // characters.
    put_json_string(out, base_name(f.filename));
    out += ",\"names\":[";
    for (int64_t i = 0; i < f.nbchunks; ++i) {
        // The comma goes before every entry but the first, so there is no trailing comma, which
        // JSON forbids, and an empty list needs no case of its own.
        if (i)
            out += ',';
        // The region box looks up what the user typed in this array with indexOf. The match must
        // be exact, letter case included, and when two records share a name the first one is
        // found.
        put_json_string(out, record_word(f, i));
    }
    out += "],\"sizes\":[";
    // This loop must have the same bounds and order as the one over the names, or labels would sit
    // on the wrong stretch of the axis.
    for (int64_t i = 0; i < f.nbchunks; ++i) {
        if (i)
            out += ',';
        // The script adds these up to lay the records end to end. Sizes 1000 and 500 give starts 0
        // and 1000 and a total of 1500, so position 20 of record 1 is drawn at 1020. Sizes must
        // therefore count the same letters as the begins and ends of the alignments. A record of
        // size 0 keeps its index but takes no room.
        put_int(out, f.chunksize[static_cast<size_t>(i)]);
    }
    out += "]}";
}

/* The data the page draws:
     a: one array per alignment at or below the cut, [first record, first begin, first end, second record,
        second begin, second end, reverse (0 or 1), score, e-value, bit score, identity], positions on the
        forward strands (0-based, ends exclusive) */
std::string page_data(const std::vector<plot_alignment>& list, const input::file_pair& files,
                      double max_evalue) {
    // The keys written below are the contract with page_script, which reads them as D.oneFile,
    // D.first, D.a and so on. A key renamed here alone would be undefined there, and the page
    // would fail when opened, not when built.
    std::string d;
    // A guess at the final size that saves repeated growth. A typical row such as
    // [0,1200,1850,0,5300,5950,0,412,1.2e-30,381.5,97.25] with its comma and line break is 53
    // characters. Long record lists or large positions may exceed the guess, and the string then
    // simply grows.
    d.reserve(512 + list.size() * 64);
    d += "{\"oneFile\":";
    // With true, the script uses the first file's axis for both directions, adds a mirrored copy
    // of each mark that does not lie on the main diagonal, and draws that diagonal. The copies are
    // made in the browser, so each alignment is written once.
    d += files.one_file() ? "true" : "false";
    d += ",\"maxEvalue\":";
    // The script does not filter by this value again and just prints it in the legend, next to the
    // count. "%g" keeps up to six digits, so a cut of 0.00125 is shown as given.
    put_json_number(d, max_evalue, "%g");
    d += ",\"listed\":";
    // This is the length of the list before the cut, while the length of "a" is the number that
    // passed it. The legend sets one against the other, as in "12 of 40 alignments".
    put_int(d, static_cast<long long>(list.size()));
    d += ",\"strongBits\":";
    // Sending both limits with the data keeps the page on the constants in dotplot_draw.h instead
    // of on copies inside the script. The script tests with >=, so 200 bits is weight 0, 199.9 and
    // 100 are weight 1, and 99.9 is weight 2. The legend's wording is built from the same numbers.
    put_json_number(d, strong_bits);
    d += ",\"mediumBits\":";
    put_json_number(d, medium_bits);
    d += ",\"weightOpacity\":[";
    // The opacities are text pasted in without quotes, so each must read as a number: the SVG
    // download leaves the attribute out when the opacity equals the number 1, which a string would
    // never do. The std::string around the comma is needed because two char pointers cannot be
    // added.
    for (int k = 0; k < 3; ++k)
        d += std::string(k ? "," : "") + weight_opacity[k];
    d += "],\"mirrorOpacity\":[";
    // The index is the same weight as in the array above. An alignment of 150 bits has weight 1,
    // so it is drawn at 0.55 and its mirrored copy at 0.25.
    for (int k = 0; k < 3; ++k)
        d += std::string(k ? "," : "") + mirror_opacity[k];
    d += "],\"colours\":[\"";
    // The order of the colours is fixed. The script picks one with the reverse flag itself, 0 for
    // forward and 1 for reverse, and takes entry 2 for the main diagonal. They are constants with
    // no character that needs escaping, so they are appended directly.
    d += forward_colour;
    d += "\",\"";
    d += reverse_colour;
    d += "\",\"";
    d += diagonal_colour;
    d += "\"],\n\"first\":";
    // Both pointers of the pair are dereferenced without a test, so the caller must have set them.
    put_file(d, *files.first);
    d += ",\n\"second\":";
    // This is written in a one-file run too, so files.second must point to a file there as well.
    // The script ignores the block in that case and uses the first file's axis twice.
    put_file(d, *files.second);
    d += ",\n\"a\":[";
    // Tells whether a row has been written yet. The position in the list cannot serve for this,
    // because the first alignments may be skipped by the cut and the array would then start with a
    // comma.
    bool any = false;
    for (const plot_alignment& a : list) {
        // An alignment exactly at the cut is kept: with 0.001, an e-value of 0.001 stays and
        // 0.0011 goes. Written as a negated <=, the test also drops a NaN e-value, which a plain >
        // would let through.
        if (!(a.evalue <= max_evalue))
            continue;
        d += any ? ",\n[" : "\n[";
        any = true;
        // The script reads the row by position, a[0] to a[10], so a new value belongs at the end.
        // The braces form one list of a single type, hence the cast of the flag, which also makes
        // it 0 or 1: the script compares it with === 1, and true would fail. A reverse alignment
        // of 100-200 with 300-400 is drawn from (200, 300) to (100, 400), so its line falls to the
        // right.
        for (const int64_t v : {a.first_record, a.first_begin, a.first_end, a.second_record, a.second_begin,
                                a.second_end, static_cast<int64_t>(a.reverse), a.score}) {
            // The script holds these as doubles, which are exact for whole numbers up to 2^53. The
            // comma after each one is right even for the last, since three more numbers follow the
            // loop.
            put_int(d, v);
            d += ',';
        }
        // Three significant digits match what the details box shows with toPrecision(3). The
        // exponent form matters, as a fixed format would turn 1e-30 into 0.
        put_json_number(d, a.evalue, "%.3g");
        d += ',';
        // The script picks the weight from this rounded text, not from the full value: 199.96 is
        // written as 200.0 and is drawn solid.
        put_json_number(d, a.bits, "%.1f");
        d += ',';
        // The details box prints this with two decimals and a percent sign, so it must be on a
        // scale of 0 to 100. It is the last value of the row, and the bracket follows in place of
        // a comma.
        put_json_number(d, a.identity, "%.2f");
        d += ']';
    }
    d += "]}";
    return d;
}

// The page around the data. The script draws the marks of each layer (mirrored copies first, weak before
// strong) on an off-screen canvas whenever the view changes, and the highlight of the alignment pointed at
// over a copy of it. `window.dotplot` lets a test read the frame and the view and take the view's SVG.
constexpr const char* page_head = R"page(<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<title>)page";

// Starts by closing the title that page_head left open and ends in the middle of a statement, so
// the text appended next becomes the value of DATA. The script finds the elements by the ids used
// here, so both must change together. The swatches have no height because the legend draws them as
// a top border, and the details box needs its fixed-width font and kept spaces for the padded
// field names to line up.
constexpr const char* page_style = R"page(</title>
<style>
body { font-family: sans-serif; font-size: 13px; color: #222; margin: 10px; }
#title { font-size: 15px; margin-bottom: 4px; }
#legend { margin: 2px 0 6px 0; }
.item { margin-right: 14px; white-space: nowrap; }
.swatch { display: inline-block; width: 18px; height: 0; vertical-align: middle; margin-right: 4px; }
#bar { margin: 4px 0; }
#bar input { font-family: monospace; }
#message { color: #b00; margin-left: 8px; }
#plot { display: block; cursor: crosshair; }
#details { font-family: monospace; white-space: pre; border: 1px solid #ccc; padding: 4px 8px;
           min-height: 6.5em; max-width: 780px; }
</style>
</head>
<body>
<div id="title"></div>
<div id="legend"></div>
<div id="bar"><label>Region <input id="region" size="44"
 placeholder="record:begin-end [record:begin-end]"></label>
<button id="go">Show</button> <button id="zoom-in">+</button> <button id="zoom-out">&minus;</button>
<button id="reset">Whole plot</button> <button id="download">Download view as SVG</button>
<span id="message"></span></div>
<canvas id="plot"></canvas>
<div id="details">Point at an alignment to read it; click to keep it.</div>
<script>
const DATA = )page";

// The raw string needs its delimiter: the script contains a closing parenthesis followed by a
// quote, as in rotate(-90)", which would end a plain one. Marks are sorted once, by falling layer
// number, so the lowest is painted last and on top: a faint mirrored reverse mark has (3 + 2) * 2
// + 1 = 11, a strong forward one 0. Later changes of view go through setView, which holds the view
// inside the axes and at least 10 letters wide where the axis allows, then renders. Code that
// assigned view directly would skip both.
constexpr const char* page_script = R"page(;
</script>
<script>
"use strict";
(function () {
  const D = DATA;
  const doc = document;
  function axis(f) {
    const starts = [];
    let total = 0;
    for (const n of f.sizes) { starts.push(total); total += n; }
    return { file: f.file, names: f.names, sizes: f.sizes, starts: starts, total: Math.max(1, total) };
  }
  const X = axis(D.first), Y = D.oneFile ? X : axis(D.second);
  const FONT = "11px sans-serif";

  // Marks: one entry per alignment and, in a one-file run, one per mirrored copy; x in the first file and
  // y in the second, laid end to end. Layers as in the SVG picture.
  const marks = [];
  D.a.forEach(function (a, i) {
    const s1 = X.starts[a[0]], s2 = Y.starts[a[3]], rev = a[6] === 1;
    const x0 = s1 + (rev ? a[2] : a[1]), x1 = s1 + (rev ? a[1] : a[2]), y0 = s2 + a[4], y1 = s2 + a[5];
    const weight = a[9] >= D.strongBits ? 0 : a[9] >= D.mediumBits ? 1 : 2;
    marks.push({ i: i, x0: x0, y0: y0, x1: x1, y1: y1, strand: a[6], weight: weight, mirrored: false });
    if (D.oneFile && !(x0 === y0 && x1 === y1))
      marks.push({ i: i, x0: y0, y0: x0, x1: y1, y1: x1, strand: a[6], weight: weight, mirrored: true });
  });
  const layerOf = function (m) { return ((m.mirrored ? 3 : 0) + m.weight) * 2 + m.strand; };
  marks.sort(function (p, q) { return layerOf(q) - layerOf(p); });

  // Layout, CSS pixels: the longer file gets 800 px, the other its share, at least 200 px.
  const side = 800, minSide = 200;
  const W = X.total >= Y.total ? side : Math.max(minSide, Math.round(side * X.total / Y.total));
  const H = Y.total >= X.total ? side : Math.max(minSide, Math.round(side * Y.total / X.total));
  const canvas = doc.getElementById("plot"), ctx = canvas.getContext("2d");
  ctx.font = FONT;
  function cut(s) { return s.length > 24 ? s.slice(0, 21) + "..." : s; }
  let widestRight = 0;
  for (const n of Y.names) widestRight = Math.max(widestRight, ctx.measureText(cut(n)).width);
  const frame = { left: 84, top: 26, width: W, height: H };
  const cssWidth = Math.ceil(frame.left + W + widestRight + 20), cssHeight = frame.top + H + 46;
  const ratio = window.devicePixelRatio || 1;
  canvas.style.width = cssWidth + "px";
  canvas.style.height = cssHeight + "px";
  canvas.width = Math.round(cssWidth * ratio);
  canvas.height = Math.round(cssHeight * ratio);
  const base = doc.createElement("canvas");
  base.width = canvas.width;
  base.height = canvas.height;
  const bctx = base.getContext("2d");

  let view = { x0: 0, x1: X.total, y0: 0, y1: Y.total };
  const sx = function (x) { return frame.left + (x - view.x0) / (view.x1 - view.x0) * W; };
  const sy = function (y) { return frame.top + H - (y - view.y0) / (view.y1 - view.y0) * H; };

  // Ticks every 1, 2 or 5 times a power of ten letters, about 90 px apart, counted from each record's start.
  function tickStep(scale) {
    const target = 90 / scale, p = Math.pow(10, Math.floor(Math.log10(Math.max(target, 1))));
    for (const m of [1, 2, 5, 10]) if (m * p >= target) return Math.max(1, Math.round(m * p));
    return Math.max(1, Math.round(10 * p));
  }
  function tickLabel(v, step) {
    if (v === 0) return "0";
    const div = step >= 100000 ? 1e6 : step >= 100 ? 1e3 : 1, unit = div === 1e6 ? " Mb" : div === 1e3 ? " kb" : " bp";
    const decimals = Math.max(0, Math.ceil(Math.log10(div / step) - 1e-9));
    return String(Number((v / div).toFixed(decimals))) + unit;
  }
  function ticks(A, v0, v1, px) {
    const step = tickStep(px / (v1 - v0)), out = [];
    for (let r = 0; r < A.sizes.length; ++r) {
      const s = A.starts[r], n = Math.max(1, A.sizes[r]);
      if (s + n <= v0 || s > v1) continue;
      for (let v = Math.max(0, Math.ceil((v0 - s) / step) * step); v < n && s + v <= v1; v += step)
        out.push({ at: s + v, label: tickLabel(v, step), start: v === 0 });
    }
    return out;
  }
  // Tick labels kept: those at least `gap` px from every label kept, the starts of records placed first.
  function keptLabels(centre, half, list, gap) {
    const kept = list.map(function () { return false; }), placed = [];
    for (const starts of [true, false])
      list.forEach(function (t, k) {
        if (t.start !== starts) return;
        for (const p of placed) if (Math.abs(p[0] - centre[k]) < p[1] + half[k] + gap) return;
        kept[k] = true;
        placed.push([centre[k], half[k]]);
      });
    return kept;
  }
  // The records that overlap [v0, v1) with the part in view.
  function visible(A, v0, v1) {
    const out = [];
    for (let r = 0; r < A.sizes.length; ++r) {
      const b = Math.max(v0, A.starts[r]), e = Math.min(v1, A.starts[r] + A.sizes[r]);
      if (e > b) out.push({ r: r, b: b, e: e });
    }
    return out;
  }

  // Everything the view shows, as drawing steps that both the canvas and the SVG download replay:
  // {line: [x0, y0, x1, y1], colour, width, opacity, dash} and {text, x, y, anchor, colour}.
  function scene() {
    const steps = [];
    // Lines inside the frame are clipped to it; they all come before the steps outside it.
    const line = function (a, colour, width, opacity, dash, cap, outside) {
      steps.push({ line: a, colour: colour, width: width, opacity: opacity, dash: dash || null, cap: cap || "butt", clip: !outside });
    };
    for (const v of visible(X, view.x0, view.x1)) if (v.b === X.starts[v.r] && v.r > 0)
      line([sx(v.b), frame.top, sx(v.b), frame.top + H], "#b0b0b0", 0.5, 1);
    for (const v of visible(Y, view.y0, view.y1)) if (v.b === Y.starts[v.r] && v.r > 0)
      line([frame.left, sy(v.b), frame.left + W, sy(v.b)], "#b0b0b0", 0.5, 1);
    if (D.oneFile)
      for (let r = 0; r < X.sizes.length; ++r) {
        const b = X.starts[r], e = b + X.sizes[r];
        line([sx(b), sy(b), sx(e), sy(e)], D.colours[2], 1, 1, [4, 3]);
      }
    let drawn = 0;
    for (const m of marks) {
      if (Math.max(m.x0, m.x1) < view.x0 || Math.min(m.x0, m.x1) > view.x1 ||
          Math.max(m.y0, m.y1) < view.y0 || Math.min(m.y0, m.y1) > view.y1) continue;
      ++drawn;
      let a = [sx(m.x0), sy(m.y0), sx(m.x1), sy(m.y1)];
      const opacity = (m.mirrored ? D.mirrorOpacity : D.weightOpacity)[m.weight];
      // A mark shorter than a pixel is drawn as its pixel: a stroke of width 1 through the pixel's row.
      if (Math.max(Math.abs(a[2] - a[0]), Math.abs(a[3] - a[1])) < 1) {
        const px = Math.floor((a[0] + a[2]) / 2), py = Math.floor((a[1] + a[3]) / 2) + 0.5;
        line([px, py, px + 1, py], D.colours[m.strand], 1, opacity);
      } else {
        line(a, D.colours[m.strand], 1.5, opacity, null, "round");
      }
    }
    steps.push({ rect: [frame.left, frame.top, W, H], colour: "#333333" });
    const bottom = frame.top + H;
    const tx = ticks(X, view.x0, view.x1, W), ty = ticks(Y, view.y0, view.y1, H);
    const keepX = keptLabels(tx.map(function (t) { return sx(t.at); }), tx.map(function (t) { return measure(t.label) / 2; }), tx, 6);
    const keepY = keptLabels(ty.map(function (t) { return sy(t.at); }), ty.map(function () { return 6.5; }), ty, 0);
    tx.forEach(function (t, k) {
      const x = sx(t.at);
      line([x, bottom, x, bottom + 4], "#333333", 1, 1, null, null, true);
      if (keepX[k]) steps.push({ text: t.label, x: x, y: bottom + 15, anchor: "middle" });
    });
    ty.forEach(function (t, k) {
      const y = sy(t.at);
      line([frame.left - 4, y, frame.left, y], "#333333", 1, 1, null, null, true);
      if (keepY[k]) steps.push({ text: t.label, x: frame.left - 6, y: y + 4, anchor: "end" });
    });
    let end = -1e9, top = 1e9;
    steps.push({ text: X.file, x: frame.left + W / 2, y: bottom + 34, anchor: "middle" });
    steps.push({ text: Y.file, x: 14, y: frame.top + H / 2, anchor: "middle", turned: true });
    // Record labels: above the plot when the visible part has room, right of it when rows allow.
    end = -1e9;
    for (const v of visible(X, view.x0, view.x1)) {
      const label = cut(X.names[v.r]), w = measure(label), c = (sx(v.b) + sx(v.e)) / 2;
      if (w + 4 > sx(v.e) - sx(v.b) || c - w / 2 < end + 6) continue;
      end = c + w / 2;
      steps.push({ text: label, x: c, y: frame.top - 6, anchor: "middle" });
    }
    top = 1e9;
    for (const v of visible(Y, view.y0, view.y1)) {
      const c = (sy(v.b) + sy(v.e)) / 2;
      if (c > top - 13) continue;
      top = c;
      steps.push({ text: cut(Y.names[v.r]), x: frame.left + W + 6, y: c + 4, anchor: "start" });
    }
    return { steps: steps, drawn: drawn };
  }
  function measure(s) { ctx.font = FONT; return ctx.measureText(s).width; }

  // Lines of one style in a row share one path (the marks come layer by layer), so that a view of many
  // marks is stroked a few times only.
  function paint(c, steps) {
    c.setTransform(ratio, 0, 0, ratio, 0, 0);
    c.fillStyle = "#ffffff";
    c.fillRect(0, 0, cssWidth, cssHeight);
    c.font = FONT;
    let clipped = false, style = null;
    const flush = function () {
      if (style) { c.stroke(); c.globalAlpha = 1; style = null; }
    };
    for (const s of steps) {
      if (s.clip !== clipped || !s.line) flush();
      if (s.clip && !clipped) {
        c.save();
        c.beginPath();
        c.rect(frame.left, frame.top, W, H);
        c.clip();
        clipped = true;
      } else if (!s.clip && clipped) {
        c.restore();
        clipped = false;
      }
      if (s.line) {
        const key = s.colour + " " + s.width + " " + s.opacity + " " + s.dash + " " + s.cap;
        if (key !== style) {
          flush();
          c.globalAlpha = s.opacity;
          c.strokeStyle = s.colour;
          c.lineWidth = s.width;
          c.lineCap = s.cap || "butt";
          c.setLineDash(s.dash || []);
          c.beginPath();
          style = key;
        }
        c.moveTo(s.line[0], s.line[1]);
        c.lineTo(s.line[2], s.line[3]);
      } else if (s.rect) {
        c.setLineDash([]);
        c.strokeStyle = s.colour;
        c.lineWidth = 1;
        c.strokeRect(s.rect[0] + 0.5, s.rect[1] + 0.5, s.rect[2], s.rect[3]);
      } else if (s.text !== undefined) {
        c.fillStyle = "#333333";
        c.textAlign = s.anchor === "middle" ? "center" : s.anchor;
        if (s.turned) {
          c.save();
          c.translate(s.x, s.y);
          c.rotate(-Math.PI / 2);
          c.fillText(s.text, 0, 0);
          c.restore();
        } else {
          c.fillText(s.text, s.x, s.y);
        }
      }
    }
    flush();
    if (clipped) c.restore();
  }

  let current = null, pointed = null, pinned = null;
  function render() {
    current = scene();
    paint(bctx, current.steps);
    show();
  }
  function show() {
    ctx.setTransform(1, 0, 0, 1, 0, 0);
    ctx.drawImage(base, 0, 0);
    const m = pinned || pointed;
    if (m) {
      ctx.setTransform(ratio, 0, 0, ratio, 0, 0);
      ctx.save();
      ctx.beginPath();
      ctx.rect(frame.left, frame.top, W, H);
      ctx.clip();
      ctx.strokeStyle = "#000000";
      ctx.lineWidth = 3;
      ctx.lineCap = "round";
      ctx.beginPath();
      ctx.moveTo(sx(m.x0), sy(m.y0));
      ctx.lineTo(sx(m.x1) + (sx(m.x1) === sx(m.x0) && sy(m.y1) === sy(m.y0) ? 0.5 : 0), sy(m.y1));
      ctx.stroke();
      ctx.strokeStyle = D.colours[m.strand];
      ctx.lineWidth = 1.5;
      ctx.stroke();
      ctx.restore();
    }
    details(m);
  }

  // The details of a mark: records and 1-based positions as a region is typed, strand, identity, scores.
  function region(A, r, b, e) { return A.names[r] + ":" + (b + 1) + "-" + e; }
  function number(v) { return String(Number(v.toPrecision(3))); }
  function details(m) {
    const box = doc.getElementById("details");
    if (!m) { box.textContent = "Point at an alignment to read it; click to keep it."; return; }
    const a = D.a[m.i];
    const rows = [
      ["first", X.file + "  " + region(X, a[0], a[1], a[2])],
      ["second", (D.oneFile ? X.file : Y.file) + "  " + region(Y, a[3], a[4], a[5])],
      ["strand", a[6] ? "- (reverse complement)" : "+ (forward)"],
      ["identity", a[10].toFixed(2) + " %"],
      ["score", String(a[7])],
      ["bits", a[9].toFixed(1)],
      ["evalue", number(a[8])]];
    box.textContent = "";
    for (const [key, value] of rows) {
      const line = doc.createElement("div");
      const name = doc.createElement("span");
      name.textContent = (key + ":").padEnd(10);
      const text = doc.createElement("span");
      text.dataset.field = key;
      text.textContent = value;
      line.append(name, text);
      box.append(line);
    }
    if (m.mirrored) {
      const note = doc.createElement("div");
      note.dataset.field = "mirrored";
      note.textContent = "(mirrored copy: the run found it with the two places the other way round)";
      box.append(note);
    }
    if (pinned) {
      const note = doc.createElement("div");
      note.textContent = "(kept: click elsewhere to let it go)";
      box.append(note);
    }
  }

  // The mark nearest to a point of the plot, within 5 px.
  function nearest(px, py) {
    let best = null, bestDistance = 5;
    for (const m of marks) {
      const ax = sx(m.x0), ay = sy(m.y0), bx = sx(m.x1), by = sy(m.y1);
      if (Math.min(ax, bx) - 5 > px || Math.max(ax, bx) + 5 < px || Math.min(ay, by) - 5 > py || Math.max(ay, by) + 5 < py) continue;
      const dx = bx - ax, dy = by - ay, len2 = dx * dx + dy * dy;
      const t = len2 > 0 ? Math.max(0, Math.min(1, ((px - ax) * dx + (py - ay) * dy) / len2)) : 0;
      const d = Math.hypot(px - ax - t * dx, py - ay - t * dy);
      // Marks found come before mirrored copies, and strong before weak, on equal distance.
      if (d < bestDistance || (d === bestDistance && best && layerOf(m) < layerOf(best))) { best = m; bestDistance = d; }
    }
    return best;
  }

  function clampView(v) {
    const fit = function (b, e, total) {
      let span = Math.min(total, Math.max(10, e - b));
      b = Math.max(0, Math.min(b, total - span));
      return [b, b + span];
    };
    const x = fit(v.x0, v.x1, X.total), y = fit(v.y0, v.y1, Y.total);
    return { x0: x[0], x1: x[1], y0: y[0], y1: y[1] };
  }
  function setView(v) { view = clampView(v); render(); }
  function zoom(f, px, py) {
    const x = view.x0 + (px - frame.left) / W * (view.x1 - view.x0);
    const y = view.y0 + (frame.top + H - py) / H * (view.y1 - view.y0);
    setView({ x0: x - (x - view.x0) * f, x1: x + (view.x1 - x) * f, y0: y - (y - view.y0) * f, y1: y + (view.y1 - y) * f });
  }
  function local(e) {
    const r = canvas.getBoundingClientRect();
    return [e.clientX - r.left, e.clientY - r.top];
  }
  function inside(p) { return p[0] >= frame.left && p[0] <= frame.left + W && p[1] >= frame.top && p[1] <= frame.top + H; }

  canvas.addEventListener("wheel", function (e) {
    const p = local(e);
    if (!inside(p)) return;
    e.preventDefault();
    zoom(Math.pow(1.0015, e.deltaY), p[0], p[1]);
  }, { passive: false });
  let drag = null;
  canvas.addEventListener("mousedown", function (e) {
    const p = local(e);
    if (inside(p)) drag = { p: p, view: view, moved: false };
  });
  window.addEventListener("mouseup", function (e) {
    if (drag && !drag.moved) {
      const p = local(e);
      pinned = inside(p) ? nearest(p[0], p[1]) : null;
      show();
    }
    drag = null;
  });
  canvas.addEventListener("mousemove", function (e) {
    const p = local(e);
    if (drag) {
      const dx = p[0] - drag.p[0], dy = p[1] - drag.p[1];
      if (Math.abs(dx) + Math.abs(dy) > 3) drag.moved = true;
      if (drag.moved) {
        const v = drag.view, kx = (v.x1 - v.x0) / W, ky = (v.y1 - v.y0) / H;
        setView({ x0: v.x0 - dx * kx, x1: v.x1 - dx * kx, y0: v.y0 + dy * ky, y1: v.y1 + dy * ky });
        return;
      }
    }
    const m = inside(p) ? nearest(p[0], p[1]) : null;
    if (m !== pointed) { pointed = m; show(); }
  });
  canvas.addEventListener("mouseleave", function () { pointed = null; show(); });

  // Regions as samtools writes them: "record:begin-end" (1-based, ends included; commas allowed) or a
  // whole "record". The first names the first file's axis (or the second's, when only it has the record),
  // a second one the other axis; in a one-file run one region sets both.
  function parseRegion(text, A) {
    const m = /^(.+?)(?::([\d,]+)-([\d,]+))?$/.exec(text);
    if (!m) return null;
    const r = A.names.indexOf(m[1]);
    if (r < 0) return null;
    let b = 0, e = A.sizes[r];
    if (m[2] !== undefined) {
      b = Number(m[2].replace(/,/g, "")) - 1;
      e = Number(m[3].replace(/,/g, ""));
      if (!(b >= 0 && e > b && e <= A.sizes[r])) return { error: "outside " + A.names[r] + " (1-" + A.sizes[r] + ")" };
    }
    return { b: A.starts[r] + b, e: A.starts[r] + e };
  }
  function goTo() {
    const words = doc.getElementById("region").value.trim().split(/[\s;]+/).filter(Boolean);
    const message = doc.getElementById("message");
    message.textContent = "";
    if (words.length === 0 || words.length > 2) { message.textContent = "type one or two regions"; return; }
    let onX = parseRegion(words[0], X), onY = null;
    if (!onX && !D.oneFile) { onY = parseRegion(words[0], Y); }
    if (words.length === 2) {
      if (!onX) { message.textContent = "no record " + words[0] + " in " + X.file; return; }
      onY = parseRegion(words[1], Y);
    }
    const bad = [onX, onY].find(function (g) { return g && g.error; });
    if (bad) { message.textContent = bad.error; return; }
    if (!onX && !onY) { message.textContent = "no record " + words[0].split(":")[0]; return; }
    if (words.length === 2 && !onY) { message.textContent = "no record " + words[1].split(":")[0] + " in " + Y.file; return; }
    const v = Object.assign({}, view);
    if (onX) { v.x0 = onX.b; v.x1 = onX.e; }
    if (onY) { v.y0 = onY.b; v.y1 = onY.e; }
    if (D.oneFile && onX && !onY) { v.y0 = onX.b; v.y1 = onX.e; }
    setView(v);
  }

  // The current view as an SVG file: the same drawing steps, marks clipped to the frame.
  function esc(s) { return String(s).replace(/&/g, "&amp;").replace(/</g, "&lt;").replace(/>/g, "&gt;").replace(/"/g, "&quot;"); }
  function viewSvg() {
    const parts = ['<?xml version="1.0" encoding="UTF-8"?>\n<svg xmlns="http://www.w3.org/2000/svg" width="' + cssWidth +
      '" height="' + cssHeight + '" viewBox="0 0 ' + cssWidth + " " + cssHeight + '" font-family="sans-serif" font-size="11">\n',
      '<rect width="100%" height="100%" fill="#ffffff"/>\n',
      '<clipPath id="plot-area"><rect x="' + frame.left + '" y="' + frame.top + '" width="' + W + '" height="' + H + '"/></clipPath>\n',
      '<g clip-path="url(#plot-area)">\n'];
    let open = true;
    for (const s of current.steps) {
      if (!s.clip && open) { parts.push("</g>\n"); open = false; }
      if (s.line) {
        parts.push('<path fill="none" stroke="' + s.colour + '" stroke-width="' + s.width + '"' +
          (s.opacity !== 1 ? ' stroke-opacity="' + s.opacity + '"' : "") + (s.dash ? ' stroke-dasharray="' + s.dash.join(" ") + '"' : "") +
          (s.cap !== "butt" ? ' stroke-linecap="' + s.cap + '"' : "") + ' d="M' + s.line.map(function (v) { return v.toFixed(1); }).slice(0, 2).join(" ") +
          "L" + s.line.map(function (v) { return v.toFixed(1); }).slice(2).join(" ") + '"/>\n');
      } else if (s.rect) {
        parts.push('<rect x="' + s.rect[0] + '" y="' + s.rect[1] + '" width="' + s.rect[2] + '" height="' + s.rect[3] + '" fill="none" stroke="' + s.colour + '"/>\n');
      } else if (s.text !== undefined) {
        parts.push("<text" + (s.turned ? ' transform="translate(' + s.x + " " + s.y + ') rotate(-90)"' : ' x="' + s.x.toFixed(1) + '" y="' + s.y.toFixed(1) + '"') +
          ' text-anchor="' + s.anchor + '" fill="#333333">' + esc(s.text) + "</text>\n");
      }
    }
    if (open) parts.push("</g>\n");
    parts.push("</svg>\n");
    return parts.join("");
  }
  function download() {
    const link = doc.createElement("a");
    link.href = URL.createObjectURL(new Blob([viewSvg()], { type: "image/svg+xml" }));
    link.download = "dotplot-view.svg";
    doc.body.append(link);
    link.click();
    link.remove();
  }

  doc.getElementById("title").textContent = D.oneFile ? X.file + " against itself" : X.file + " against " + Y.file;
  doc.title = doc.getElementById("title").textContent;
  (function legend() {
    const box = doc.getElementById("legend");
    const item = function (colour, opacity, dash, text) {
      const span = doc.createElement("span");
      span.className = "item";
      const swatch = doc.createElement("span");
      swatch.className = "swatch";
      swatch.style.borderTop = "2px " + (dash ? "dashed " : "solid ") + colour;
      swatch.style.opacity = opacity;
      span.append(swatch, doc.createTextNode(text));
      box.append(span);
    };
    item(D.colours[0], 1, false, "forward");
    item(D.colours[1], 1, false, "reverse");
    item(D.colours[0], D.weightOpacity[0], false, "\u2265 " + D.strongBits + " bits");
    item(D.colours[0], D.weightOpacity[1], false, D.mediumBits + "-" + D.strongBits + " bits");
    item(D.colours[0], D.weightOpacity[2], false, "< " + D.mediumBits + " bits");
    if (D.oneFile) {
      item(D.colours[0], D.mirrorOpacity[0], false, "mirrored copy");
      item(D.colours[2], 1, true, "main diagonal");
    }
    const count = doc.createElement("span");
    count.className = "item";
    count.id = "count";
    count.textContent = D.a.length + " of " + D.listed + (D.listed === 1 ? " alignment" : " alignments") +
      " with E \u2264 " + D.maxEvalue + " (--dotplot-evalue)";
    box.append(count);
  })();
  doc.getElementById("go").addEventListener("click", goTo);
  doc.getElementById("region").addEventListener("keydown", function (e) { if (e.key === "Enter") goTo(); });
  doc.getElementById("reset").addEventListener("click", function () {
    doc.getElementById("message").textContent = "";
    setView({ x0: 0, x1: X.total, y0: 0, y1: Y.total });
  });
  doc.getElementById("zoom-in").addEventListener("click", function () { zoom(0.5, frame.left + W / 2, frame.top + H / 2); });
  doc.getElementById("zoom-out").addEventListener("click", function () { zoom(2, frame.left + W / 2, frame.top + H / 2); });
  doc.getElementById("download").addEventListener("click", download);
  render();
  window.dotplot = {
    frame: frame,
    view: function () { return Object.assign({}, view); },
    setView: setView,
    drawn: function () { return current.drawn; },
    viewSvg: viewSvg
  };
})();
</script>
</body>
</html>
)page";

} // namespace

// Returns the whole page as one string and writes no file itself. The list is passed unfiltered,
// since page_data applies the cut and also reports the full count. An empty list still gives a
// working page with axes, record labels and "0 of 0 alignments".
std::string dotplot_page(const std::vector<plot_alignment>& list, const input::file_pair& files,
                         double max_evalue) {
    // Each name is cut to 60 characters, so the title has at most 60 + 9 + 60 = 129. It is what a
    // browser shows until the script runs and replaces it with the uncut names.
    std::string title = cut_text(base_name(files.first->filename), 60);
    title +=
        files.one_file() ? " against itself" : " against " + cut_text(base_name(files.second->filename), 60);
    std::string page = page_head;
    // Escaping comes after cutting. The other way round, the cut could fall inside an entity such
    // as &amp; and leave broken markup, and the entities would use up the limit.
    page += xml_escape(title);
    page += page_style;
    // Inside a script element a browser does not decode entities, so the data must not go through
    // xml_escape: a name with '&' would then show as &amp; on the page. The escapes of
    // put_json_string do that work here.
    page += page_data(list, files, max_evalue);
    // This must come last. It begins with the semicolon that ends the DATA statement, and its code
    // looks up the canvas, buttons and boxes as soon as it runs, without waiting for a load event,
    // so they must already stand above it.
    page += page_script;
    return page;
}

} // namespace tarvik::output
