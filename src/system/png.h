#pragma once
// Icons as PNG images: resampling to a square size and encoding with zlib.

#include <cstdint>
#include <string>

#include "core/result.h"
#include "platform/window_icons.h"

namespace tovanta::system {

// Area-weighted resampling in premultiplied alpha, so transparent edges do not darken.
platform::IconImage resize_icon(const platform::IconImage& icon, int width, int height);

// An 8-bit RGBA, non-interlaced PNG file. Fails for an empty image or a pixel buffer of the wrong size.
Result<std::string> encode_png(const platform::IconImage& image);

}  // namespace tovanta::system
