#include "screenshare/bt709.h"

#include <algorithm>
#include <array>
#include <bit>

namespace tovanta::screenshare {

namespace {

// 8-bit fixed point coefficients of BT.709, scaled to 219 (luma) and 224 (chroma) steps. The chroma rows sum to 0
// so that grey stays at 128 exactly. The biases include the rounding half; every intermediate fits in 16 bits.
constexpr unsigned kYr = 47, kYg = 157, kYb = 16, kYBias = (16 << 8) + 128;
constexpr int kUr = -26, kUg = -86, kUb = 112;
constexpr int kVr = 112, kVg = -102, kVb = -10;
constexpr int kUvBias = (128 << 8) + 128;

// The loops below are written so that the compiler vectorises them; the clones pick AVX2 where the CPU has it.
#if defined(__x86_64__) && !defined(__SANITIZE_ADDRESS__)
#define TOVANTA_ROW_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define TOVANTA_ROW_CLONES
#endif

// Pixels are read as whole 32-bit words (B in the low byte on little-endian machines) so that the loops vectorise
// without byte gathers.
typedef std::uint32_t __attribute__((may_alias, aligned(1))) Pixel;
static_assert(std::endian::native == std::endian::little);

TOVANTA_ROW_CLONES
void luma_row(const std::uint8_t* __restrict src, std::uint8_t* __restrict y, std::uint32_t width) {
  const Pixel* px = reinterpret_cast<const Pixel*>(src);
  for (std::uint32_t x = 0; x < width; ++x) {
    const std::uint32_t p = px[x];
    y[x] = static_cast<std::uint8_t>((kYb * (p & 0xFF) + kYg * ((p >> 8) & 0xFF) + kYr * ((p >> 16) & 0xFF) + kYBias) >>
                                     8);
  }
}

TOVANTA_ROW_CLONES
void chroma_row(const std::uint8_t* __restrict row0, const std::uint8_t* __restrict row1, std::uint8_t* __restrict u,
                std::uint8_t* __restrict v, std::uint32_t chroma_width) {
  const Pixel* top = reinterpret_cast<const Pixel*>(row0);
  const Pixel* bottom = reinterpret_cast<const Pixel*>(row1);
  for (std::uint32_t x = 0; x < chroma_width; ++x) {
    const std::uint32_t p0 = top[2 * x], p1 = top[2 * x + 1], p2 = bottom[2 * x], p3 = bottom[2 * x + 1];
    // Blue and red summed side by side in 16-bit halves, green alone; four bytes never carry into the next half.
    const std::uint32_t br = (p0 & 0xFF00FF) + (p1 & 0xFF00FF) + (p2 & 0xFF00FF) + (p3 & 0xFF00FF) + 0x20002;
    const std::uint32_t g4 = ((p0 >> 8) & 0xFF) + ((p1 >> 8) & 0xFF) + ((p2 >> 8) & 0xFF) + ((p3 >> 8) & 0xFF) + 2;
    const int b = static_cast<int>((br & 0xFFFF) >> 2), r = static_cast<int>(br >> 18), g = static_cast<int>(g4 >> 2);
    u[x] = static_cast<std::uint8_t>((kUr * r + kUg * g + kUb * b + kUvBias) >> 8);
    v[x] = static_cast<std::uint8_t>((kVr * r + kVg * g + kVb * b + kUvBias) >> 8);
  }
}

template <class ChromaSink>
void convert(const Bgra709Source& source, std::uint8_t* y, std::size_t y_stride, ChromaSink&& chroma) {
  for (std::uint32_t row = 0; row + 1 < source.height; row += 2) {
    const std::uint8_t* row0 = source.data + row * source.stride;
    const std::uint8_t* row1 = row0 + source.stride;
    luma_row(row0, y + row * y_stride, source.width);
    luma_row(row1, y + (row + 1) * y_stride, source.width);
    chroma(row / 2, row0, row1);
  }
}

}  // namespace

void bgra_to_i420_bt709(const Bgra709Source& source, std::uint8_t* y, std::size_t y_stride, std::uint8_t* u,
                        std::uint8_t* v, std::size_t uv_stride) {
  convert(source, y, y_stride, [&](std::uint32_t chroma_row_index, const std::uint8_t* row0, const std::uint8_t* row1) {
    chroma_row(row0, row1, u + chroma_row_index * uv_stride, v + chroma_row_index * uv_stride, source.width / 2);
  });
}

void bgra_to_nv12_bt709(const Bgra709Source& source, std::uint8_t* y, std::size_t y_stride, std::uint8_t* uv,
                        std::size_t uv_stride) {
  // Planar chroma first (vectorises), then interleaved in slices that stay in the cache.
  constexpr std::uint32_t kSlice = 512;
  std::array<std::uint8_t, kSlice> u{}, v{};
  convert(source, y, y_stride, [&](std::uint32_t chroma_row_index, const std::uint8_t* row0, const std::uint8_t* row1) {
    std::uint8_t* out = uv + chroma_row_index * uv_stride;
    for (std::uint32_t x0 = 0; x0 < source.width / 2; x0 += kSlice) {
      const std::uint32_t n = std::min(kSlice, source.width / 2 - x0);
      chroma_row(row0 + 8 * x0, row1 + 8 * x0, u.data(), v.data(), n);
      for (std::uint32_t x = 0; x < n; ++x) {
        out[2 * (x0 + x)] = u[x];
        out[2 * (x0 + x) + 1] = v[x];
      }
    }
  });
}

}  // namespace tovanta::screenshare
