// PNG decoding with zlib: the chunks are walked, the IDAT data inflated, and each row unfiltered.
#include "testkit/png.h"

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <zlib.h>

namespace testkit {

namespace {

// PNG stores integers with the most significant byte first: 00 00 01 2C is 300. Each byte is
// widened before its shift, so the top one cannot run into the sign bit of an int. Four bytes must
// be readable at p.
uint32_t big_endian(const uint8_t* p) {
    return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | uint32_t{p[3]};
}

// Returns whichever of left (a), above (b) and upper left (c) lies nearest to a + b - c. Ties go
// to a, then b, an order the format fixes. For a=10, b=20, c=15 the estimate is 15, so c is
// returned.
uint8_t paeth(uint8_t a, uint8_t b, uint8_t c) {
    const int p = a + b - c;
    const int pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
    if (pa <= pb && pa <= pc)
        return a;
    return pb <= pc ? b : c;
}

} // namespace

bool read_png(const std::string& path, rgba_image& image, std::string& error) {
    std::ifstream in(path, std::ios::binary);
    // The parentheses around the first iterator keep this from being parsed as a function
    // declaration. A file that cannot be opened gives an empty vector and fails the signature
    // check.
    const std::vector<uint8_t> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    static const uint8_t signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    if (file.size() < 8 || std::memcmp(file.data(), signature, 8) != 0) {
        error = "not a PNG file";
        return false;
    }
    int channels = 0;
    std::vector<uint8_t> compressed;
    // A chunk has 12 bytes besides its data: length, type and checksum, four each. The checksum is
    // stepped over without being compared.
    for (size_t at = 8; at + 12 <= file.size();) {
        const uint32_t length = big_endian(&file[at]);
        if (at + 12 + length > file.size()) {
            error = "truncated chunk";
            return false;
        }
        const std::string type(reinterpret_cast<const char*>(&file[at + 4]), 4);
        const uint8_t* data = &file[at + 8];
        if (type == "IHDR") {
            image.width = static_cast<int>(big_endian(data));
            image.height = static_cast<int>(big_endian(data + 4));
            const uint8_t depth = data[8], colour = data[9], interlace = data[12];
            if (depth != 8 || (colour != 2 && colour != 6) || interlace != 0) {
                error = "only 8-bit RGB or RGBA without interlacing is read";
                return false;
            }
            // Also records that a header was seen: channels is still 0 after the loop if there was
            // none.
            channels = colour == 6 ? 4 : 3;
        } else if (type == "IDAT") {
            // One zlib stream may be split between IDAT chunks at any byte, so the pieces are
            // joined in file order before inflating.
            compressed.insert(compressed.end(), data, data + length);
        } else if (type == "IEND") {
            break;
        }
        at += 12 + length;
    }
    // Also catches a width or height beyond the int range, which turned negative in the
    // conversion.
    if (channels == 0 || image.width <= 0 || image.height <= 0) {
        error = "no image header";
        return false;
    }
    const size_t stride = static_cast<size_t>(image.width) * channels;
    // Each row is preceded by one filter byte. An RGB picture of 10 by 5 has a stride of 30 and
    // inflates to 31 * 5 = 155 bytes.
    std::vector<uint8_t> raw((stride + 1) * image.height);
    // Passed in as the room available, it comes back as the number of bytes written. Data that is
    // too long fails in uncompress; data that is too short is caught by the size comparison.
    uLongf raw_size = raw.size();
    if (uncompress(raw.data(), &raw_size, compressed.data(), compressed.size()) != Z_OK ||
        raw_size != raw.size()) {
        error = "image data does not inflate to its size";
        return false;
    }
    // The row above the first one counts as all zeros.
    std::vector<uint8_t> previous(stride, 0), row(stride);
    // Filling with 255 makes RGB pictures opaque, since the copy below then writes only three of
    // the four bytes.
    image.pixels.assign(static_cast<size_t>(image.width) * image.height * 4, 255);
    for (int y = 0; y < image.height; ++y) {
        const uint8_t filter = raw[y * (stride + 1)];
        const uint8_t* line = &raw[y * (stride + 1) + 1];
        for (size_t i = 0; i < stride; ++i) {
            // The left neighbour is the same channel of the previous pixel, so `channels` bytes
            // back, and 0 for the first pixel. It is read from `row`, already decoded, which
            // forces the left-to-right order.
            const uint8_t a = i >= static_cast<size_t>(channels) ? row[i - channels] : 0;
            const uint8_t b = previous[i];
            const uint8_t c = i >= static_cast<size_t>(channels) ? previous[i - channels] : 0;
            uint8_t predictor = 0;
            switch (filter) {
            case 0:
                predictor = 0;
                break;
            case 1:
                predictor = a;
                break;
            case 2:
                predictor = b;
                break;
            case 3:
                // The sum is formed as int: 200 and 100 average to 150 instead of wrapping at 256
                // first.
                predictor = static_cast<uint8_t>((a + b) / 2);
                break;
            case 4:
                predictor = paeth(a, b, c);
                break;
            default:
                error = "unknown row filter";
                return false;
            }
            // Filters work modulo 256, so the cast wraps on purpose: 250 + 10 gives 4.
            row[i] = static_cast<uint8_t>(line[i] + predictor);
        }
        for (int x = 0; x < image.width; ++x)
            for (int k = 0; k < channels; ++k)
                image.pixels[(static_cast<size_t>(y) * image.width + x) * 4 + k] = row[x * channels + k];
        // The decoded row becomes the row above. The old contents left in `row` do no harm, as
        // each byte is overwritten before it is read.
        previous.swap(row);
    }
    return true;
}

} // namespace testkit
