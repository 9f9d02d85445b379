#pragma once
// The chain of H.264 encoder candidates a capture pipeline opens its encoder from (hardware first, then software),
// and the process-wide record of the encoder opened last. The encoder port itself is platform/h264_encoder.h.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "core/result.h"
#include "platform/h264_encoder.h"
#include "screenshare/video_frame.h"

namespace tovanta::screenshare {

using platform::CandidateList;
using platform::EncoderCandidate;
using platform::EncoderCandidates;
using platform::EncoderOutput;
using platform::EncoderSettings;
using platform::H264Encoder;

// The candidates of this platform.
EncoderCandidates platform_encoder_candidates();

// Opens the first hardware candidate that opens. Failures: "no hardware H.264 encoder MFT found",
// "ActivateObject(hardware): all {} candidate(s) failed [#0 name: error; ...]".
Result<std::unique_ptr<H264Encoder>> create_hardware_h264_encoder(const CandidateList& candidates,
                                                                  const EncoderSettings& settings);
// Opens the first software candidate, at most 30 fps, after the hardware attempt failed with `hardware_failure`.
// Failures: "No H.264 encoder MFT found" or the candidate's own text.
Result<std::unique_ptr<H264Encoder>> create_software_h264_encoder(const CandidateList& candidates,
                                                                  const EncoderSettings& settings,
                                                                  std::string_view hardware_failure);
// Hardware first, software with the hardware failure text second. The opened encoder's identity is stored.
Result<std::unique_ptr<H264Encoder>> open_h264_encoder(const EncoderCandidates& candidates,
                                                       const EncoderSettings& settings);

// ---- the encoder opened last ------------------------------------------------------------------------------------

struct EncoderIdentity {
  bool hardware = false;
  std::string name;  // the hardware candidate's name ("unknown" when it has none), or the software candidate's
  std::optional<std::string> fallback_reason;  // the hardware failure text for a software encoder
  std::uint32_t effective_fps = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool operator==(const EncoderIdentity&) const = default;
};

// {"hardware", "name", "fallbackReason", "effectiveFps", "width", "height"} in this order.
OrderedJson encoder_identity_json(const EncoderIdentity& identity);

// The process-wide slot; safe from any thread.
void store_encoder_identity(EncoderIdentity identity);
void clear_encoder_identity();
std::optional<EncoderIdentity> current_encoder_identity();

}  // namespace tovanta::screenshare
