/*
 * Opens an H.264 encoder by trying the hardware candidates in order and then one software
 * candidate. The text of the hardware failure travels along the chain: it is logged, and kept as
 * the fallback reason if software opens. Each successful open records the encoder's identity in
 * one mutex-guarded slot shared by the whole process. A failed attempt leaves the slot as it was,
 * so it can still describe an earlier encoder until clear_encoder_identity is called.
 */
#include "screenshare/wgc_encoder.h"

#include <fmt/format.h>

#include <mutex>

#include "core/log.h"

namespace tovanta::screenshare {

namespace {

constexpr std::string_view kWgcEncoderTarget = "Tovanta::screenshare::wgc_encoder";
constexpr std::uint32_t kSoftwareMaxFps = 30;

std::string display_name(const EncoderCandidate& candidate) {
  std::string name = candidate.name();
  return name.empty() ? "unknown" : name;
}

// Holds a single identity, not one per pipeline: with several encoders open, the last one stored
// wins.
struct IdentitySlot {
  std::mutex mutex;
  std::optional<EncoderIdentity> identity;
};

IdentitySlot& identity_slot() {
  // A function-local static is built on first use, and the language makes that initialization
  // thread-safe.
  static IdentitySlot slot;
  return slot;
}

}  // namespace

Result<std::unique_ptr<H264Encoder>> create_hardware_h264_encoder(const CandidateList& candidates,
                                                                  const EncoderSettings& settings) {
  if (candidates.empty()) return fail("no hardware H.264 encoder MFT found");
  std::vector<std::string> failures;
  // List order is preference order: the first candidate that opens ends the search, and later ones
  // are never tried.
  for (std::size_t index = 0; index < candidates.size(); ++index) {
    const std::string name = display_name(*candidates[index]);
    auto opened = candidates[index]->open(settings);
    if (!opened) {
      log::warn(kWgcEncoderTarget, "[WGC] hardware encoder candidate #{} ({}) activation failed: {}", index, name,
                opened.error());
      // Failures are collected so that the final error names each candidate; with two it ends like
      // "all 2 candidate(s) failed [#0 A: x; #1 B: y]".
      failures.push_back(fmt::format("#{} {}: {}", index, name, opened.error()));
      continue;
    }
    log::info(kWgcEncoderTarget, "[WGC] hardware encoder candidate #{} activated: {}", index, name);
    // Read back from the opened encoder, so the identity reports the settings it runs with rather
    // than those requested.
    const EncoderSettings in_force = (*opened)->settings();
    store_encoder_identity({.hardware = true,
                            .name = name,
                            .fallback_reason = std::nullopt,
                            .effective_fps = in_force.fps,
                            .width = in_force.width,
                            .height = in_force.height});
    return std::move(*opened);
  }
  return fail(fmt::format("ActivateObject(hardware): all {} candidate(s) failed [{}]", candidates.size(),
                          fmt::join(failures, "; ")));
}

Result<std::unique_ptr<H264Encoder>> create_software_h264_encoder(const CandidateList& candidates,
                                                                  const EncoderSettings& settings,
                                                                  std::string_view hardware_failure) {
  log::warn(kWgcEncoderTarget, "[WGC] hardware (async MFT) H.264 encoder unavailable: {}; falling back to software MFT",
            hardware_failure);
  // A copy, because the caller's settings are const and the frame rate may be lowered: a request
  // for 60 fps opens with 30, one for 24 stays at 24.
  EncoderSettings effective = settings;
  if (effective.fps > kSoftwareMaxFps) {
    log::warn(kWgcEncoderTarget, "[WGC] software encoder fallback: clamping fps {} -> {}", effective.fps,
              kSoftwareMaxFps);
    effective.fps = kSoftwareMaxFps;
  }
  if (candidates.empty()) return fail("No H.264 encoder MFT found");
  // Unlike the hardware path there is no loop: if the front candidate fails, its error is returned
  // and the others are not tried.
  auto opened = candidates.front()->open(effective);
  if (!opened) return opened;
  const EncoderSettings in_force = (*opened)->settings();
  store_encoder_identity({.hardware = false,
                          .name = display_name(*candidates.front()),
                          .fallback_reason = std::string(hardware_failure),
                          .effective_fps = in_force.fps,
                          .width = in_force.width,
                          .height = in_force.height});
  return opened;
}

Result<std::unique_ptr<H264Encoder>> open_h264_encoder(const EncoderCandidates& candidates,
                                                       const EncoderSettings& settings) {
  auto hardware = create_hardware_h264_encoder(candidates.hardware, settings);
  if (hardware) return hardware;
  // `hardware` stays in scope during this call, so its error text can be passed on as a view.
  return create_software_h264_encoder(candidates.software, settings, hardware.error());
}

OrderedJson encoder_identity_json(const EncoderIdentity& identity) {
  OrderedJson json = OrderedJson::object();
  json["hardware"] = identity.hardware;
  json["name"] = identity.name;
  // The key is present for a hardware encoder too, with null as its value.
  json["fallbackReason"] = value_or_null(identity.fallback_reason);
  json["effectiveFps"] = identity.effective_fps;
  json["width"] = identity.width;
  json["height"] = identity.height;
  return json;
}

void store_encoder_identity(EncoderIdentity identity) {
  std::lock_guard lock(identity_slot().mutex);
  identity_slot().identity = std::move(identity);
}

void clear_encoder_identity() {
  std::lock_guard lock(identity_slot().mutex);
  identity_slot().identity.reset();
}

std::optional<EncoderIdentity> current_encoder_identity() {
  std::lock_guard lock(identity_slot().mutex);
  // Returns a copy made while the lock is held, so the caller can read it freely while another
  // thread stores a new identity.
  return identity_slot().identity;
}

}  // namespace tovanta::screenshare
