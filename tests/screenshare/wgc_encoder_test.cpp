/*
 * Checks how an H.264 encoder is chosen and how the openh264 one behaves. In the first half,
 * open_h264_encoder walks through fake candidates that fail or open on demand; the tests read the
 * result from the returned encoder, the captured log and the shared identity slot that
 * current_encoder_identity reads. In the second half, real openh264 encoders get pictures from a
 * Scene with rising sample times, and the tests examine the NAL units, keyframe positions and byte
 * counts that come out. A log capture has to exist before the chain runs, or its lines are missed.
 */
#include "screenshare/wgc_encoder.h"

#include <gtest/gtest.h>

#include <random>

#include "fakes/capture_sink.h"
#include "screenshare/annex_b.h"
#include "screenshare/encoded_frame.h"
#include "screenshare/wgc_encoder_openh264.h"

namespace tovanta::screenshare {
namespace {

using testing::kNalIdr;
using testing::kNalPps;
using testing::kNalSps;
using testing::split_annex_b;

// ---- the candidate chain, on fake candidates ------------------------------------------------------------------

class FakeEncoder final : public H264Encoder {
 public:
  // Keeps the settings it was opened with, so settings() reveals what the chain passed on, such as
  // a clamped frame rate.
  explicit FakeEncoder(EncoderSettings settings) : settings_(settings) {}
  PixelFormat input_format() const override { return PixelFormat::nv12; }
  EncoderSettings settings() const override { return settings_; }
  // Success without output. The chain tests open encoders but do not feed them pictures.
  Result<std::optional<EncoderOutput>> encode_frame(const YuvFrame&, bool, std::int64_t) override {
    return std::nullopt;
  }
  Result<std::optional<EncoderOutput>> poll_encoder_output() override { return std::nullopt; }
  Status set_encoder_bitrate(std::uint32_t bps) override {
    settings_.bitrate = bps;
    return {};
  }

 private:
  EncoderSettings settings_;
};

// Opens a FakeEncoder, or fails with the given text when there is one.
class FakeCandidate final : public EncoderCandidate {
 public:
  FakeCandidate(std::string name, std::optional<std::string> failure, int* opens)
      : name_(std::move(name)), failure_(std::move(failure)), opens_(opens) {}
  std::string name() const override { return name_; }
  Result<std::unique_ptr<H264Encoder>> open(const EncoderSettings& settings) override {
    // Counted before the failure check, so a failed attempt counts as an open too.
    ++*opens_;
    if (failure_) return fail(*failure_);
    return std::make_unique<FakeEncoder>(settings);
  }

 private:
  std::string name_;
  std::optional<std::string> failure_;
  // Not owned: it points into Chain::opens, which has to outlive the candidate's last open().
  int* opens_;
};

// Builds a candidate list and counts the opens per candidate. Slots 0 to 3 of opens belong to
// hardware and 4 to 7 to software, so a test can add at most four of each. The vector has its full
// size from the start because the candidates keep pointers to its elements, and growing it would
// leave them dangling.
struct Chain {
  EncoderCandidates candidates;
  std::vector<int> opens = std::vector<int>(8, 0);
  void hardware(std::string name, std::optional<std::string> failure = std::nullopt) {
    // The slot index is the list size before the push, so the first hardware candidate counts in
    // opens[0].
    candidates.hardware.push_back(
        std::make_unique<FakeCandidate>(std::move(name), std::move(failure), &opens[candidates.hardware.size()]));
  }
  void software(std::string name, std::optional<std::string> failure = std::nullopt) {
    // Offset by 4, so the second software candidate counts in opens[5].
    candidates.software.push_back(
        std::make_unique<FakeCandidate>(std::move(name), std::move(failure), &opens[4 + candidates.software.size()]));
  }
};

// 30 fps is what the software fallback clamps to, so these settings pass through the chain
// unchanged.
const EncoderSettings kSettings{.width = 1920, .height = 1080, .fps = 30, .bitrate = 4'000'000};

// Keeps the log order, so comparing the whole vector checks the sequence and also that no other
// warning was logged.
std::vector<std::string> warn_lines(const fakes::CaptureSink& sink) {
  std::vector<std::string> lines;
  for (const auto& record : sink.records()) {
    if (record.level == log::Level::warn) lines.push_back(record.message);
  }
  return lines;
}

TEST(EncoderChain, TwoFailingHardwareCandidatesFallBackToSoftware) {
  fakes::ScopedCapture capture;
  Chain chain;
  chain.hardware("GPU Encoder A", "Error { code: -19, message: \"No such device\" }");
  chain.hardware("", "Error { code: 1, message: \"invalid parameter\" }");
  chain.software("software-x");

  // 60 fps is above the software limit, which brings out the clamping warning and an effective
  // rate of 30.
  auto encoder = open_h264_encoder(chain.candidates, {.width = 1280, .height = 720, .fps = 60, .bitrate = 2'000'000});
  ASSERT_TRUE(encoder) << encoder.error();
  // The same text has to appear in the summary warning and in the identity's fallback_reason, with
  // candidates numbered from 0.
  const std::string reason =
      "ActivateObject(hardware): all 2 candidate(s) failed [#0 GPU Encoder A: Error { code: -19, message: \"No such "
      "device\" }; #1 unknown: Error { code: 1, message: \"invalid parameter\" }]";
  EXPECT_EQ(warn_lines(capture.sink()),
            (std::vector<std::string>{
                "[WGC] hardware encoder candidate #0 (GPU Encoder A) activation failed: Error { code: -19, message: "
                "\"No such device\" }",
                "[WGC] hardware encoder candidate #1 (unknown) activation failed: Error { code: 1, message: "
                "\"invalid parameter\" }",
                "[WGC] hardware (async MFT) H.264 encoder unavailable: " + reason + "; falling back to software MFT",
                "[WGC] software encoder fallback: clamping fps 60 -> 30",
            }));
  // The encoder itself was opened at the clamped rate; the identity does not merely report it.
  EXPECT_EQ((*encoder)->settings().fps, 30u);
  EXPECT_EQ(current_encoder_identity(), (EncoderIdentity{.hardware = false,
                                                         .name = "software-x",
                                                         .fallback_reason = reason,
                                                         .effective_fps = 30,
                                                         .width = 1280,
                                                         .height = 720}));
}

TEST(EncoderChain, FirstHardwareFailsSecondOpensThirdIsNotTried) {
  fakes::ScopedCapture capture;
  Chain chain;
  chain.hardware("A", "broken");
  chain.hardware("B");
  chain.hardware("C");
  chain.software("software-x");
  auto encoder = open_h264_encoder(chain.candidates, kSettings);
  ASSERT_TRUE(encoder);
  // The chain stops at the first hardware candidate that opens: A is tried once and fails, B
  // opens, and neither C nor the software candidate is touched.
  EXPECT_EQ(chain.opens[0], 1);
  EXPECT_EQ(chain.opens[1], 1);
  EXPECT_EQ(chain.opens[2], 0);
  EXPECT_EQ(chain.opens[4], 0);  // no software fallback
  EXPECT_EQ(warn_lines(capture.sink()),
            std::vector<std::string>{"[WGC] hardware encoder candidate #0 (A) activation failed: broken"});
  EXPECT_TRUE(capture.sink().contains("[WGC] hardware encoder candidate #1 activated: B"));
  // A's failure is logged but leaves no fallback_reason, since the chain still ended on hardware.
  EXPECT_EQ(current_encoder_identity(), (EncoderIdentity{.hardware = true,
                                                         .name = "B",
                                                         .fallback_reason = std::nullopt,
                                                         .effective_fps = 30,
                                                         .width = 1920,
                                                         .height = 1080}));
}

TEST(EncoderChain, NoCandidatesAndFailingSoftware) {
  fakes::ScopedCapture capture;
  // With both lists empty, the hardware step logs its reason and the returned error comes from the
  // software step.
  Chain none;
  auto missing = open_h264_encoder(none.candidates, kSettings);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "No H.264 encoder MFT found");
  EXPECT_TRUE(capture.sink().contains(
      "[WGC] hardware (async MFT) H.264 encoder unavailable: no hardware H.264 encoder MFT found; falling back"));
  EXPECT_FALSE(capture.sink().contains("clamping"));  // 30 fps is not clamped

  // Only the first software candidate is tried; its failure is the result.
  Chain chain;
  chain.software("first", "InitializeExt: Error { code: 1, message: \"invalid parameter\" }");
  chain.software("second");
  auto failed = open_h264_encoder(chain.candidates, kSettings);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "InitializeExt: Error { code: 1, message: \"invalid parameter\" }");
  // Slot 5 is the second software candidate, which stays unopened although the first one failed.
  EXPECT_EQ(chain.opens[5], 0);
}

TEST(EncoderIdentityRecord, JsonFormAndSlot) {
  const EncoderIdentity software{.hardware = false,
                                 .name = std::string(kOpenH264EncoderName),
                                 .fallback_reason = "no hardware H.264 encoder MFT found",
                                 .effective_fps = 30,
                                 .width = 1360,
                                 .height = 768};
  // The dumped text is compared as a whole, so key names, key order and number formatting are
  // fixed by this test.
  EXPECT_EQ(encoder_identity_json(software).dump(),
            R"({"hardware":false,"name":"software-openh264","fallbackReason":"no hardware H.264 encoder MFT found",)"
            R"("effectiveFps":30,"width":1360,"height":768})");
  EncoderIdentity hardware = software;
  hardware.hardware = true;
  hardware.fallback_reason.reset();
  EXPECT_EQ(encoder_identity_json(hardware)["fallbackReason"].dump(), "null");

  // The slot holds the last stored record until it is cleared, and reads as nullopt afterwards.
  store_encoder_identity(hardware);
  EXPECT_EQ(current_encoder_identity(), hardware);
  clear_encoder_identity();
  EXPECT_EQ(current_encoder_identity(), std::nullopt);
}

// ---- the openh264 encoder ---------------------------------------------------------------------------------------

// Screen-like content that costs bits on every frame: a scrolling gradient with a "video" of noise in its top-left
// quarter. (Noise over the whole picture makes screen-content mode code every frame as IDR.)
class Scene {
 public:
  Scene(std::uint32_t w, std::uint32_t h) : frame_(PixelFormat::i420, w, h) {
    // The count of two chroma planes starting at u() covers V as well, because V directly follows
    // U. At 128 the picture is grey, so the detail is all in the luma.
    std::fill(frame_.u(), frame_.u() + frame_.chroma_width() * frame_.chroma_height() * 2, 128);
  }
  // Redraws the one frame it owns and returns a reference to it, so a picture has to be encoded
  // before the next call overwrites it.
  const YuvFrame& next() {
    for (std::uint32_t y = 0; y < frame_.height(); ++y) {
      for (std::uint32_t x = 0; x < frame_.width(); ++x) {
        const bool video = x < frame_.width() / 2 && y < frame_.height() / 2;
        // The gradient moves on by 7 levels per picture and wraps at 256: pixel (100, 100) is 200
        // at step 0 and 207 at step 1.
        frame_.y()[y * frame_.width() + x] =
            static_cast<std::uint8_t>(video ? noise_() & 0xFF : (x + y + 7 * step_) & 0xFF);
      }
    }
    ++step_;
    return frame_;
  }

 private:
  YuvFrame frame_;
  std::uint32_t step_ = 0;
  // The fixed seed gives the same noise in every run, which keeps sizes and rates comparable.
  std::minstd_rand noise_{42};
};

// Time in 100 ns units. Multiplying before dividing avoids a growing rounding error: index 3 at 30
// fps is 1'000'000, not 3 * 333'333.
std::int64_t sample_time(int index, std::uint32_t fps) { return std::int64_t{index} * 10'000'000 / fps; }

TEST(OpenH264Encoder, IsThePlatformSoftwareEncoderAndPublishesItsIdentity) {
  // Goes through the real platform list instead of fakes. 60 fps is requested so that the clamp to
  // 30 shows in the identity.
  auto encoder =
      open_h264_encoder(platform_encoder_candidates(), {.width = 320, .height = 240, .fps = 60, .bitrate = 1'000'000});
  ASSERT_TRUE(encoder) << encoder.error();
  EXPECT_EQ((*encoder)->input_format(), PixelFormat::i420);
  EXPECT_EQ(current_encoder_identity(), (EncoderIdentity{.hardware = false,
                                                         .name = "software-openh264",
                                                         .fallback_reason = "no hardware H.264 encoder MFT found",
                                                         .effective_fps = 30,
                                                         .width = 320,
                                                         .height = 240}));
}

TEST(OpenH264Encoder, ConstrainedBaselineAnnexBWithIdrsExactlyWhereForced) {
  constexpr std::uint32_t kFps = 10;  // keyframe interval 40 frames: no scheduled IDR in this run
  auto encoder = make_openh264_candidate()->open({.width = 320, .height = 240, .fps = kFps, .bitrate = 5'000'000});
  ASSERT_TRUE(encoder) << encoder.error();
  Scene scene(320, 240);
  for (int i = 0; i < 30; ++i) {
    // 12 and 13 are adjacent, so a request right after an IDR must still give another one; 25 is a
    // request on its own.
    const bool force = i == 12 || i == 13 || i == 25;
    auto output = (*encoder)->encode_frame(scene.next(), force, sample_time(i, kFps));
    ASSERT_TRUE(output) << output.error();
    // An empty result is a legal answer meaning that no picture was produced, but at 5 Mbit/s for
    // 320x240 it should not happen.
    ASSERT_TRUE(output->has_value()) << "frame " << i << " skipped at a generous bitrate";
    auto units = split_annex_b((*output)->bytes);
    ASSERT_TRUE(units) << "frame " << i << " is not Annex B";

    const bool idr_expected = i == 0 || force;
    bool has_idr = false, has_sps = false, has_pps = false;
    for (const auto& unit : *units) {
      has_idr |= unit.type == kNalIdr;
      has_pps |= unit.type == kNalPps;
      if (unit.type == kNalSps) {
        has_sps = true;
        ASSERT_GE(unit.bytes.size(), 3u);
        // Byte 0 is the NAL header, byte 1 the profile and byte 2 the constraint flags. Profile 66
        // together with constraint_set1 marks Constrained Baseline. The size check above guards
        // these reads.
        EXPECT_EQ(unit.bytes[1], 66) << "profile_idc";
        EXPECT_TRUE(unit.bytes[2] & 0x40) << "constraint_set1_flag";
      }
    }
    EXPECT_EQ(has_idr, idr_expected) << "frame " << i;
    EXPECT_EQ((*output)->keyframe, idr_expected) << "frame " << i;
    // The parameter sets have to come with the IDR pictures, so that a decoder can start at any of
    // them. On a delta picture the pair must not be complete.
    EXPECT_EQ(has_sps && has_pps, idr_expected) << "frame " << i;
    if (i == 0) {
      EXPECT_EQ((*units)[0].type, kNalSps);
    }
  }
  // Nothing may be left waiting: the output of a picture came back from its own encode_frame call.
  EXPECT_EQ((*encoder)->poll_encoder_output(), std::nullopt);
}

TEST(OpenH264Encoder, KeyframeEveryFourSeconds) {
  constexpr std::uint32_t kFps = 5;
  auto encoder = make_openh264_candidate()->open({.width = 160, .height = 128, .fps = kFps, .bitrate = 2'000'000});
  ASSERT_TRUE(encoder);
  Scene scene(160, 128);
  std::vector<int> keyframes;
  // At 5 fps four seconds are 20 frames, and 41 frames are just enough to reach the third keyframe
  // at index 40.
  for (int i = 0; i < 41; ++i) {
    auto output = (*encoder)->encode_frame(scene.next(), false, sample_time(i, kFps));
    ASSERT_TRUE(output && *output) << "frame " << i;
    if ((*output)->keyframe) keyframes.push_back(i);
  }
  EXPECT_EQ(keyframes, (std::vector<int>{0, 20, 40}));
}

// Bytes per second over `frames` frames starting at `first`.
double measured_rate(H264Encoder& encoder, Scene& scene, int first, int frames, std::uint32_t fps) {
  std::size_t bytes = 0;
  for (int i = first; i < first + frames; ++i) {
    // The index also sets the sample time, so successive calls on one encoder must continue where
    // the last one ended.
    auto output = encoder.encode_frame(scene.next(), false, sample_time(i, fps));
    EXPECT_TRUE(output);
    if (output && *output) bytes += (*output)->bytes.size();
  }
  // The factor 8 turns bytes into bits: 45 frames at 15 fps last 3 s, so 750'000 bytes give
  // 2'000'000 bits per second. A skipped picture adds no bytes but still counts as time.
  return 8.0 * static_cast<double>(bytes) * fps / frames;
}

TEST(OpenH264Encoder, LoweredBitrateLowersTheOutputRate) {
  constexpr std::uint32_t kFps = 15;
  auto encoder = make_openh264_candidate()->open({.width = 320, .height = 240, .fps = kFps, .bitrate = 2'000'000});
  ASSERT_TRUE(encoder);
  Scene scene(320, 240);
  // The result is dropped: the first second contains the opening keyframe and the rate control's
  // start, which would distort the measurement.
  measured_rate(**encoder, scene, 0, 15, kFps);  // settle
  const double high = measured_rate(**encoder, scene, 15, 45, kFps);

  ASSERT_TRUE((*encoder)->set_encoder_bitrate(300'000));
  EXPECT_EQ((*encoder)->settings().bitrate, 300'000u);
  measured_rate(**encoder, scene, 60, 15, kFps);  // settle
  const double low = measured_rate(**encoder, scene, 75, 45, kFps);
  // The target falls to 0.15 of its old value, so a third leaves room for imprecise rate control.
  // The second limit, 450'000 bits per second, ties the result to the new target itself.
  EXPECT_LT(low, high / 3) << "high " << high << " bps, low " << low << " bps";
  EXPECT_LT(low, 300'000 * 1.5) << low;
}

TEST(OpenH264Encoder, RejectsPicturesOfAnotherSize) {
  auto encoder = make_openh264_candidate()->open({.width = 320, .height = 240, .fps = 30, .bitrate = 1'000'000});
  ASSERT_TRUE(encoder);
  // The format is the right one, so the size alone causes the refusal.
  auto output = (*encoder)->encode_frame(YuvFrame(PixelFormat::i420, 640, 480), false, 0);
  ASSERT_FALSE(output);
  EXPECT_EQ(output.error(), "EncodeFrame: picture 640x480 does not match the encoder's 320x240 I420");
}

TEST(EncodedFrameTimestamp, MicrosecondsFromSampleTime) {
  // Ten 100 ns units make a microsecond and the remainder is dropped, so 9 gives 0. Negative times
  // become 0 too, where plain division would give -2 for -20.
  EXPECT_EQ(timestamp_us_from_sample_time(333'333), 33'333);
  EXPECT_EQ(timestamp_us_from_sample_time(9), 0);
  EXPECT_EQ(timestamp_us_from_sample_time(-20), 0);
}

}  // namespace
}  // namespace tovanta::screenshare
