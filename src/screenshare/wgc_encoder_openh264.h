#pragma once
// The software H.264 encoder of this platform (openh264): I420 input, screen-content rate control with frame
// skipping, so that the output follows the target bitrate also when it is lowered.

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include "screenshare/wgc_encoder.h"

namespace tovanta::screenshare {

// The name the encoder identity reports for this encoder.
inline constexpr std::string_view kOpenH264EncoderName = "software-openh264";

// How the encoder trades CPU for compression; an absent value keeps the library's default. The defaults are the
// settings chosen by measurement (bench/codec compares them with the alternatives on scrolling and text-heavy
// screen content; bench/codec/README.md holds the table).
struct OpenH264Tuning {
  // One thread and one slice: more threads and slices cost as much CPU or more, at the same bits and similarity
  // and no higher frame rate at 1080p30.
  std::uint32_t threads = 1;  // 0 picks a count from the machine's cores
  std::uint32_t slices = 1;   // 0: one per thread
  enum class Complexity { low, medium, high };
  // The library's own: no complexity mode or option measured apart from the noise of a shared machine.
  std::optional<Complexity> complexity;
  // Camera usage is cheaper but overshoots the bitrate and smears scrolling text.
  bool screen_content = true;
  std::optional<bool> adaptive_quant;
  std::optional<bool> background_detection;
};

std::unique_ptr<EncoderCandidate> make_openh264_candidate(OpenH264Tuning tuning = {});

}  // namespace tovanta::screenshare
