#pragma once
// The H.264 encoder port: an encoder of a capture pipeline and the candidates it is opened from. The platform
// implements it (hardware encoders, the software encoder); src/screenshare opens the chain and records the result.
// The output suits live screen broadcast: Constrained Baseline, constant bitrate, a keyframe every four seconds,
// low latency, keyframes on request and bitrate changes while running.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/result.h"
#include "platform/video_frame.h"

namespace tovanta::platform {

struct EncoderSettings {
  std::uint32_t width = 0;    // at least 2, even
  std::uint32_t height = 0;   // at least 2, even
  std::uint32_t fps = 1;      // at least 1
  std::uint32_t bitrate = 0;  // bits per second
};

// The access units one encoder call produced.
struct EncoderOutput {
  std::vector<std::uint8_t> bytes;  // Annex B, every unit of the call concatenated in delivery order
  bool keyframe = false;            // at least one of them is an IDR picture
};

// Owned and called by one pipeline thread only.
class H264Encoder {
 public:
  virtual ~H264Encoder() = default;

  // The picture format encode_frame() takes; the converter is built for it.
  virtual PixelFormat input_format() const = 0;
  // Width, height and frame rate in effect, and the bitrate now in force.
  virtual EncoderSettings settings() const = 0;

  // Encodes one picture of the encoder's size. `force_keyframe` applies to this picture only; `sample_time` is in
  // 100-nanosecond units. Nothing when the encoder has no output for this call (the rate control skipped the
  // picture, or an asynchronous encoder finishes it later).
  virtual Result<std::optional<EncoderOutput>> encode_frame(const YuvFrame& frame, bool force_keyframe,
                                                            std::int64_t sample_time) = 0;
  // Output that an asynchronous encoder finished after the last call; nothing for a synchronous one.
  virtual Result<std::optional<EncoderOutput>> poll_encoder_output() = 0;
  // Changes the target bitrate; on failure the old one stays in force.
  virtual Status set_encoder_bitrate(std::uint32_t bits_per_second) = 0;
};

// One encoder that may be opened on this machine.
class EncoderCandidate {
 public:
  virtual ~EncoderCandidate() = default;
  // Its friendly name; empty when it has none.
  virtual std::string name() const = 0;
  virtual Result<std::unique_ptr<H264Encoder>> open(const EncoderSettings& settings) = 0;
};

using CandidateList = std::vector<std::unique_ptr<EncoderCandidate>>;

struct EncoderCandidates {
  CandidateList hardware;  // tried in order; the first that opens is used
  CandidateList software;  // only the first is tried
};

}  // namespace tovanta::platform
