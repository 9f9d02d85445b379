// The playout-delay header extension: its three bytes, and what the element writes into a packet.

#include "platform/linux/webrtc/playout_delay_ext.h"

#include <gst/gst.h>
#include <gtest/gtest.h>

#include <array>

namespace tovanta::platform::webrtc::gst {
namespace {

// Checks the extension at two levels. The plain functions are run over a table that packs each
// delay and parses the bytes back, and the GStreamer element is then made to write into a buffer.
// In the table the value read back may differ from the one given, because packing rounds and caps.
TEST(PlayoutDelayExtension, BytesCarryTwelveBitsOfTensOfMilliseconds) {
  struct Case {
    PlayoutDelay delay;
    std::array<std::uint8_t, 3> bytes;
    PlayoutDelay read_back;
  };
  // Each delay is counted in steps of 10 ms and takes 12 bits, minimum first. For 100 and 200 the
  // steps are 0x00a and 0x014, giving 00 a0 14. For 5 and 15 they are 1 and 2, which read back as
  // 10 and 20. The cap is 0xfff, or 4095 steps.
  for (const Case& c : {
           Case{{0, 0}, {0x00, 0x00, 0x00}, {0, 0}},          // show at once
           Case{{100, 200}, {0x00, 0xa0, 0x14}, {100, 200}},  // 10 and 20 steps
           Case{{5, 15}, {0x00, 0x10, 0x02}, {10, 20}},       // rounded up to whole steps
           Case{{40950, 40950}, {0xff, 0xff, 0xff}, {40950, 40950}},
           Case{{99'999, 1'000'000}, {0xff, 0xff, 0xff}, {40950, 40950}},  // capped, not wrapped
       }) {
    EXPECT_EQ(playout_delay_bytes(c.delay), c.bytes) << c.delay.min_ms << "/" << c.delay.max_ms;
    EXPECT_EQ(parse_playout_delay(c.bytes.data(), c.bytes.size()), c.read_back);
  }
  const std::uint8_t short_data[] = {0, 0};
  EXPECT_FALSE(parse_playout_delay(short_data, 2));
}

TEST(PlayoutDelayExtension, TheElementWritesZeroDelay) {
  gst_init(nullptr, nullptr);
  // The new element has a floating reference; sinking it makes this test the owner, matched by the
  // unref at the end.
  GstRTPHeaderExtension* ext = GST_RTP_HEADER_EXTENSION(gst_object_ref_sink(make_playout_delay_extension(6, {0, 0})));
  EXPECT_STREQ(gst_rtp_header_extension_get_uri(ext), kPlayoutDelayUri);
  EXPECT_EQ(gst_rtp_header_extension_get_id(ext), 6u);
  const auto flags = gst_rtp_header_extension_get_supported_flags(ext);
  EXPECT_TRUE(flags & GST_RTP_HEADER_EXTENSION_ONE_BYTE);
  EXPECT_TRUE(flags & GST_RTP_HEADER_EXTENSION_TWO_BYTE);
  GstBuffer* input = gst_buffer_new();
  ASSERT_EQ(gst_rtp_header_extension_get_max_size(ext, input), 3u);
  GstBuffer* output = gst_rtp_buffer_new_allocate(0, 0, 0);
  // The fourth byte is a guard: it must keep 0xaa, showing that the write stops after three.
  std::array<std::uint8_t, 4> data{0xaa, 0xaa, 0xaa, 0xaa};
  EXPECT_EQ(gst_rtp_header_extension_write(ext, input, GST_RTP_HEADER_EXTENSION_ONE_BYTE, output, data.data(), 4), 3);
  EXPECT_EQ(data, (std::array<std::uint8_t, 4>{0, 0, 0, 0xaa}));
  gst_buffer_unref(output);
  gst_buffer_unref(input);
  gst_object_unref(ext);
}

}  // namespace
}  // namespace tovanta::platform::webrtc::gst
