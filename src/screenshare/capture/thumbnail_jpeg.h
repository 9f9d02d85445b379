#pragma once
// Thumbnail JPEGs: a nearest-neighbour downscale of an RGBA frame to fit a largest side, a baseline 4:2:0 JPEG, and
// the loop that fits a student thumbnail into its byte budget by lowering the quality, then the size.

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/result.h"

namespace tovanta::screenshare::capture {

struct ThumbnailJpeg {
  std::vector<std::uint8_t> bytes;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// Fails with "invalid frame data" when the bytes do not cover width x height RGBA pixels, and with
// "jpeg encode: {}" when the encoder refuses (sides above 65,535 pixels included).
Result<ThumbnailJpeg> encode_thumbnail_jpeg(std::span<const std::uint8_t> rgba, std::uint32_t width,
                                            std::uint32_t height, std::uint32_t max_dim, std::uint8_t quality);

inline constexpr std::size_t kThumbnailMaxBytes = 23'552;

// One encode of the budget loop: the frame at a largest side and a quality.
using ThumbnailEncoder = std::function<Result<ThumbnailJpeg>(std::uint32_t max_dim, std::uint8_t quality)>;

struct BudgetFit {
  ThumbnailJpeg jpeg;
  std::uint8_t quality = 0;
  std::uint32_t scale_passes = 0;
};

struct BudgetOutcome {
  std::optional<BudgetFit> fit;       // none: an encoder error or over budget
  std::string error;                  // the encoder's text, or "student thumbnail jpeg over budget"
  std::uint32_t over_budget_dim = 0;  // the dimension the over-budget warning names
};

// Quality steps of 10 down to 30 (starting at the quality clamped to 30..80), then smaller sides (3/4 each, not
// below 160) for at most 4 passes; the first JPEG of at most kThumbnailMaxBytes wins.
BudgetOutcome compress_to_budget(std::uint32_t max_dim, std::uint8_t quality, const ThumbnailEncoder& encode);

}  // namespace tovanta::screenshare::capture
