// The text functions on SDP and candidate lines.
#include "screenshare/broadcast/libdatachannel_runtime/lane_text.h"

#include <gtest/gtest.h>

namespace tovanta::screenshare::broadcast {
namespace {

// The label is read from the token after typ, so "TYP SrFlx" gives "srflx". A token such as
// "other", a line without typ and a typ with nothing behind it all fall back to "unknown".
TEST(LaneText, CandidateTypeLabelIgnoresCase) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"candidate:1 1 udp 1 10.0.0.1 5000 typ host", "host"},
      {"candidate:1 1 udp 1 10.0.0.1 5000 TYP SrFlx", "srflx"},
      {"candidate:1 1 udp 1 10.0.0.1 5000 typ relay raddr x", "relay"},
      {"candidate:1 1 udp 1 10.0.0.1 5000 typ other", "unknown"},
      {"candidate:1 1 udp 1 10.0.0.1 5000", "unknown"},
      {"candidate:1 1 udp 1 10.0.0.1 5000 typ", "unknown"},
  };
  for (const auto& [line, label] : cases) EXPECT_EQ(candidate_type_label(line), label) << line;
}

TEST(LaneText, TypeAndProtocolNeedACandidatePrefix) {
  // Outer blanks and the a= prefix are accepted, and both values come back in lower case.
  auto parsed = candidate_type_and_protocol("  a=candidate:1 1 UDP 5 10.0.0.5 5000 typ HOST ");
  EXPECT_EQ(parsed.protocol, "udp");
  EXPECT_EQ(parsed.type, "host");
  // The same fields without the prefix yield nothing, even though a protocol and a type could be
  // found by position.
  parsed = candidate_type_and_protocol("1 1 UDP 5 10.0.0.5 5000 typ host");
  EXPECT_FALSE(parsed.protocol);
  // The line ends before the protocol, its third field.
  parsed = candidate_type_and_protocol("candidate:1 1");
  EXPECT_FALSE(parsed.protocol);
  EXPECT_FALSE(parsed.type);
}

TEST(LaneText, CredentialsAndKeys) {
  EXPECT_EQ(sdp_ice_ufrag("v=0\na=ice-ufrag: u1 \na=ice-pwd:p\n"), "u1");
  EXPECT_FALSE(sdp_ice_credentials("v=0\na=ice-ufrag:u1\n"));
  // An empty ufrag counts as missing, so the pair is refused although the password is there.
  EXPECT_FALSE(sdp_ice_credentials("v=0\na=ice-ufrag:\na=ice-pwd:p\n"));
  // Line order and CRLF against LF make no difference.
  EXPECT_TRUE(same_ice_credentials("a=ice-ufrag:u\r\na=ice-pwd:p\r\n", "a=ice-pwd:p\na=ice-ufrag:u\n"));
  EXPECT_FALSE(same_ice_credentials(std::nullopt, "a=ice-pwd:p\na=ice-ufrag:u\n"));
  // The key trims the candidate text, puts 0 for the absent fourth value and leaves the other
  // absent ones empty. The expected literals are split because a hex escape swallows every hex
  // digit after it: \x1f followed by 3 would read as one escape.
  EXPECT_EQ(remote_ice_candidate_key({"p", "l", " candidate:1 ", std::nullopt, std::nullopt, 1, std::nullopt}),
            "candidate:1\x1f"
            "0\x1f\x1f");
  EXPECT_EQ(remote_ice_candidate_key({"p", "l", "candidate:1", "1", "uf", 1, 3}),
            "candidate:1\x1f"
            "1\x1f"
            "3\x1f"
            "uf");
}

}  // namespace
}  // namespace tovanta::screenshare::broadcast
