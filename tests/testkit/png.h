// A minimal PNG reader for the tests that look at rendered pictures: 8-bit RGB or RGBA, not interlaced.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace testkit {

// A decoded picture, rows top to bottom, four bytes (R, G, B, A) per pixel.
struct rgba_image {
    int width = 0, height = 0;
    std::vector<uint8_t> pixels;

    const uint8_t* at(int x, int y) const { return pixels.data() + (static_cast<size_t>(y) * width + x) * 4; }
};

// Decodes the PNG file at `path`; false with the reason in `error` for anything it does not read.
bool read_png(const std::string& path, rgba_image& image, std::string& error);

} // namespace testkit
