// The network sampler (folding reports, rates and deltas against the previous round, loss, ranking, medians), its
// timing on fake time, and the JSON form of the statistics record.

#include "screenshare/broadcast/stats_sampler.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>

#include "screenshare/broadcast/broadcast_support.h"
#include "screenshare/broadcast/peer_manager.h"
#include "screenshare/broadcast/stats_json.h"

namespace tovanta::broadcast_test {
namespace {

using namespace std::chrono_literals;

// Builds a report with one outbound and one remote inbound video entry. The packet, byte, nack,
// pli and lost counts are running totals, as the sampler expects, so a test for a rate must pass
// larger totals in the next round.
rtc::StatsReport video_report(std::uint64_t packets, std::uint64_t bytes, std::uint64_t nacks, std::uint64_t plis,
                              std::int64_t lost, std::optional<double> fraction, std::optional<double> rtt_ms) {
  rtc::StatsReport report;
  report.outbound_rtp.push_back({"out", "video", packets, bytes, nacks, plis, std::nullopt});
  report.remote_inbound_rtp.push_back({"rin", "video", lost, fraction, rtt_ms});
  return report;
}

// A session state of its own, with peers whose connections come from the fake engine.
class SamplerTest : public BroadcastTest {
 protected:
  std::shared_ptr<bc::LockedSessionState> shared = std::make_shared<bc::LockedSessionState>();
  // Bound to the value inside `shared`, so `shared` has to be declared first. Most tests touch it
  // without the lock, which works because no sampler task is running beside them; peek_summary()
  // is for the case where one is.
  bc::BroadcastSessionState& state = shared->value;

  void SetUp() override {
    BroadcastTest::SetUp();
    state.runtime = &runtime;
    // The state is wired by hand, and the log line expected further down prints this id as
    // session=room.
    state.session_id = "room";
    state.stats.session_id = "room";
  }

  // Gives the peer a new fake connection and returns it so that a test can set its statistics.
  // Calling it again with the same id replaces the connection, which is how a peer that rejoined
  // during a round is imitated.
  std::shared_ptr<fakes::FakePeerConnection> add_peer(const std::string& peer_id) {
    auto api = engine->fake.create_api({}).value();
    auto connection = std::dynamic_pointer_cast<fakes::FakePeerConnection>(api->create_peer_connection({}).value());
    state.peers[peer_id].peer_connection = connection;
    return connection;
  }

  // Pairs a sample with the connection the peer has at this moment, as a round does when it starts
  // collecting. The peer must have been added before, since at() throws for an unknown id.
  bc::RawPeerSample raw(const std::string& peer_id, bc::PeerNetworkSample sample) {
    sample.peer_id = peer_id;
    // Zero means that the test did not choose a time, so the sample is stamped with the current
    // fake time.
    if (sample.sampled_at_ms == 0) sample.sampled_at_ms = state.now_ms();
    return {sample, state.peers.at(peer_id).peer_connection};
  }

  // Runs one complete round, from reading the connections to storing the summary, without the
  // sampler's ten-second wait. Tests that need exact samples skip the reading and call
  // apply_peer_network_round() themselves.
  void round() { run(bc::run_peer_network_round(shared)); }

  // Copies the summary out under the session lock, because the spawned sampler may be writing it
  // at the same time.
  std::optional<bc::PeerNetworkSummary> peek_summary() {
    // The state is passed as a parameter and not captured: a coroutine's parameters are copied
    // into its frame, whereas captures live in the lambda object, which is a temporary here.
    return run(
        [](std::shared_ptr<bc::LockedSessionState> locked) -> async::Task<std::optional<bc::PeerNetworkSummary>> {
          auto guard = co_await locked->mutex.lock();
          co_return locked->value.stats.peer_network_summary;
        }(shared));
  }

  // Returns a reference into the current summary. The next round replaces that summary, so a
  // caller that needs the entry afterwards copies it, as the two-round test does.
  const bc::WorstPeerSample& only_worst() {
    EXPECT_TRUE(state.stats.peer_network_summary);
    EXPECT_EQ(state.stats.peer_network_summary->worst_peers.size(), 1u);
    return state.stats.peer_network_summary->worst_peers.front();
  }
};

// Counters of the video entries are added up, and the audio entries, given large values here, must
// leave no trace. Fraction lost and round trip are not summed: one usable value of each remains.
TEST(SamplerFold, ReportsFoldIntoOneSampleOfVideoEntries) {
  rtc::StatsReport report;
  report.outbound_rtp = {{"a", "video", 10, 1000, 2, 1, std::nullopt},
                         {"b", "video", 5, 500, 1, std::nullopt, std::nullopt},
                         {"c", "audio", 99, 9999, 9, 9, std::nullopt}};
  // The lost counts give 3 + (-1) = 2: 0xFFFFFF is a negative 24-bit number that arrived without
  // its sign.
  report.remote_inbound_rtp = {{"r1", "video", 3, 0.1, 40.0},
                               {"r2", "video", 0xFFFFFF, std::nan(""), 0.0},  // -1 as 24 bits; NaN and 0 ignored
                               {"r3", "audio", 50, 0.9, 500.0}};
  const auto sample = bc::fold_peer_network_sample(report);
  EXPECT_EQ(sample.packets_sent, 15u);
  EXPECT_EQ(sample.bytes_sent, 1500u);
  EXPECT_EQ(sample.nack_count, 3u);
  EXPECT_EQ(sample.pli_count, 1u);
  EXPECT_EQ(sample.packets_lost, 2);
  EXPECT_DOUBLE_EQ(sample.fraction_lost, 0.1);
  EXPECT_EQ(sample.rtt_ms, 40.0);

  rtc::StatsReport huge;
  const auto max = std::numeric_limits<std::uint64_t>::max();
  // Adding 1 to the largest value must stay at the largest value; a wrapped sum would be 0 and
  // look like a counter that went backwards.
  huge.outbound_rtp = {{"a", "video", max, max, max, max, std::nullopt}, {"b", "video", 1, 1, 1, 1, std::nullopt}};
  huge.remote_inbound_rtp = {{"r", "video", 5, std::nan(""), std::nullopt}};
  const auto saturated = bc::fold_peer_network_sample(huge);
  EXPECT_EQ(saturated.bytes_sent, max);
  EXPECT_EQ(saturated.pli_count, max);
  EXPECT_EQ(saturated.fraction_lost, 0.0);  // a NaN fraction leaves the start value
  EXPECT_FALSE(saturated.rtt_ms);
  EXPECT_EQ(bc::fold_peer_network_sample({}).bytes_sent, 0u);
}

// The input need not be sorted: 4, 1, 3, 2 gives (2 + 3) / 2 = 2.5. An empty list has no median,
// which is different from a median of 0.
TEST(SamplerMedian, OddMiddleEvenMeanEmptyNone) {
  EXPECT_FALSE(bc::median_value({}));
  EXPECT_EQ(bc::median_value({3.0, 1.0, 2.0}), 2.0);
  EXPECT_EQ(bc::median_value({4.0, 1.0, 3.0, 2.0}), 2.5);
}

// Rates and deltas need two rounds. The first one only stores its sample as the base, and the
// second compares its totals with that base over the ten seconds between them.
TEST_F(SamplerTest, FirstRoundHasNoRateTheSecondHasRateAndDeltas) {
  auto connection = add_peer("p");
  connection->set_stats(video_report(100, 10'000, 1, 1, 0, 0.05, 20.0));
  round();
  const auto first = only_worst();
  EXPECT_FALSE(first.send_kbps);
  EXPECT_EQ(first.nack_delta, 0u);
  EXPECT_EQ(first.pli_delta, 0u);
  EXPECT_DOUBLE_EQ(first.loss_pct, 5.0);  // fraction-based without a previous sample
  EXPECT_EQ(state.previous_peer_samples.at("p").bytes_sent, 10'000u);

  clock.advance(10s);
  connection->set_stats(video_report(200, 22'500, 4, 2, 0, 0.05, 20.0));
  round();
  const auto second = only_worst();
  ASSERT_TRUE(second.send_kbps);
  // 22,500 - 10,000 = 12,500 bytes are 100,000 bits; over 10,000 ms that is 10 bits per
  // millisecond, which equals 10 kbps.
  EXPECT_DOUBLE_EQ(*second.send_kbps, 12'500 * 8 / 10'000.0);
  EXPECT_EQ(second.nack_delta, 3u);
  EXPECT_EQ(second.pli_delta, 1u);
  EXPECT_DOUBLE_EQ(second.loss_pct, 0.0);  // 100 sent and none lost since the previous round
  EXPECT_EQ(state.stats.peer_network_summary->sampled_at_ms, bc::unix_time_ms(clock));
  const auto lines = logged("PEER_NET_SAMPLE");
  // One line is logged for each round; the second is compared in full, with the 10 kbps shown as
  // 0.01 Mbps in total.
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[1],
            "[NativeBroadcast] PEER_NET_SAMPLE session=room peers=1 totalMbps=0.01 lossPctMax=0.0 lossPctMedian=0.0 "
            "rttMsMedian=20 rttMsMax=20 nackDelta=3 pliDelta=1 detail=[p:10kbps/0.0%/20ms]");
}

// Totals that shrink mean that the counters started again, so the previous sample cannot be used
// at all. One counter going back is enough: the nacks rise from 9 to 20, yet their delta is 0 and
// not 11, and the loss falls back to the reported fraction, 0.25 or 25 %.
TEST_F(SamplerTest, CountersGoingBackwardsGiveNoRateAndZeroDeltas) {
  add_peer("p");
  const auto now = state.now_ms();
  state.previous_peer_samples["p"] = {"p", std::nullopt, now - 10'000, 50'000, 9, 9, 500, 0, 0};
  struct Case {
    const char* what;
    std::uint64_t bytes;
    std::uint64_t packets;
  };
  for (const auto& c : {Case{"bytes back", 1'000, 600}, Case{"packets back", 60'000, 100}}) {
    // Set again for each case because the round before it stored its own sample as the new base.
    state.previous_peer_samples["p"] = {"p", std::nullopt, now - 10'000, 50'000, 9, 9, 500, 0, 0};
    bc::PeerNetworkSample sample;
    sample.bytes_sent = c.bytes;
    sample.packets_sent = c.packets;
    sample.nack_count = 20;
    sample.fraction_lost = 0.25;
    bc::apply_peer_network_round(state, {raw("p", sample)});
    const auto worst = only_worst();
    EXPECT_FALSE(worst.send_kbps) << c.what;
    EXPECT_EQ(worst.nack_delta, 0u) << c.what;
    EXPECT_DOUBLE_EQ(worst.loss_pct, 25.0) << c.what;
    // The new sample becomes the base of the next round.
    EXPECT_EQ(state.previous_peer_samples.at("p").bytes_sent, c.bytes) << c.what;
  }
}

// With a usable base, loss is lost packets divided by sent packets since the last round: 3 of 10
// is 30 %, whatever the fraction says. The fraction decides only when the deltas make no sense,
// with nothing sent or more lost than sent.
TEST_F(SamplerTest, LossFromDeltasOrFromTheReportedFraction) {
  add_peer("p");
  struct Case {
    const char* what;
    std::uint64_t packets_delta;
    std::int64_t lost_delta;
    double fraction;
    double expected;
  };
  const Case cases[] = {
      {"10 sent, 3 lost", 10, 3, 0.5, 30.0},
      {"none lost", 10, 0, 0.5, 0.0},
      {"nothing sent keeps the fraction", 0, 0, 0.125, 12.5},
      {"more lost than sent keeps the fraction", 2, 5, 0.125, 12.5},
      {"lost count going down counts as none", 10, -4, 0.5, 0.0},
      {"fraction above 1 is clamped", 0, 0, 1.5, 100.0},
  };
  for (const auto& c : cases) {
    const auto now = state.now_ms();
    // The base has 100 packets sent and 10 lost, and each case adds its deltas to these. The bytes
    // stay at 1000, so the counters do not count as going backwards.
    state.previous_peer_samples["p"] = {"p", std::nullopt, now - 1000, 1000, 0, 0, 100, 10, 0};
    bc::PeerNetworkSample sample;
    sample.bytes_sent = 1000;
    sample.packets_sent = 100 + c.packets_delta;
    sample.packets_lost = 10 + c.lost_delta;
    sample.fraction_lost = c.fraction;
    bc::apply_peer_network_round(state, {raw("p", sample)});
    EXPECT_DOUBLE_EQ(only_worst().loss_pct, c.expected) << c.what;
  }
}

// Only the three worst peers are listed. Here "c" has the least loss and drops out in spite of its
// long round trip, but it still counts in the peer count, the maxima and the medians.
TEST_F(SamplerTest, WorstPeersRankByLossThenRoundTripThenIdAndMediansUseEveryPeer) {
  for (const auto* id : {"d", "b", "a", "c"}) add_peer(id);
  // The packet counters stay at zero, so loss comes from the fraction in every round of this test,
  // including those that find a previous sample: 0.10 gives 10 %.
  auto sample = [&](const std::string& id, double fraction, std::optional<double> rtt) {
    bc::PeerNetworkSample s;
    s.fraction_lost = fraction;
    s.rtt_ms = rtt;
    return raw(id, s);
  };
  bc::apply_peer_network_round(state, {sample("d", 0.10, std::nullopt), sample("b", 0.10, 30.0),
                                       sample("a", 0.10, 80.0), sample("c", 0.02, 80.0)});
  const auto& summary = *state.stats.peer_network_summary;
  ASSERT_EQ(summary.worst_peers.size(), 3u);
  EXPECT_EQ(summary.worst_peers[0].peer_id, "a");  // equal loss: the larger round trip is worse
  EXPECT_EQ(summary.worst_peers[1].peer_id, "b");
  EXPECT_EQ(summary.worst_peers[2].peer_id, "d");  // no round trip ranks after any round trip
  EXPECT_EQ(summary.peer_count, 4u);
  EXPECT_DOUBLE_EQ(summary.loss_pct_max, 10.0);
  EXPECT_DOUBLE_EQ(summary.loss_pct_median, 10.0);  // (10 + 10) / 2 of 2, 10, 10, 10
  EXPECT_EQ(summary.rtt_ms_median, 80.0);           // of 30, 80, 80
  EXPECT_EQ(summary.rtt_ms_max, 80.0);

  // Equal loss and round trip: the smaller id first; an even count of distinct losses gives the mean of the middle.
  bc::apply_peer_network_round(state, {sample("b", 0.04, 50.0), sample("a", 0.04, 50.0)});
  EXPECT_EQ(state.stats.peer_network_summary->worst_peers[0].peer_id, "a");
  // Losses of 1 % and 3 % give a median of 2 %. Neither peer has a round trip, so that median is
  // absent and not 0.
  bc::apply_peer_network_round(state, {sample("a", 0.01, std::nullopt), sample("b", 0.03, std::nullopt)});
  EXPECT_DOUBLE_EQ(state.stats.peer_network_summary->loss_pct_median, 2.0);
  EXPECT_FALSE(state.stats.peer_network_summary->rtt_ms_median);
  bc::apply_peer_network_round(state, {sample("c", 0.0, 5.0)});
  EXPECT_EQ(state.stats.peer_network_summary->worst_peers.size(), 1u);
}

// Collecting takes time, and peers can change meanwhile. A sample counts only if its id is still
// present and still has the connection that was sampled; otherwise figures of an old connection
// would become the base of a new one.
TEST_F(SamplerTest, PeersGoneOrReplacedDuringTheRoundAreDropped) {
  add_peer("kept");
  add_peer("replaced");
  add_peer("removed");
  // A base whose peer has no sample in this round must be removed too, or it would stay in the map
  // for ever.
  state.previous_peer_samples["old"] = {};
  // Both samples are taken before the peers change, so they hold the old connections.
  auto replaced = raw("replaced", {});
  auto removed = raw("removed", {});
  add_peer("replaced");  // a new connection under the same id
  state.peers.erase("removed");
  bc::apply_peer_network_round(state, {raw("kept", {}), replaced, removed});
  EXPECT_EQ(state.stats.peer_network_summary->peer_count, 1u);
  EXPECT_EQ(state.previous_peer_samples.size(), 1u);
  EXPECT_TRUE(state.previous_peer_samples.contains("kept"));

  // Nothing kept: no summary and no log line.
  const auto lines = logged("PEER_NET_SAMPLE").size();
  bc::apply_peer_network_round(state, {replaced});
  EXPECT_FALSE(state.stats.peer_network_summary);
  // The bases are cleared as well, so the next round starts without rates, like a first one.
  EXPECT_TRUE(state.previous_peer_samples.empty());
  EXPECT_EQ(logged("PEER_NET_SAMPLE").size(), lines);
}

TEST_F(SamplerTest, TheSamplerRunsEveryTenSecondsWhileTheStateExists) {
  add_peer("p");
  // From here on the sampler works on the same state by itself, hence the locked peek_summary()
  // below.
  runtime.spawn(bc::run_peer_network_sampler(shared, runtime), "sampler");
  // The sampler has to be asleep on the fake clock before time moves; advancing earlier would
  // start its ten seconds too late.
  clock.wait_for_pending(1);
  // One millisecond short of the interval there is still no summary, so the sampler sleeps before
  // its first round.
  clock.advance(9999ms);
  EXPECT_FALSE(peek_summary());
  clock.advance(1ms);
  clock.wait_for_pending(1);  // asleep again: the round is done
  EXPECT_TRUE(peek_summary());
  const auto first = peek_summary()->sampled_at_ms;
  clock.advance(10s);
  clock.wait_for_pending(1);
  // The stamps are fake time, so the second round lies exactly 10,000 ms after the first.
  EXPECT_EQ(peek_summary()->sampled_at_ms, first + 10'000);
}

}  // namespace
}  // namespace tovanta::broadcast_test
