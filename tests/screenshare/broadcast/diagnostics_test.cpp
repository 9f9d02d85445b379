// Per-peer diagnostics: the transport diagnosis and connectivity explanation rules, the records rebuilt from the
// ledgers and the statistics report, the rebuild only after a change, and engines that cannot report every figure.

#include "screenshare/broadcast/diagnostics.h"

#include <gtest/gtest.h>

#include "screenshare/broadcast/broadcast_support.h"
#include "screenshare/broadcast/stats_json.h"

namespace tovanta::broadcast_test {
namespace {

using Pc = rtc::PeerConnectionState;
using Ice = rtc::IceConnectionState;

// Each row changes a healthy baseline just enough to reach one rule. Rows in which two rules could
// apply fix the order between them.
TEST(TransportDiagnosis, FirstMatchingRuleWins) {
  // In order: answer applied, both states, 0 remote candidates pending and 2 applied, pair
  // selected, transport bytes 900 sent and 800 received, RTP 5000 bytes in 40 packets. These
  // numbers return in the expected reasons.
  const bc::TransportDiagnosisInputs healthy{true, Pc::connected, Ice::connected, 0, 2, true, 900, 800, 5000, 40};
  struct Case {
    const char* what;
    bc::TransportDiagnosisInputs in;
    const char* verdict;
    const char* reason;
  };
  // Works on a copy, so no row sees the change made by another.
  auto with = [&](auto change) {
    auto in = healthy;
    change(in);
    return in;
  };
  const Case cases[] = {
      {"no answer", with([](auto& in) {
         in.remote_description_set = false;
         // ICE has failed as well, so two rules match; the unapplied answer must win over the
         // unhealthy state.
         in.ice_state = Ice::failed;
       }),
       "answer_not_applied", "remote answer has not been applied on native sender"},
      {"pc failed", with([](auto& in) { in.connection_state = Pc::failed; }), "ice_failed_or_disconnected",
       "peer connection is not healthy (pc_state=failed, ice_state=connected)"},
      {"ice closed, pc connected", with([](auto& in) { in.ice_state = Ice::closed; }), "ice_failed_or_disconnected",
       "peer connection is not healthy (pc_state=connected, ice_state=closed)"},
      {"pc closed, ice checking", with([](auto& in) {
         // A closed peer connection does not count as unhealthy here, unlike a failed one or a
         // closed ICE state. The row therefore falls through to the one pending candidate.
         in.connection_state = Pc::closed;
         in.ice_state = Ice::checking;
         in.pending_remote_ice = 1;
       }),
       "remote_ice_not_drained", "remote ICE candidates are still pending drain (pending=1, applied=2)"},
      {"no pair", with([](auto& in) { in.pair_selected = false; }), "no_selected_candidate_pair",
       "no selected candidate pair observed in native stats"},
      {"zero transport bytes", with([](auto& in) {
         // RTP stays at 5000 bytes and 40 packets, so this row also shows that zero transport
         // bytes are judged before RTP egress.
         in.transport_bytes_sent = 0;
         in.transport_bytes_received = 0;
       }),
       "selected_pair_nominated_but_no_transport_bytes",
       "nominated candidate pair exists but transport-level bytes remain at zero; candidate-pair counters are "
       "unavailable dependency stubs in peerkit-ice 0.17.1"},
      {"no RTP", with([](auto& in) {
         // Transport bytes keep the baseline's 900 and 800, which the reason quotes.
         in.outbound_rtp_bytes = 0;
         in.outbound_rtp_packets = 0;
       }),
       "transport_ready_no_rtp",
       "transport is carrying bytes without outbound RTP yet (transport_sent=900, transport_received=800)"},
      {"healthy", healthy, "rtp_egress_active", "outbound RTP egress is active (packets=40, bytes=5000)"},
      // An engine without transport bytes: absent is not zero.
      {"absent bytes, RTP flowing", with([](auto& in) {
         // With both counters empty the zero-bytes rule must not fire. The decision moves on to
         // RTP, which is flowing.
         in.transport_bytes_sent.reset();
         in.transport_bytes_received.reset();
       }),
       "rtp_egress_active", "outbound RTP egress is active (packets=40, bytes=5000)"},
      {"absent bytes, no RTP", with([](auto& in) {
         // The same absent counters without RTP: the verdict is about RTP, and the reason prints
         // each absent counter as a dash.
         in.transport_bytes_sent.reset();
         in.transport_bytes_received.reset();
         in.outbound_rtp_bytes = in.outbound_rtp_packets = 0;
       }),
       "transport_ready_no_rtp",
       "transport is carrying bytes without outbound RTP yet (transport_sent=-, transport_received=-)"},
  };
  for (const auto& c : cases) {
    const auto diagnosis = bc::diagnose_transport(c.in);
    EXPECT_EQ(diagnosis.verdict, c.verdict) << c.what;
    EXPECT_EQ(diagnosis.reason, c.reason) << c.what;
  }
}

// The stages follow the life of a connection: local candidate forwarded, remote one signaled,
// remote one applied, pair selected, RTP sent. The first stage that has not been reached gives the
// verdict.
TEST(ConnectivityExplanation, FirstMatchingStageWins) {
  // One candidate forwarded, signaled and applied, a selected pair, 100 RTP bytes in 1 packet, a
  // local key and no remote key. In the reasons the keys appear as Some("lk") and None.
  const bc::ConnectivityInputs ready{1, 1, 1, true, 100, 1, "lk", std::nullopt};
  struct Case {
    bc::ConnectivityInputs in;
    const char* verdict;
    const char* stage;
    const char* reason;
  };
  auto with = [&](auto change) {
    auto in = ready;
    change(in);
    return in;
  };
  const Case cases[] = {
      {with([](auto& in) {
         // Both counters are zero, so two stages would match; the local side is checked first.
         in.forwarded_local = 0;
         in.signaled_remote = 0;
       }),
       "no_local_candidates_forwarded", "local-candidate-forwarding",
       "no teacher-share sender local ICE candidate was forwarded to signaling"},
      {with([](auto& in) { in.signaled_remote = 0; }), "remote_candidates_not_signaled", "remote-candidate-signaling",
       "no student remote ICE candidate was signaled into native teacher-share sender"},
      {with([](auto& in) { in.applied_remote = 0; }), "remote_candidates_signaled_but_not_applied",
       "remote-candidate-apply",
       "student remote ICE candidates were signaled but none reached native addIceCandidate success"},
      {with([](auto& in) { in.pair_selected = false; }), "candidates_present_but_no_selected_pair",
       "selected-candidate-pair",
       "local and remote candidate ledgers are populated but native stats still report no selected candidate pair"},
      {ready, "selected_pair_established", "selected-candidate-pair",
       R"(selected candidate pair is established and matched to localKey=Some("lk"), remoteKey=None)"},
      {with([](auto& in) { in.outbound_rtp_bytes = in.outbound_rtp_packets = 0; }), "selected_pair_without_rtp_egress",
       "rtp-egress",
       R"(selected candidate pair exists (localKey=Some("lk"), remoteKey=None) but outbound RTP egress is still zero)"},
  };
  for (const auto& c : cases) {
    const auto explanation = bc::explain_connectivity(c.in);
    EXPECT_EQ(explanation.verdict, c.verdict);
    EXPECT_EQ(explanation.stage, c.stage) << c.verdict;
    EXPECT_EQ(explanation.reason, c.reason) << c.verdict;
  }
}

// Either test is enough: an equal, non-empty statistics id, or equal address, port and protocol
// that are all present.
TEST(CandidateMatch, SameStatsIdOrSameAddressPortAndProtocol) {
  const bc::CandidateDescription a{"id1", "10.0.0.1", 5000, "udp", "host", "k"};
  auto with = [&](auto change) {
    auto b = a;
    change(b);
    return b;
  };
  EXPECT_TRUE(bc::candidate_matches(a, with([](auto& b) { b.address = "10.0.0.9"; })));  // same id
  // With an empty id on one side the ids cannot decide, and the unchanged address, port and
  // protocol make the match.
  EXPECT_TRUE(bc::candidate_matches(a, with([](auto& b) { b.stats_id = ""; })));
  EXPECT_FALSE(bc::candidate_matches(a, with([](auto& b) {
                                       // The id has to differ too; otherwise the equal id would
                                       // match and hide the changed port.
                                       b.stats_id = "id2";
                                       b.port = 5001;
                                     })));
  EXPECT_FALSE(bc::candidate_matches(a, with([](auto& b) {
                                       b.stats_id = "id2";
                                       // An absent protocol does not equal "udp", so address and
                                       // port alone are not enough.
                                       b.protocol.reset();
                                     })));
  // Every field used for matching is empty or absent on both sides. Such a candidate does not even
  // match itself, which keeps two unknown candidates from being taken for one.
  bc::CandidateDescription empty_ids{"", std::nullopt, std::nullopt, std::nullopt, "host", ""};
  EXPECT_FALSE(bc::candidate_matches(empty_ids, empty_ids));
}

// Adds a fully connected peer and a matching statistics report. Tests connect first, then load the
// report into the returned connection, then ask for diagnostics.
class DiagnosticsTest : public BroadcastTest {
 protected:
  // Owns the student connections until the fixture goes, so they are not released when
  // connect_peer returns.
  std::vector<Student> students_;

  // A peer whose student answered and sent one remote candidate: connected, ledgers populated.
  std::shared_ptr<fakes::FakePeerConnection> connect_peer(const std::shared_ptr<bc::BroadcastSessionHandle>& session,
                                                          const std::string& peer_id) {
    auto offer = create(session, peer_id).offer_sdp;
    auto student = answer_offer(engine->fake, offer);
    students_.push_back(student);
    EXPECT_TRUE(run(session->set_remote_description(peer_id, student.answer_sdp, "answer")));
    EXPECT_TRUE(run(session->add_ice_candidate(peer_id, "candidate:7 1 udp 2122260223 127.0.0.1 50000 typ host", "0", 0,
                                               std::nullopt)));
    // The last entry is the broadcast's own side: the student was made on the inner fake engine
    // and is not listed.
    return engine->broadcast_connections().back();
  }

  // The caller passes the port of the local candidate that the connection forwarded; with another
  // port L1 would not match the local ledger.
  static rtc::StatsReport full_report(std::uint16_t local_port) {
    rtc::StatsReport report;
    report.candidates = {{"L1", true, "host", "127.0.0.1", local_port, "udp"},
                         {"R1", false, "host", "127.0.0.1", 50000, "udp"},
                         {"R2", false, "srflx", "203.0.113.5", 6000, "udp"}};
    // A failed pair placed first, so code that simply takes the first pair gives wrong figures.
    // Its 9 responses must not show up in the diagnosis, which expects responsesReceived=0.
    rtc::CandidatePairStats other;
    other.id = "P0";
    other.local_candidate_id = "L1";
    other.remote_candidate_id = "R2";
    other.state = "failed";
    other.nominated = false;
    other.responses_received = 9;
    rtc::CandidatePairStats chosen;
    chosen.id = "P1";
    chosen.local_candidate_id = "L1";
    chosen.remote_candidate_id = "R1";
    chosen.state = "succeeded";
    chosen.nominated = true;
    // Given in seconds; the record reports milliseconds, so 0.012 becomes 12.0.
    chosen.current_round_trip_time_s = 0.012;
    chosen.available_outgoing_bitrate = 0.0;  // not positive: absent
    chosen.bytes_sent = 4000;
    chosen.requests_sent = 3;
    report.candidate_pairs = {other, chosen};
    // 4100 differs from the pair's 4000 bytes on purpose, so a test can tell which of the two a
    // field was read from.
    report.transports = {{"T", 4100, 2000}};
    report.outbound_rtp = {{"O", "video", 30, 3000, 0, 0, std::nullopt}};
    return report;
  }

  // Goes through the session's own request, so the cached list and its rebuild rule are part of
  // what is tested.
  bc::BroadcastStats diagnostics(const std::shared_ptr<bc::BroadcastSessionHandle>& session) {
    return run(session->collect_diagnostics()).value().stats;
  }
};

TEST_F(DiagnosticsTest, AnUnansweredPeerWaitsForItsAnswer) {
  auto session = make_session("d");
  create(session, "s1");
  const auto stats = diagnostics(session);
  ASSERT_EQ(stats.peer_diagnostics.size(), 1u);
  const auto& record = stats.peer_diagnostics.front();
  EXPECT_EQ(record.transport_diagnosis_verdict, "answer_not_applied");
  // The record's reason is the plain rule text with the pair presence appended after a semicolon.
  EXPECT_EQ(record.transport_diagnosis_reason,
            "remote answer has not been applied on native sender; transportSelectedPairPresent=false");
  // The first stage has passed although no student replied: the broadcast forwarded its own local
  // candidate, and the remote side is the first gap.
  EXPECT_EQ(record.connectivity_explanation->verdict, "remote_candidates_not_signaled");
  EXPECT_EQ(record.connection_state, "new");
  EXPECT_EQ(record.signaling_state, "have-local-offer");
  EXPECT_FALSE(record.selected_candidate_pair);
  EXPECT_EQ(record.transport_bytes_sent, 0u);  // this engine reports transport bytes; it has none yet
  EXPECT_EQ(record.candidate_reachability_summary->selected_candidate_pair_present, false);
  // An exact comparison works because the fake clock stands still until a test advances it.
  EXPECT_EQ(record.last_stats_collected_at_ms, bc::unix_time_ms(clock));
}

TEST_F(DiagnosticsTest, AConnectedPeerWithItsSelectedPairAndRtpEgress) {
  auto session = make_session("d");
  auto connection = connect_peer(session, "s1");
  // The fake engine numbers its connections and derives the local candidate port from that number,
  // so connection 1 would use 40001. The tuple check against the forwarded ledger depends on this
  // value.
  const auto local_port = static_cast<std::uint16_t>(40000 + connection->number());
  connection->set_stats(full_report(local_port));
  connection->set_selected_candidate_pair(rtc::CandidatePairIds{"L1", "R1"});

  const auto stats = diagnostics(session);
  ASSERT_EQ(stats.peer_diagnostics.size(), 1u);
  const auto& d = stats.peer_diagnostics.front();
  EXPECT_EQ(d.transport_diagnosis_verdict, "rtp_egress_active");
  const auto now = bc::unix_time_ms(clock);
  // The text joins three parts: the rule's reason, the pair presence and the details of the chosen
  // pair. Its requestsSent=3 comes from P1, and counters that P1 leaves unset print as 0.
  EXPECT_EQ(*d.transport_diagnosis_reason,
            fmt::format("outbound RTP egress is active (packets=30, bytes=3000); transportSelectedPairPresent=true; "
                        "icePairTransport(observedAtMs={},state=succeeded,nominated=true,matchesTransportSelection="
                        "true,successfullySelected=true,localCandidateType=Some(\"host\"),remoteCandidateType=Some("
                        "\"host\"),localTupleMatchesForwardedLedger=Some(true),remoteTupleMatchesAppliedLedger=Some("
                        "true),candidatePairCountersAvailable=false,candidatePairCountersSource=peerkit-ice-0.17.1-"
                        "defaults,requestsSent=3,responsesReceived=0,requestsReceived=0,responsesSent=0,"
                        "consentRequestsSent=0,lastPacketSentAgeMs=None,lastPacketReceivedAgeMs=None)",
                        now));
  // Must stop the test when absent, since the following lines dereference it.
  ASSERT_TRUE(d.selected_candidate_pair);
  EXPECT_EQ(d.selected_candidate_pair->bytes_sent, 4000u);
  EXPECT_DOUBLE_EQ(*d.selected_candidate_pair->current_round_trip_time_ms, 12.0);
  // The report holds 0.0; a bitrate that is not positive is treated as unknown and left out.
  EXPECT_FALSE(d.selected_candidate_pair->available_outgoing_bitrate);
  EXPECT_EQ(d.connectivity_explanation->verdict, "selected_pair_established");
  // Both keys are the ledgers' own candidate keys.
  EXPECT_NE(d.connectivity_explanation->reason.find(
                fmt::format("localKey=Some(\"foundation=1|protocol=udp|ip=127.0.0.1|port={}", local_port)),
            std::string::npos)
      << d.connectivity_explanation->reason;
  EXPECT_NE(
      d.connectivity_explanation->reason.find("remoteKey=Some(\"foundation=7|protocol=udp|ip=127.0.0.1|port=50000"),
      std::string::npos)
      << d.connectivity_explanation->reason;
  // The transport's 4100 and not the pair's 4000.
  EXPECT_EQ(d.transport_bytes_sent, 4100u);
  EXPECT_EQ(d.local_candidate_count, 1u);
  // Counted from the statistics report, which lists R1 and R2, although the student signaled only
  // one candidate.
  EXPECT_EQ(d.remote_candidate_count, 2u);
  EXPECT_EQ(d.selected_candidate_pair_observed_at_ms, now);
  EXPECT_EQ(d.candidate_reachability_summary->selected_remote_candidate_type, "host");
  // With a single peer the session total equals that peer's own figure.
  EXPECT_EQ(stats.transport_bytes_sent_sum, 4100u);
}

// The engine's drop counters come after every documented key of the record.
TEST_F(DiagnosticsTest, SendQueueDropsAndBusErrorsFollowTheDocumentedKeys) {
  auto session = make_session("d");
  auto connection = connect_peer(session, "s1");
  connection->set_drop_counters({.send_queue_drops = 7, .bus_errors = 2});
  const auto record = to_json(diagnostics(session).peer_diagnostics.front());
  std::vector<std::string> keys;
  for (const auto& item : record.items()) keys.push_back(item.key());
  // Guards the step back of three from the end below, which would leave the vector if it were
  // shorter.
  ASSERT_GE(keys.size(), 3u);
  EXPECT_EQ(keys.front(), "peerId");
  // Compares names and order together: both counters close the record, right after the collection
  // time.
  EXPECT_EQ(std::vector<std::string>(keys.end() - 3, keys.end()),
            (std::vector<std::string>{"lastStatsCollectedAtMs", "sendQueueDrops", "busErrors"}));
  EXPECT_EQ(record["sendQueueDrops"], 7);
  EXPECT_EQ(record["busErrors"], 2);
}

TEST_F(DiagnosticsTest, TheListIsRebuiltOnlyAfterAChange) {
  auto session = make_session("d");
  auto connection = connect_peer(session, "s1");
  const auto first = diagnostics(session);
  // Taken after the first request, so any further statistics read would raise it.
  const auto reads = connection->stats_reads();
  // A rebuilt record would carry a collection time 5000 ms later. Equal JSON after this step
  // therefore proves that the old record was returned, and the unchanged read count confirms it.
  clock.advance(std::chrono::seconds(5));
  const auto second = diagnostics(session);
  EXPECT_EQ(to_json(second.peer_diagnostics.front()), to_json(first.peer_diagnostics.front()));
  EXPECT_EQ(connection->stats_reads(), reads);

  // A removed peer stays in the list until the next request rebuilds it.
  ASSERT_TRUE(run(session->remove_peer("s1")));
  // Removing the peer counts as a change, so this request rebuilds the list instead of returning
  // the cached record.
  EXPECT_TRUE(diagnostics(session).peer_diagnostics.empty());
}

TEST_F(DiagnosticsTest, AnEngineWithoutPairStateOrTransportBytesLeavesThemAbsent) {
  rtc::EngineCapabilities caps;
  caps.candidate_pair_state = false;
  caps.selected_candidate_pair = false;
  caps.transport_bytes = false;
  // Set before the session and its connection are made, so both work with the reduced engine from
  // the start.
  engine->fake.set_capabilities(caps);
  auto session = make_session("d");
  auto connection = connect_peer(session, "s1");
  auto report = full_report(static_cast<std::uint16_t>(40000 + connection->number()));
  connection->set_stats(report);
  // The fake still holds a selected pair, a pair state and transport bytes. The record must follow
  // the declared capabilities and leave these figures out even though the data is there.
  connection->set_selected_candidate_pair(rtc::CandidatePairIds{"L1", "R1"});

  auto d = diagnostics(session).peer_diagnostics.front();
  // A healthy connected peer: not "no transport bytes" and not "no selected pair".
  EXPECT_EQ(d.transport_diagnosis_verdict, "rtp_egress_active");
  // No pair can be reported, so the connected ICE state stands in as evidence that one was
  // selected.
  EXPECT_EQ(d.connectivity_explanation->verdict, "selected_pair_established");
  EXPECT_FALSE(d.transport_bytes_sent);
  EXPECT_FALSE(d.selected_candidate_pair);
  // Checks that the optional is empty, not that it holds false; the JSON below shows the same as
  // null.
  EXPECT_FALSE(d.candidate_reachability_summary->selected_candidate_pair_present);
  const auto json = to_json(d).dump();
  // Null tells a reader that the engine cannot measure the bytes, where 0 would claim that none
  // were sent.
  EXPECT_NE(json.find(R"("transportBytesSent":null,"transportBytesReceived":null)"), std::string::npos);
  EXPECT_NE(json.find(R"("selectedCandidatePairPresent":null,"selectedCandidatePairNominated":null)"),
            std::string::npos);

  // Without RTP yet, the transport counts as ready once ICE has connected; before that there is no pair.
  report.outbound_rtp.clear();
  connection->set_stats(report);
  ASSERT_TRUE(run(session->add_ice_candidate("s1", "candidate:8 1 udp 2122260223 127.0.0.1 50001 typ host", "0", 0,
                                             std::nullopt)));  // marks the list dirty
  d = diagnostics(session).peer_diagnostics.front();
  // ICE is still connected, so the pair counts as selected and the absent bytes are passed over.
  // Only the RTP stage is left unmet.
  EXPECT_EQ(d.transport_diagnosis_verdict, "transport_ready_no_rtp");
  EXPECT_EQ(d.connectivity_explanation->verdict, "selected_pair_without_rtp_egress");
  // With ICE only checking, the evidence for a selected pair is gone, and both verdicts fall back
  // to the pair stage.
  connection->set_states(rtc::PeerConnectionState::connecting, rtc::IceConnectionState::checking);
  ASSERT_TRUE(run(
      session->add_ice_candidate("s1", "candidate:9 1 udp 2122260223 127.0.0.1 50002 typ host", "0", 0, std::nullopt)));
  d = diagnostics(session).peer_diagnostics.front();
  EXPECT_EQ(d.transport_diagnosis_verdict, "no_selected_candidate_pair");
  EXPECT_EQ(d.connectivity_explanation->verdict, "candidates_present_but_no_selected_pair");
}

}  // namespace
}  // namespace tovanta::broadcast_test
