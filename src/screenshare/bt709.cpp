#include "screenshare/bt709.h"

#include <algorithm>
#include <array>
#include <bit>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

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

#if defined(__x86_64__)
// The same arithmetic as the rows above, 32 pixels a step, written out because the compiler does not find it.
//
// Luma: pixel bytes are biased by -128 so that they fit signed bytes and multiply with the unsigned 8-bit
// coefficients in one maddubs; 128 * (kYb + kYg + kYr) added back restores the unsigned sum, which (with the bias)
// stays below 65536 and is exact in wrapping 16-bit arithmetic.
__attribute__((target("avx2"))) inline __m256i luma_products(const std::uint8_t* at, __m256i coefficients,
                                                             __m256i sign) {
  const __m256i pixels = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at));
  return _mm256_maddubs_epi16(coefficients, _mm256_xor_si256(pixels, sign));
}

__attribute__((target("avx2"))) void luma_row_avx2(const std::uint8_t* __restrict src, std::uint8_t* __restrict y,
                                                   std::uint32_t width) {
  const __m256i coefficients = _mm256_set1_epi32(static_cast<int>(kYb | (kYg << 8) | (kYr << 16)));
  const __m256i sign = _mm256_set1_epi8(static_cast<char>(0x80));
  const __m256i bias = _mm256_set1_epi16(static_cast<short>(128 * (kYb + kYg + kYr) + kYBias));
  const __m256i order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
  std::uint32_t x = 0;
  for (; x + 32 <= width; x += 32) {
    const std::uint8_t* at = src + 4 * x;
    const __m256i low =
        _mm256_hadd_epi16(luma_products(at, coefficients, sign), luma_products(at + 32, coefficients, sign));
    const __m256i high =
        _mm256_hadd_epi16(luma_products(at + 64, coefficients, sign), luma_products(at + 96, coefficients, sign));
    const __m256i low_y = _mm256_srli_epi16(_mm256_add_epi16(low, bias), 8);
    const __m256i high_y = _mm256_srli_epi16(_mm256_add_epi16(high, bias), 8);
    const __m256i packed = _mm256_permutevar8x32_epi32(_mm256_packus_epi16(low_y, high_y), order);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(y + x), packed);
  }
  if (x < width) luma_row(src + 4 * x, y + x, width - x);
}

// Four chroma samples from 8 pixels of each row: dwords u0 u1 v0 v1 | u2 u3 v2 v3, biased and shifted.
__attribute__((target("avx2"))) inline __m256i chroma_four(const std::uint8_t* top, const std::uint8_t* bottom,
                                                           __m256i u_coefficients, __m256i v_coefficients) {
  const __m256i zero = _mm256_setzero_si256();
  const __m256i t = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(top));
  const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(bottom));
  const __m256i even = _mm256_add_epi16(_mm256_unpacklo_epi8(t, zero), _mm256_unpacklo_epi8(b, zero));
  const __m256i odd = _mm256_add_epi16(_mm256_unpackhi_epi8(t, zero), _mm256_unpackhi_epi8(b, zero));
  const __m256i even_sum = _mm256_add_epi16(even, _mm256_srli_si256(even, 8));
  const __m256i odd_sum = _mm256_add_epi16(odd, _mm256_srli_si256(odd, 8));
  const __m256i average =
      _mm256_srli_epi16(_mm256_add_epi16(_mm256_unpacklo_epi64(even_sum, odd_sum), _mm256_set1_epi16(2)), 2);
  const __m256i uv =
      _mm256_hadd_epi32(_mm256_madd_epi16(average, u_coefficients), _mm256_madd_epi16(average, v_coefficients));
  return _mm256_srai_epi32(_mm256_add_epi32(uv, _mm256_set1_epi32(kUvBias)), 8);
}

// Chroma: each 2x2 block summed per channel in 16-bit lanes, rounded to its average, then the coefficients in
// one madd per plane. 16 chroma samples a step, stored planar (u and v) or interleaved (uv).
template <bool kInterleaved>
__attribute__((target("avx2"))) void chroma_row_avx2(const std::uint8_t* __restrict row0,
                                                     const std::uint8_t* __restrict row1, std::uint8_t* __restrict u,
                                                     std::uint8_t* __restrict v, std::uint32_t chroma_width) {
  const __m256i u_coefficients =
      _mm256_setr_epi16(kUb, kUg, kUr, 0, kUb, kUg, kUr, 0, kUb, kUg, kUr, 0, kUb, kUg, kUr, 0);
  const __m256i v_coefficients =
      _mm256_setr_epi16(kVb, kVg, kVr, 0, kVb, kVg, kVr, 0, kVb, kVg, kVr, 0, kVb, kVg, kVr, 0);
  const __m256i split = _mm256_setr_epi8(0, 1, 4, 5, 8, 9, 12, 13, 2, 3, 6, 7, 10, 11, 14, 15, 0, 1, 4, 5, 8, 9, 12, 13,
                                         2, 3, 6, 7, 10, 11, 14, 15);
  const __m256i words = _mm256_setr_epi8(0, 1, 8, 9, 2, 3, 10, 11, 4, 5, 12, 13, 6, 7, 14, 15, 0, 1, 8, 9, 2, 3, 10, 11,
                                         4, 5, 12, 13, 6, 7, 14, 15);
  std::uint32_t x = 0;
  for (; x + 16 <= chroma_width; x += 16) {
    const std::uint8_t* top = row0 + 8 * x;
    const std::uint8_t* bottom = row1 + 8 * x;
    const __m256i first = _mm256_packs_epi32(chroma_four(top, bottom, u_coefficients, v_coefficients),
                                             chroma_four(top + 32, bottom + 32, u_coefficients, v_coefficients));
    const __m256i second = _mm256_packs_epi32(chroma_four(top + 64, bottom + 64, u_coefficients, v_coefficients),
                                              chroma_four(top + 96, bottom + 96, u_coefficients, v_coefficients));
    const __m256i bytes = _mm256_shuffle_epi8(_mm256_packus_epi16(first, second), split);
    // Lane 0: the 16 u samples, lane 1: the 16 v samples, in order.
    const __m256i planes = _mm256_shuffle_epi8(_mm256_permute4x64_epi64(bytes, 0xD8), words);
    const __m128i u16 = _mm256_castsi256_si128(planes);
    const __m128i v16 = _mm256_extracti128_si256(planes, 1);
    if constexpr (kInterleaved) {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(u + 2 * x), _mm_unpacklo_epi8(u16, v16));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(u + 2 * x + 16), _mm_unpackhi_epi8(u16, v16));
    } else {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(u + x), u16);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(v + x), v16);
    }
  }
  if (x == chroma_width) return;
  if constexpr (kInterleaved) {
    std::array<std::uint8_t, 16> tail_u{}, tail_v{};
    chroma_row(row0 + 8 * x, row1 + 8 * x, tail_u.data(), tail_v.data(), chroma_width - x);
    for (std::uint32_t i = 0; i < chroma_width - x; ++i) {
      u[2 * (x + i)] = tail_u[i];
      u[2 * (x + i) + 1] = tail_v[i];
    }
  } else {
    chroma_row(row0 + 8 * x, row1 + 8 * x, u + x, v + x, chroma_width - x);
  }
}

bool has_avx2() {
  static const bool avx2 = __builtin_cpu_supports("avx2");
  return avx2;
}
#endif

// Rows of luma, then planar or interleaved chroma, through the AVX2 rows where the CPU has them.
void any_luma_row(const std::uint8_t* src, std::uint8_t* y, std::uint32_t width) {
#if defined(__x86_64__)
  if (has_avx2()) return luma_row_avx2(src, y, width);
#endif
  luma_row(src, y, width);
}

void planar_chroma_row(const std::uint8_t* row0, const std::uint8_t* row1, std::uint8_t* u, std::uint8_t* v,
                       std::uint32_t chroma_width) {
#if defined(__x86_64__)
  if (has_avx2()) return chroma_row_avx2<false>(row0, row1, u, v, chroma_width);
#endif
  chroma_row(row0, row1, u, v, chroma_width);
}

void interleaved_chroma_row(const std::uint8_t* row0, const std::uint8_t* row1, std::uint8_t* uv,
                            std::uint32_t chroma_width) {
#if defined(__x86_64__)
  if (has_avx2()) return chroma_row_avx2<true>(row0, row1, uv, nullptr, chroma_width);
#endif
  // Planar first (vectorises), then interleaved in slices that stay in the cache.
  constexpr std::uint32_t kSlice = 512;
  std::array<std::uint8_t, kSlice> u{}, v{};
  for (std::uint32_t x0 = 0; x0 < chroma_width; x0 += kSlice) {
    const std::uint32_t n = std::min(kSlice, chroma_width - x0);
    chroma_row(row0 + 8 * x0, row1 + 8 * x0, u.data(), v.data(), n);
    for (std::uint32_t x = 0; x < n; ++x) {
      uv[2 * (x0 + x)] = u[x];
      uv[2 * (x0 + x) + 1] = v[x];
    }
  }
}

template <class ChromaSink>
void convert(const Bgra709Source& source, std::uint8_t* y, std::size_t y_stride, ChromaSink&& chroma) {
  for (std::uint32_t row = 0; row + 1 < source.height; row += 2) {
    const std::uint8_t* row0 = source.data + row * source.stride;
    const std::uint8_t* row1 = row0 + source.stride;
    any_luma_row(row0, y + row * y_stride, source.width);
    any_luma_row(row1, y + (row + 1) * y_stride, source.width);
    chroma(row / 2, row0, row1);
  }
}

}  // namespace

void bgra_to_i420_bt709(const Bgra709Source& source, std::uint8_t* y, std::size_t y_stride, std::uint8_t* u,
                        std::uint8_t* v, std::size_t uv_stride) {
  convert(source, y, y_stride, [&](std::uint32_t chroma_row_index, const std::uint8_t* row0, const std::uint8_t* row1) {
    planar_chroma_row(row0, row1, u + chroma_row_index * uv_stride, v + chroma_row_index * uv_stride, source.width / 2);
  });
}

void bgra_to_nv12_bt709(const Bgra709Source& source, std::uint8_t* y, std::size_t y_stride, std::uint8_t* uv,
                        std::size_t uv_stride) {
  convert(source, y, y_stride, [&](std::uint32_t chroma_row_index, const std::uint8_t* row0, const std::uint8_t* row1) {
    interleaved_chroma_row(row0, row1, uv + chroma_row_index * uv_stride, source.width / 2);
  });
}

}  // namespace tovanta::screenshare
