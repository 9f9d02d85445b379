// Local candidates: what the student may see, held back until the offer exists; candidate-text helpers.

#include <gtest/gtest.h>

#include "commands/screenshare.h"
#include "screenshare/broadcast/broadcast_support.h"
#include "screenshare/broadcast/candidates.h"

namespace tovanta::broadcast_test {
namespace {

// Builds a candidate with media line index 0 and no username fragment. Leaving out the mid gives a
// candidate whose media id has to be filled in from the offer.
rtc::IceCandidateInit candidate(std::string text, std::optional<std::string> mid = std::nullopt) {
  return {std::move(text), std::move(mid), 0, std::nullopt};
}

TEST(BroadcastCandidateText, SummaryTypeAndKey) {
  // The input mixes several oddities: the doubled prefix still yields foundation 7, the plus sign
  // before the port is accepted, and upper-case UDP and SRFLX come back in lower case. The type
  // found in the text wins over the fallback "unknown" passed last.
  const auto summary = bc::summarize_candidate(
      "candidate:candidate:7 1 UDP 1686052607 203.0.113.7 +50003 typ SRFLX raddr 10.0.0.2 rport 99999 tcptype", "0",
      std::nullopt, "unknown");
  EXPECT_EQ(summary.candidate_type, "srflx");
  EXPECT_EQ(summary.protocol, "udp");
  EXPECT_EQ(summary.priority, 1686052607u);
  EXPECT_EQ(summary.port, 50003);
  EXPECT_EQ(summary.related_port, std::nullopt);  // overflows 16 bits
  EXPECT_EQ(summary.tcp_type, std::nullopt);      // the last token has no value
  // Absent parts are written as a dash, so the unusable related port 99999 looks the same as a
  // missing one. Priority is not part of the key, so two candidates differing only there share it.
  EXPECT_EQ(summary.candidate_key,
            "foundation=7|protocol=udp|ip=203.0.113.7|port=50003|type=srflx|relatedAddress=10.0.0.2|relatedPort=-|"
            "sdpMid=0|sdpMLineIndex=-");
  // With too few fields none of them is taken, not even the protocol that is present. The type
  // then comes from the fallback argument, and the media line index is kept.
  EXPECT_EQ(bc::summarize_candidate("candidate:1 1 udp", std::nullopt, 3, "host").candidate_key,
            "foundation=-|protocol=-|ip=-|port=-|type=host|relatedAddress=-|relatedPort=-|sdpMid=-|sdpMLineIndex=3");
  EXPECT_EQ(bc::candidate_type_of("a b typ relay"), "relay");
  // This helper compares the type as written, unlike summarize_candidate, which accepted SRFLX
  // above.
  EXPECT_EQ(bc::candidate_type_of("a b typ RELAY"), "unknown");
  EXPECT_EQ(bc::candidate_type_of("a b typ"), "unknown");
}

TEST(BroadcastCandidateText, CanonicalVideoMidAndOfferCounts) {
  EXPECT_EQ(bc::canonical_video_mid("v=0\r\nm=audio 9 x\r\na=mid:0\r\nm=video 9 x\r\na=mid:1\r\n"), "1");
  EXPECT_EQ(bc::canonical_video_mid("v=0\r\nm=audio 9 x\r\na=mid:0\r\n"), std::nullopt);
  // A blank mid does not count, so the search goes on to the next video section and finds v2.
  EXPECT_EQ(bc::canonical_video_mid("m=video 9 x\r\na=mid: \r\nm=video 9 y\r\na=mid:v2\r\n"), "v2");
  // Types are counted in lower case, and a candidate line without typ is counted as "unknown"
  // rather than skipped.
  const auto counts = bc::offer_candidate_type_counts(
      "a=candidate:1 1 udp 1 10.0.0.1 1 TYP Host\r\na=candidate:2 1 udp 1 10.0.0.1 2 typ srflx\r\n"
      "a=candidate:3 1 udp 1 10.0.0.1 3\r\n");
  EXPECT_EQ(counts, (bc::CandidateTypeCounts{{"host", 1}, {"srflx", 1}, {"unknown", 1}}));
  EXPECT_TRUE(bc::offer_candidate_type_counts("v=0\r\n").empty());
  EXPECT_EQ(bc::count_sdp_candidates("v=0\r\n"), 0u);
}

TEST_F(BroadcastTest, LocalCandidatesAreClassifiedQueuedAndFlushedWithTheVideoMid) {
  // Seven candidates arrive while the peer is being created. Number 1 and both copies of number 3
  // may go to the student; 2, 4, 5 and 6 are discarded, each for a different reason.
  engine->on_connection([](fakes::FakePeerConnection& connection) {
    connection.script_local_candidates({
        candidate("candidate:1 1 udp 2122260223 192.168.1.20 40000 typ host"),          // forwarded, mid repaired
        candidate("candidate:2 1 udp 2122260223 abcd-1234.local 40001 typ host", "0"),  // mDNS
        candidate("candidate:3 1 udp 1686052607 203.0.113.7 40002 typ srflx raddr 192.168.1.20 rport 40000", "0"),
        candidate("candidate:4 1 udp 41885439 198.51.100.1 40003 typ relay", "0"),
        candidate("candidate:5 1 udp 1845501695 192.168.1.20 40004 typ prflx", "0"),
        candidate("candidate:6 1 udp 1845501695 192.168.1.20 40005", "0"),
        candidate("candidate:3 1 udp 1686052607 203.0.113.7 40002 typ srflx raddr 192.168.1.20 rport 40000", "0"),
    });
  });
  auto session = make_session("room.1");
  // The event name replaces the dot of room.1 with an underscore, while the payload keeps the
  // session id as it is.
  auto emitter = commands::make_local_ice_emitter(app, commands::broadcast_ice_event_name("room.1"));
  auto created = run(session->create_peer("p", emitter, {}));
  ASSERT_TRUE(created);

  std::vector<std::string> payloads;
  for (const auto& event : app.emitted()) {
    EXPECT_EQ(event.name, "screenshare:broadcast-ice-room_1");
    payloads.push_back(event.payload);
  }
  ASSERT_EQ(payloads.size(), 3u);
  // Candidate 1 came without a mid and leaves with "0", the mid of the offer's video section. It
  // could not be repaired on arrival, because the offer that supplies the mid did not exist yet.
  EXPECT_EQ(
      payloads[0],
      R"({"session_id":"room.1","peer_id":"p","candidate":"candidate:1 1 udp 2122260223 192.168.1.20 40000 typ host","sdp_mid":"0","sdp_m_line_index":0,"username_fragment":null})");
  // Only the three candidates that may be forwarded are queued. Filtering happens before the
  // queue, so the four discarded ones do not show up as dropped after the local description
  // either.
  EXPECT_EQ(logged("LOCAL_ICE_QUEUED_UNTIL_LOCAL_DESCRIPTION").size(), 3u);
  EXPECT_EQ(logged("LOCAL_ICE_GATHERING_COMPLETE").at(0),
            "[NativeBroadcast] ANDROID_REALTIME_UPLINK_LOCAL_ICE_GATHERING_COMPLETE session=room.1 peer=p "
            "candidateCount=7 flushedAfterLocalDescription=3 droppedAfterLocalDescription=0 canonicalVideoMid=0");

  // The counters count arrivals and the map holds distinct candidates. The repeated srflx
  // therefore makes 7 gathered (3 forwarded and 4 discarded) but only 6 records, and the type
  // counts add up to 7 as well.
  const auto ledger = peek(session).peers.at("p").local_ice_ledger->copy();
  EXPECT_EQ(ledger.gathered, 7u);
  EXPECT_EQ(ledger.forwarded, 3u);
  EXPECT_EQ(ledger.discarded, 4u);
  EXPECT_EQ(ledger.candidates.size(), 6u);  // the repeated srflx keeps one record
  EXPECT_EQ(ledger.type_counts,
            (bc::CandidateTypeCounts{{"host", 2}, {"prflx", 1}, {"relay", 1}, {"srflx", 2}, {"unknown", 1}}));
  EXPECT_EQ(ledger.forwarded_type_counts, (bc::CandidateTypeCounts{{"host", 1}, {"srflx", 2}}));
  // Keying by type loses nothing here: of the two host candidates only the mDNS one has a discard
  // reason, and the other discarded types occur once each.
  std::map<std::string, std::string> reasons;
  for (const auto& [key, record] : ledger.candidates)
    if (record.discard_reason) reasons[record.summary.candidate_type] = *record.discard_reason;
  EXPECT_EQ(reasons, (std::map<std::string, std::string>{{"host", "mdns_host"},
                                                         {"prflx", "peer_reflexive_not_forwarded"},
                                                         {"relay", "relay_not_allowed"},
                                                         {"unknown", "unsupported_type"}}));

  // Once the offer exists, candidates pass straight through with their own media id.
  engine->broadcast_connections().at(0)->emit_local_candidate(
      candidate("candidate:9 1 udp 1686052607 203.0.113.9 40009 typ srflx", "video-x"));
  // Three flushed events plus this one. The mid "video-x" is kept as it came, since the canonical
  // mid is only filled in for queued candidates.
  ASSERT_EQ(app.emitted().size(), 4u);
  EXPECT_NE(app.emitted().back().payload.find(R"("sdp_mid":"video-x")"), std::string::npos);
}

TEST_F(BroadcastTest, TrackAttachFailureIsTheCreationError) {
  engine->on_connection([](fakes::FakePeerConnection& connection) {
    // A candidate is scripted as well, so the failure is met by a connection that has local ICE to
    // report. The caller must still get the attach error.
    connection.script_local_candidates({candidate("candidate:1 1 udp 2122260223 192.168.1.20 40000 typ host")});
    connection.fail_next("add_video", "no video");
  });
  auto session = make_session("s");
  auto failed = run(session->create_peer("p", {}, {}));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "Failed to attach native broadcast track: no video");
}

TEST_F(BroadcastTest, PeerStateEventsNameTheSessionWithUnderscores) {
  auto session = make_session("room.1");
  auto emitter =
      commands::make_peer_state_emitter(app, commands::broadcast_peer_state_event_name("room.1"), session, runtime);
  const auto offer = create(session, "p", emitter).offer_sdp;
  const auto student = answer_offer(engine->fake, offer);
  // Applying the answer is what drives the fake connection through its states, so the events are
  // complete once this call returns.
  ASSERT_TRUE(run(session->set_remote_description("p", student.answer_sdp, "answer")));
  std::vector<std::string> states;
  for (const auto& event : app.emitted()) {
    EXPECT_EQ(event.name, "screenshare:broadcast-peer-state-room_1");
    states.push_back(event.payload);
  }
  // The id starts with the unaltered session and peer names. Its tail is not fixed by the test, so
  // the expected payload below is built from the stored value.
  const auto instance = *peek(session).peers.at("p").native_peer_instance_id;
  EXPECT_TRUE(instance.starts_with("room.1:p:"));
  ASSERT_EQ(states.size(), 4u);  // checking, connecting, connected (ICE), connected (connection)
  EXPECT_EQ(states.back(), R"({"session_id":"room.1","peer_id":"p","state":"connected","first_frame_at_ms":null,)"
                           R"("native_peer_instance_id":")" +
                               instance + R"("})");
  // The log line names the session as room.1; only the event name is rewritten.
  EXPECT_EQ(logged("Peer connection state changed").back(),
            "[NativeBroadcast] Peer connection state changed: session=room.1 peer=p state=connected");
  EXPECT_TRUE(peek(session).peer_connected_signal->load());
}

}  // namespace
}  // namespace tovanta::broadcast_test
