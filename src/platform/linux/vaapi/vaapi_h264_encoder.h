#pragma once
// The hardware H.264 encoder candidate of Linux: VA-API on the first DRM render node that offers Constrained
// Baseline encoding with constant bitrate. NV12 input; a keyframe every fps x 4 frames and on request, one
// reference frame and no B-frames (low latency), the bitrate changeable while running. Opening fails with a text
// that names why (no render node, no VA driver, no H.264 encode entry point, no constant bitrate), which the
// encoder chain reports as the fallback reason of the software encoder.
//
// Threads: like every H264Encoder, an opened encoder belongs to the pipeline thread that opened it.

#include <memory>
#include <string_view>

#include "platform/h264_encoder.h"

namespace tovanta::platform::vaapi {

inline constexpr std::string_view kVaapiEncoderName = "vaapi-h264";

std::unique_ptr<EncoderCandidate> make_vaapi_h264_candidate();

// VA-API first, then the software encoder.
EncoderCandidates vaapi_then_software_candidates();

}  // namespace tovanta::platform::vaapi
