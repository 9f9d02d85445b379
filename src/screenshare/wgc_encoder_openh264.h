#pragma once
// The software H.264 encoder of this platform (openh264): I420 input, screen-content rate control with frame
// skipping, so that the output follows the target bitrate also when it is lowered.

#include <cstdint>
#include <memory>
#include <string_view>

#include "screenshare/wgc_encoder.h"

namespace tovanta::screenshare {

// The name the encoder identity reports for this encoder.
inline constexpr std::string_view kOpenH264EncoderName = "software-openh264";

// `threads` 0 picks a count from the machine's cores.
std::unique_ptr<EncoderCandidate> make_openh264_candidate(std::uint32_t threads = 0);

}  // namespace tovanta::screenshare
