// The dot plot's pieces that the SVG picture and the page share (files of src/output/ and their tests
// only): the colours and weights of the marks, label measures and text helpers.
#pragma once

#include <cstddef>
#include <string>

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

// Width in px of `s` at font size `px` in the sans-serif face the labels are drawn with.
double text_width(const std::string& s, double px);
// `s` with bytes outside printable ASCII shown as '?', cut to `limit` characters ending in "...".
std::string cut_text(const std::string& s, size_t limit);
std::string xml_escape(const std::string& s); // markup characters as entities
std::string base_name(const std::string& path);
void put_int(std::string& out, long long v);

} // namespace tarvik::output::dotplot_detail
