#pragma once
// Geometry of fitting a captured picture into the encoder's frame (scaled to fit, aspect ratio kept, centred on
// black), and the scaling of BGRA pictures.

#include <cstdint>
#include <vector>

#include "core/result.h"
#include "screenshare/video_frame.h"

namespace tovanta::screenshare {

struct FrameSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool operator==(const FrameSize&) const = default;
};

struct LetterboxLayout {
  FrameSize input;    // normalised: each side at least 2
  FrameSize output;   // normalised: each side at least 2 and even
  FrameSize content;  // the scaled picture inside the output
  std::uint32_t left = 0;
  std::uint32_t top = 0;
  // False when the margins are at most 2 pixels on both axes: the picture is stretched over the whole output.
  bool letterboxed = false;
};

// Input sides below 3 become 2; output sides below 3 become 2 and are then rounded down to even.
LetterboxLayout fit_letterbox(FrameSize input, FrameSize output);

// Scales `source` to `width` x `height` into `target` (packed rows, resized as needed). Failure: "ARGBScale: {}".
Status scale_bgra(const BgraFrameView& source, std::uint32_t width, std::uint32_t height,
                  std::vector<std::uint8_t>& target);

}  // namespace tovanta::screenshare
