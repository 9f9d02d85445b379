/*
 * Computes where a scaled picture sits inside an output frame, and scales BGRA pixels with libyuv.
 * The two are independent: the layout only yields numbers, and the scaler takes whatever size it
 * is given.
 */
#include "screenshare/wgc_resize.h"

#include <libyuv/scale_argb.h>

#include <algorithm>

#include "screenshare/library_error.h"

namespace tovanta::screenshare {

namespace {

// Keeps the divisors in fit_letterbox from being zero.
std::uint32_t at_least_two(std::uint32_t side) { return side < 3 ? 2 : side; }
// Clears the lowest bit: 1081 becomes 1080, and 3 becomes 2.
std::uint32_t even_at_least_two(std::uint32_t side) { return at_least_two(side) & ~1u; }

}  // namespace

LetterboxLayout fit_letterbox(FrameSize input, FrameSize output) {
  LetterboxLayout layout;
  layout.input = {at_least_two(input.width), at_least_two(input.height)};
  layout.output = {even_at_least_two(output.width), even_at_least_two(output.height)};

  const std::uint64_t in_w = layout.input.width, in_h = layout.input.height;
  const std::uint64_t out_w = layout.output.width, out_h = layout.output.height;
  std::uint64_t content_w = out_w, content_h = out_h;
  // Compares aspect ratios by cross-multiplying in 64 bits, without rounding or 32-bit overflow.
  // For 1280x1024 into 1920x1080 the height limits: the width is 1,382,912 / 1024 = 1350, the
  // margin 570, left 284, and 286 remain on the right.
  if (in_h * out_w >= in_w * out_h) {
    content_w = std::uint64_t{even_at_least_two(static_cast<std::uint32_t>((out_h * in_w + in_h / 2) / in_h))};
  } else {
    content_h = std::uint64_t{even_at_least_two(static_cast<std::uint32_t>((out_w * in_h + in_w / 2) / in_w))};
  }
  const std::uint64_t margin_x = out_w > content_w ? out_w - content_w : 0;
  const std::uint64_t margin_y = out_h > content_h ? out_h - content_h : 0;

  // Rounding alone can cause a tiny margin: 1366x768 into 1920x1080 gives a height of 1078, and
  // that margin of 2 is stretched away.
  if (margin_x >= 3 || margin_y >= 3) {
    layout.letterboxed = true;
    layout.content = {static_cast<std::uint32_t>(std::min(content_w, out_w)),
                      static_cast<std::uint32_t>(std::min(content_h, out_h))};
    // Offsets stay even so that 2x2 chroma blocks line up; an uneven split leaves the extra pixels right or below.
    layout.left = static_cast<std::uint32_t>(2 * (margin_x / 4));
    layout.top = static_cast<std::uint32_t>(2 * (margin_y / 4));
  } else {
    layout.content = layout.output;
  }
  return layout;
}

Status scale_bgra(const BgraFrameView& source, std::uint32_t width, std::uint32_t height,
                  std::vector<std::uint8_t>& target) {
  // The target is resized before scaling, so a failure leaves it changed.
  target.resize(std::size_t{width} * height * 4);
  const int rc = libyuv::ARGBScale(source.data, static_cast<int>(source.stride), static_cast<int>(source.width),
                                   static_cast<int>(source.height), target.data(), static_cast<int>(width * 4),
                                   static_cast<int>(width), static_cast<int>(height), libyuv::kFilterBox);
  if (rc != 0) return fail("ARGBScale: " + library_error(rc, "invalid scaling arguments"));
  return {};
}

}  // namespace tovanta::screenshare
