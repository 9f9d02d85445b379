/*
 * Scales RGBA pixel buffers and writes them out as PNG files in memory. Scaling maps each target
 * pixel back to a rectangle of the source and averages what lies under it; the result has the
 * buffer size that the encoder insists on. Encoding lays out the rows, compresses them in one go
 * and wraps the result in checksummed chunks.
 */
#include "system/png.h"

#include <zlib.h>

#include <algorithm>
#include <cmath>

namespace tovanta::system {
namespace {

// Most significant byte first, the order PNG uses for its numbers: 258 becomes 00 00 01 02.
void put_u32(std::string& out, std::uint32_t value) {
  out += static_cast<char>(value >> 24);
  out += static_cast<char>(value >> 16);
  out += static_cast<char>(value >> 8);
  out += static_cast<char>(value);
}

// The array type accepts exactly four letters plus the terminator. The checksum covers the type
// and the data but not the length in front of them.
void put_chunk(std::string& out, const char (&type)[5], const std::string& data) {
  put_u32(out, static_cast<std::uint32_t>(data.size()));
  const std::string body = std::string(type, 4) + data;
  out += body;
  put_u32(out, static_cast<std::uint32_t>(
                   crc32(0, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size()))));
}

}  // namespace

platform::IconImage resize_icon(const platform::IconImage& icon, int width, int height) {
  platform::IconImage out{width, height, std::vector<std::uint8_t>(static_cast<std::size_t>(width) * height * 4)};
  if (icon.width <= 0 || icon.height <= 0) return out;
  const double sx = static_cast<double>(icon.width) / width;
  const double sy = static_cast<double>(icon.height) / height;
  for (int y = 0; y < height; ++y) {
    const double y0 = y * sy, y1 = (y + 1) * sy;
    for (int x = 0; x < width; ++x) {
      // The source span may cut through pixels. Going from 3 to 2 columns, sx is 1.5: target 0
      // covers 0 to 1.5 and takes pixel 0 with weight 1 and pixel 1 with weight 0.5.
      const double x0 = x * sx, x1 = (x + 1) * sx;
      double sum[4] = {0, 0, 0, 0};
      double area = 0;
      for (int v = static_cast<int>(y0); v < std::min<int>(icon.height, static_cast<int>(std::ceil(y1))); ++v) {
        const double wy = std::min(y1, v + 1.0) - std::max(y0, static_cast<double>(v));
        for (int u = static_cast<int>(x0); u < std::min<int>(icon.width, static_cast<int>(std::ceil(x1))); ++u) {
          const double w = wy * (std::min(x1, u + 1.0) - std::max(x0, static_cast<double>(u)));
          if (w <= 0) continue;
          const auto* p = &icon.rgba[(static_cast<std::size_t>(v) * icon.width + u) * 4];
          const double alpha = p[3] / 255.0;
          for (int c = 0; c < 3; ++c) sum[c] += w * p[c] * alpha;
          sum[3] += w * p[3];
          area += w;
        }
      }
      auto* q = &out.rgba[(static_cast<std::size_t>(y) * width + x) * 4];
      if (area <= 0 || sum[3] <= 0) continue;  // fully transparent stays (0, 0, 0, 0)
      const double alpha = sum[3] / area;
      // Dividing by the mean alpha undoes the premultiplication. An opaque pixel with red 255 and
      // a transparent one at equal weight give a mean of 127.5 and an alpha of 127.5, so red
      // returns to 255 and alpha is stored as 128.
      for (int c = 0; c < 3; ++c)
        q[c] = static_cast<std::uint8_t>(std::clamp(std::lround(sum[c] / area / (alpha / 255.0)), 0L, 255L));
      q[3] = static_cast<std::uint8_t>(std::clamp(std::lround(alpha), 0L, 255L));
    }
  }
  return out;
}

Result<std::string> encode_png(const platform::IconImage& image) {
  if (image.width <= 0 || image.height <= 0 ||
      image.rgba.size() != static_cast<std::size_t>(image.width) * image.height * 4) {
    return fail("invalid image size");
  }
  // Each row starts with filter type 0 (none).
  const std::size_t row = static_cast<std::size_t>(image.width) * 4;
  std::string raw;
  raw.reserve((row + 1) * image.height);
  for (int y = 0; y < image.height; ++y) {
    raw += '\0';
    raw.append(reinterpret_cast<const char*>(&image.rgba[y * row]), row);
  }
  // The buffer starts at zlib's worst-case size. compress2 then overwrites packed_size with the
  // length really used, and the string is cut to it below.
  uLongf packed_size = compressBound(static_cast<uLong>(raw.size()));
  std::string packed(packed_size, '\0');
  if (compress2(reinterpret_cast<Bytef*>(packed.data()), &packed_size, reinterpret_cast<const Bytef*>(raw.data()),
                static_cast<uLong>(raw.size()), Z_BEST_COMPRESSION) != Z_OK) {
    return fail("compression failed");
  }
  packed.resize(packed_size);

  std::string header;
  put_u32(header, static_cast<std::uint32_t>(image.width));
  put_u32(header, static_cast<std::uint32_t>(image.height));
  // The braced list keeps its zero bytes; appended as a string literal, the text would end at the
  // first zero.
  header += {8, 6, 0, 0, 0};  // 8 bits per sample, RGBA, deflate, adaptive filtering, no interlace
  std::string png = "\x89PNG\r\n\x1a\n";
  // The header has to be the first chunk and the empty IEND the last.
  put_chunk(png, "IHDR", header);
  put_chunk(png, "IDAT", packed);
  put_chunk(png, "IEND", "");
  return png;
}

}  // namespace tovanta::system
