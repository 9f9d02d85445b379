#include "screenshare/capture/thumbnail_jpeg.h"

#include <turbojpeg.h>

#include <algorithm>
#include <limits>
#include <memory>

namespace tovanta::screenshare::capture {
namespace {

// The largest side a JPEG header can state.
constexpr std::uint32_t kMaxJpegSide = 65'535;

std::uint32_t thumbnail_side(std::uint32_t side, float scale) {
  const float value = static_cast<float>(side) * scale;
  if (!(value >= 1.0f)) return 1;
  if (value >= 4294967295.0f) return std::numeric_limits<std::uint32_t>::max();
  return static_cast<std::uint32_t>(value);
}

struct TurboDeleter {
  void operator()(void* handle) const { tjDestroy(handle); }
};

}  // namespace

Result<ThumbnailJpeg> encode_thumbnail_jpeg(std::span<const std::uint8_t> rgba, std::uint32_t width,
                                            std::uint32_t height, std::uint32_t max_dim, std::uint8_t quality) {
  if (width == 0 || height == 0 || rgba.size() / 4 / width < height) return fail("invalid frame data");
  const float scale = std::min(static_cast<float>(max_dim) / static_cast<float>(std::max(width, height)), 1.0f);
  const std::uint32_t out_w = thumbnail_side(width, scale);
  const std::uint32_t out_h = thumbnail_side(height, scale);
  if (out_w > kMaxJpegSide || out_h > kMaxJpegSide) {
    return fail("jpeg encode: image of " + std::to_string(out_w) + "x" + std::to_string(out_h) +
                " pixels exceeds the JPEG limit of 65535 pixels per side");
  }

  std::vector<std::uint8_t> rgb(std::size_t{out_w} * out_h * 3);
  std::uint8_t* target = rgb.data();
  for (std::uint64_t y = 0; y < out_h; ++y) {
    const std::uint64_t source_y = std::min<std::uint64_t>(std::uint64_t{height} * y / out_h, height - 1);
    const std::uint8_t* row = rgba.data() + source_y * width * 4;
    for (std::uint64_t x = 0; x < out_w; ++x) {
      const std::uint8_t* pixel = row + std::min<std::uint64_t>(x * width / out_w, width - 1) * 4;
      target[0] = pixel[0];
      target[1] = pixel[1];
      target[2] = pixel[2];
      target += 3;
    }
  }

  std::unique_ptr<void, TurboDeleter> compressor(tjInitCompress());
  if (!compressor) return fail(std::string("jpeg encode: ") + tjGetErrorStr2(nullptr));
  unsigned char* jpeg = nullptr;
  unsigned long jpeg_size = 0;
  const int quality_1_100 = std::clamp<int>(quality, 1, 100);
  const int rc = tjCompress2(compressor.get(), rgb.data(), static_cast<int>(out_w), 0, static_cast<int>(out_h),
                             TJPF_RGB, &jpeg, &jpeg_size, TJSAMP_420, quality_1_100, 0);
  std::unique_ptr<unsigned char, decltype(&tjFree)> owned(jpeg, &tjFree);
  if (rc != 0) return fail(std::string("jpeg encode: ") + tjGetErrorStr2(compressor.get()));
  return ThumbnailJpeg{std::vector<std::uint8_t>(jpeg, jpeg + jpeg_size), out_w, out_h};
}

BudgetOutcome compress_to_budget(std::uint32_t max_dim, std::uint8_t quality, const ThumbnailEncoder& encode) {
  constexpr std::uint8_t kLowest = 30;
  constexpr int kTriesPerPass = 6;
  constexpr std::uint32_t kPasses = 4;
  constexpr std::uint32_t kSmallestDim = 160;
  std::uint32_t dim = std::max<std::uint32_t>(max_dim, 32);
  const std::uint8_t first_quality = std::clamp<std::uint8_t>(quality, kLowest, 80);
  std::uint8_t q = first_quality;
  std::uint32_t pass = 0;
  while (true) {
    for (int attempt = 0; attempt < kTriesPerPass; ++attempt) {
      auto jpeg = encode(dim, q);
      if (!jpeg) return {std::nullopt, std::move(jpeg.error()), 0};
      if (jpeg->bytes.size() <= kThumbnailMaxBytes) return {BudgetFit{std::move(*jpeg), q, pass}, {}, 0};
      if (q <= kLowest) break;
      q = static_cast<std::uint8_t>(std::max<int>(q - 10, kLowest));
    }
    const std::uint32_t next =
        std::max<std::uint32_t>(static_cast<std::uint32_t>(std::uint64_t{dim} * 3 / 4), kSmallestDim);
    if (next >= dim) return {std::nullopt, "student thumbnail jpeg over budget", dim};
    ++pass;
    q = first_quality;
    if (pass == kPasses) return {std::nullopt, "student thumbnail jpeg over budget", next};
    dim = next;
  }
}

}  // namespace tovanta::screenshare::capture
