// The webrtcbin engine's SDP text helpers on descriptions as peers send them, and as they should not.

#include "platform/linux/webrtc/sdp_lines.h"

#include <gtest/gtest.h>

namespace tovanta::platform::webrtc {
namespace {

constexpr std::string_view kAnswer =
    "v=0\r\n"
    "o=- 1 2 IN IP4 127.0.0.1\r\n"
    "s=-\r\n"
    "m=video 9 UDP/TLS/RTP/SAVPF 102 96\r\n"
    "c=IN IP4 0.0.0.0\r\n"
    "a=mid:video0\r\n"
    "m=application 9 UDP/DTLS/SCTP webrtc-datachannel\r\n"
    "a=sctp-port:5000\r\n"
    "m=audio 9 UDP/TLS/RTP/SAVPF 111\r\n"
    "a=mid:2\r\n";

TEST(SdpLines, MediaIdsInSectionOrder) {
  EXPECT_EQ(sdp_media_ids(kAnswer), (std::vector<std::string>{"video0", "", "2"}));
  EXPECT_EQ(sdp_media_ids("v=0\nm=video 9 RTP/AVP 96\na=mid:last"), (std::vector<std::string>{"last"}));
  EXPECT_TRUE(sdp_media_ids("v=0\r\na=mid:x\r\n").empty());
  EXPECT_EQ(sdp_media_ids("\nm=\na=mid:"), (std::vector<std::string>{""}));
}

TEST(SdpLines, FirstVideoPayloadType) {
  EXPECT_EQ(sdp_first_video_payload_type(kAnswer), 102);
  struct Case {
    std::string_view sdp;
    std::optional<int> expected;
  };
  const std::vector<Case> cases = {
      {"m=video 9 RTP/AVP\r\n", std::nullopt},                   // no payload type
      {"m=video 9 RTP/AVP x96\r\n", std::nullopt},               // not a number
      {"m=video 9 RTP/AVP 96abc", 96},                           // the number it begins with
      {"m=audio 9 RTP/AVP 111\r\n", std::nullopt},               // no video section
      {"m=video 9 RTP/AVP 99999999999999999999", std::nullopt},  // does not fit: refused, not wrapped
      {"m=video ", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(sdp_first_video_payload_type(c.sdp), c.expected) << c.sdp;
}

TEST(SdpLines, GatheredCandidatesGoToTheEndOfTheirSections) {
  const std::string sdp = "v=0\r\nm=video 9 X 96\r\na=mid:0\r\nm=application 9 Y z\r\na=mid:1\r\n";
  EXPECT_EQ(sdp_with_candidates(sdp, {{1, "candidate:b"}, {0, "candidate:a"}, {7, "candidate:lost"}}),
            "v=0\r\nm=video 9 X 96\r\na=mid:0\r\na=candidate:a\r\nm=application 9 Y z\r\na=mid:1\r\na=candidate:b\r\n");
  // A last line without its line end is not run together with the candidate after it.
  EXPECT_EQ(sdp_with_candidates("m=video 9 X 96\na=mid:0", {{0, "candidate:a"}}),
            "m=video 9 X 96\na=mid:0\r\na=candidate:a\r\n");
  // Without media sections there is nowhere to put them.
  EXPECT_EQ(sdp_with_candidates("v=0\r\n", {{0, "candidate:a"}}), "v=0\r\n");
}

TEST(SdpLines, DataChannelSectionsWithoutASizeDeclareOne) {
  const std::string sdp =
      "v=0\r\nm=video 9 X 96\r\na=mid:0\r\nm=application 9 UDP/DTLS/SCTP webrtc-datachannel\r\na=sctp-port:5000\r\n"
      "a=mid:1\r\n";
  EXPECT_EQ(sdp_with_max_message_size(sdp, 262'144),
            "v=0\r\nm=video 9 X 96\r\na=mid:0\r\nm=application 9 UDP/DTLS/SCTP webrtc-datachannel\r\n"
            "a=sctp-port:5000\r\na=max-message-size:262144\r\na=mid:1\r\n");
  // A declared size stays as it is; a description without a data channel is unchanged.
  const std::string declared = "m=application 9 Y z\r\na=max-message-size:1000\r\na=sctp-port:5000\r\n";
  EXPECT_EQ(sdp_with_max_message_size(declared, 262'144), declared);
  EXPECT_EQ(sdp_with_max_message_size("v=0\r\nm=video 9 X 96\r\n", 262'144), "v=0\r\nm=video 9 X 96\r\n");
  EXPECT_EQ(sdp_with_max_message_size("m=application 9 Y z\na=sctp-port:5000", 5),
            "m=application 9 Y z\na=sctp-port:5000\r\na=max-message-size:5\r\n");
}

TEST(SdpLines, VideoMsidNamesStreamAndTrackOfTheFirstVideoSection) {
  const std::string two_videos = std::string("v=0\r\n") +
                                 "m=audio 9 RTP/AVP 111\r\na=mid:a\r\n"
                                 "m=video 9 RTP/AVP 96\r\na=mid:v1\r\na=rtcp-mux\r\n"
                                 "m=video 9 RTP/AVP 97\r\na=mid:v2\r\n";
  EXPECT_EQ(sdp_with_video_msid(two_videos, "halvorn-broadcast-7", "teacher-broadcast-video"),
            "v=0\r\nm=audio 9 RTP/AVP 111\r\na=mid:a\r\n"
            "m=video 9 RTP/AVP 96\r\na=mid:v1\r\na=msid:halvorn-broadcast-7 teacher-broadcast-video\r\n"
            "a=rtcp-mux\r\nm=video 9 RTP/AVP 97\r\na=mid:v2\r\n");

  struct Case {
    std::string_view sdp, stream, track, expected;
  };
  const std::vector<Case> cases = {
      // No mid: at the end of the section, which lacked its line end.
      {"v=0\r\nm=video 9 RTP/AVP 96\r\na=rtcp-mux", "s", "t",
       "v=0\r\nm=video 9 RTP/AVP 96\r\na=rtcp-mux\r\na=msid:s t\r\n"},
      {"m=video 9 RTP/AVP 96\r\na=mid:0\r\n", "s", "", "m=video 9 RTP/AVP 96\r\na=mid:0\r\na=msid:s\r\n"},
      // Unchanged: already named, no video, ids that would break the line.
      {"m=video 9 RTP/AVP 96\r\na=msid:x y\r\na=mid:0\r\n", "s", "t",
       "m=video 9 RTP/AVP 96\r\na=msid:x y\r\na=mid:0\r\n"},
      {"m=application 9 UDP/DTLS/SCTP webrtc-datachannel\r\n", "s", "t",
       "m=application 9 UDP/DTLS/SCTP webrtc-datachannel\r\n"},
      {"m=video 9 RTP/AVP 96\r\n", "s\r\na=x", "t", "m=video 9 RTP/AVP 96\r\n"},
      {"m=video 9 RTP/AVP 96\r\n", "s", "t u", "m=video 9 RTP/AVP 96\r\n"},
      {"m=video 9 RTP/AVP 96\r\n", "", "t", "m=video 9 RTP/AVP 96\r\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(sdp_with_video_msid(c.sdp, c.stream, c.track), c.expected) << c.sdp;
}

}  // namespace
}  // namespace tovanta::platform::webrtc
