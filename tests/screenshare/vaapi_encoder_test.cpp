// The VA-API encoder candidate: where this machine has no VA device (or none that encodes H.264) its failure text
// names why and becomes the software encoder's fallback reason; where it has one, the encode path runs. Whichever
// path cannot run here is skipped with a message that says so.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "platform/linux/vaapi/vaapi_h264_encoder.h"
#include "screenshare/annex_b.h"
#include "screenshare/wgc_encoder_openh264.h"

namespace tovanta::platform::vaapi {
namespace {

using namespace screenshare;

// 30 fps is a rate the software encoder keeps as it is, so the effective_fps of 30 checked below
// holds without clamping.
constexpr EncoderSettings kSettings{.width = 640, .height = 360, .fps = 30, .bitrate = 2'000'000};

// Bytes that do not split as Annex B count as not having the unit, so a malformed stream fails the
// caller's expectation.
bool has_unit(const EncoderOutput& output, int type) {
  auto units = screenshare::testing::split_annex_b(output.bytes);
  return units &&
         std::ranges::any_of(*units, [&](const screenshare::testing::NalUnit& unit) { return unit.type == type; });
}

TEST(VaapiCandidate, WithoutADeviceItFailsWithTheReasonThatTheSoftwareIdentityCarries) {
  // The candidate is opened on its own first to learn its failure text, which the chain must
  // repeat word for word below.
  auto opened = make_vaapi_h264_candidate()->open(kSettings);
  if (opened) GTEST_SKIP() << "NOT RUN: this machine has a VA H.264 encoder, so the candidate did not fail";
  if (!std::filesystem::exists("/dev/dri")) {
    EXPECT_EQ(opened.error(), "no VA device: no DRM render node under /dev/dri");
  } else {
    EXPECT_FALSE(opened.error().empty());
  }

  // The identity lives in a slot shared across opens. Clearing it keeps a record from an earlier
  // open from satisfying the checks below.
  clear_encoder_identity();
  auto encoder = open_h264_encoder(vaapi_then_software_candidates(), kSettings);
  ASSERT_TRUE(encoder) << encoder.error();
  EXPECT_EQ((*encoder)->input_format(), PixelFormat::i420);
  const auto identity = current_encoder_identity();
  ASSERT_TRUE(identity);
  EXPECT_FALSE(identity->hardware);
  EXPECT_EQ(identity->name, kOpenH264EncoderName);
  EXPECT_EQ(identity->fallback_reason,
            "ActivateObject(hardware): all 1 candidate(s) failed [#0 vaapi-h264: " + opened.error() + "]");
  EXPECT_EQ(identity->effective_fps, 30u);
}

TEST(VaapiCandidate, WithADeviceItEncodesKeyframesOnTheIntervalAndOnRequest) {
  auto opened = make_vaapi_h264_candidate()->open(kSettings);
  if (!opened)
    GTEST_SKIP() << "NOT RUN: the VA-API encode path was not tested, no VA H.264 encoder here: " << opened.error();
  H264Encoder& encoder = **opened;
  ASSERT_EQ(encoder.input_format(), PixelFormat::nv12);
  YuvFrame frame(PixelFormat::nv12, kSettings.width, kSettings.height);
  std::vector<bool> keyframes;
  for (int i = 0; i < 8; ++i) {
    // Flat luma that gets 10 levels brighter per frame, from 40 up to 110 at i = 7.
    std::fill(frame.y(), frame.y() + std::size_t{kSettings.width} * kSettings.height,
              static_cast<std::uint8_t>(40 + i * 10));
    // The bitrate drops between two deltas. Frame 6 is expected as a delta below, so the change
    // must not force a keyframe.
    if (i == 6) {
      ASSERT_TRUE(encoder.set_encoder_bitrate(1'000'000));
    }
    // Times are in 100 ns units, so 333'333 is one frame at 30 fps.
    auto output = encoder.encode_frame(frame, i == 4, i * 333'333);
    ASSERT_TRUE(output) << output.error();
    ASSERT_TRUE(*output) << "frame " << i;
    if (i == 0) {
      EXPECT_TRUE(has_unit(**output, 7)) << "no sequence parameter set before the first picture";
      EXPECT_TRUE(has_unit(**output, 5)) << "the first picture is not an IDR picture";
    }
    keyframes.push_back((*output)->keyframe);
  }
  // Frame 0 opens the stream and frame 4 was requested.
  EXPECT_EQ(keyframes, (std::vector<bool>{true, false, false, false, true, false, false, false}));
  EXPECT_EQ(encoder.settings().bitrate, 1'000'000u);
}

}  // namespace
}  // namespace tovanta::platform::vaapi
