// Quality presets: the effective preset under "auto" and under a fixed choice, the forced-low period, and the backend
// descriptor.

#include "screenshare/broadcast/quality.h"

#include <gtest/gtest.h>

#include <chrono>

#include "screenshare/broadcast/broadcast_support.h"

namespace tovanta::broadcast_test {
namespace {

using namespace std::chrono_literals;
using bc::QualityPreset;

// Checks how a quality preset is chosen, first through the decision function itself, then through
// a session whose peers come and go. The decision keeps no memory between calls: the deadline of
// the forced-low period comes back in the result, and the tests copy it into the next inputs. This
// helper leaves intent, peer_trouble and forced_low_until_ms at their defaults, which act as
// "auto", no trouble and no deadline.
bc::QualityInputs inputs(std::uint64_t peers, std::uint64_t now, bool degraded = false) {
  bc::QualityInputs in;
  in.peer_count = peers;
  in.now_ms = now;
  in.degraded = degraded;
  return in;
}

TEST(QualityController, AutoFollowsThePeerCount) {
  // The counts sit on both sides of each step: going from 1 to 2 peers turns high into medium, and
  // from 4 to 5 turns medium into low.
  const std::pair<std::uint64_t, QualityPreset> cases[] = {
      {0, QualityPreset::high},   {1, QualityPreset::high}, {2, QualityPreset::medium}, {3, QualityPreset::medium},
      {4, QualityPreset::medium}, {5, QualityPreset::low},  {9, QualityPreset::low}};
  for (const auto& [peers, expected] : cases) {
    const auto decision = bc::decide_quality_preset(inputs(peers, 1000));
    EXPECT_EQ(decision.effective, expected) << peers;
    EXPECT_FALSE(decision.forced_low_until_ms) << peers;
  }
}

TEST(QualityController, DegradedFeedbackAndTransportFigures) {
  struct Case {
    const char* what;
    bc::BroadcastRuntimeSummary summary;
    bool degraded;
  };
  // Changes one figure of a default summary, so each row tests a single limit by itself.
  auto with = [](auto change) {
    bc::BroadcastRuntimeSummary summary;
    change(summary);
    return summary;
  };
  // NACKs and RTT count as trouble from the limit on (20 and 180), the bitrate only below it:
  // 4,500,000 passes and 4,499,999 does not. The "quiet" row shows that figures left at their
  // defaults, the bitrate included, are not trouble.
  const Case cases[] = {
      {"quiet", {}, false},
      {"one PLI", with([](auto& s) { s.recent_pli_count = 1; }), false},
      {"two PLIs", with([](auto& s) { s.recent_pli_count = 2; }), true},
      {"one FIR", with([](auto& s) { s.recent_fir_count = 1; }), true},
      {"19 NACKs", with([](auto& s) { s.recent_nack_count = 19; }), false},
      {"20 NACKs", with([](auto& s) { s.recent_nack_count = 20; }), true},
      {"RTT 179.9", with([](auto& s) { s.rtt_ms_max_recent = 179.9; }), false},
      {"RTT 180", with([](auto& s) { s.rtt_ms_max_recent = 180.0; }), true},
      {"bitrate 4.5 M", with([](auto& s) { s.available_outgoing_bitrate_min_recent = 4'500'000.0; }), false},
      {"bitrate below 4.5 M", with([](auto& s) { s.available_outgoing_bitrate_min_recent = 4'499'999.0; }), true},
  };
  for (const auto& c : cases) EXPECT_EQ(bc::quality_degraded(c.summary), c.degraded) << c.what;
}

TEST(QualityController, TroubleForcesLowForThirtySecondsAfterTheLastTroubledEvaluation) {
  // One peer alone would give high, so low can come only from the trouble. The deadline is 100'000
  // + 30'000 = 130'000.
  auto in = inputs(1, 100'000, true);
  auto decision = bc::decide_quality_preset(in);
  EXPECT_EQ(decision.effective, QualityPreset::low);
  EXPECT_EQ(decision.forced_low_until_ms, 130'000u);

  // Trouble again within the period moves the deadline forward.
  in.forced_low_until_ms = decision.forced_low_until_ms;
  in.now_ms = 110'000;
  decision = bc::decide_quality_preset(in);
  EXPECT_EQ(decision.forced_low_until_ms, 140'000u);

  // Quiet evaluations inside the period hold low without moving the deadline, then the peer count decides again.
  in.degraded = false;
  in.forced_low_until_ms = decision.forced_low_until_ms;
  // 139'999 is the last millisecond of the period; at 140'000 it is already over.
  for (std::uint64_t now : {120'000u, 139'999u}) {
    in.now_ms = now;
    decision = bc::decide_quality_preset(in);
    EXPECT_EQ(decision.effective, QualityPreset::low) << now;
    EXPECT_EQ(decision.forced_low_until_ms, 140'000u) << now;
  }
  in.now_ms = 140'000;
  decision = bc::decide_quality_preset(in);
  EXPECT_EQ(decision.effective, QualityPreset::high);
  EXPECT_EQ(decision.forced_low_until_ms, 140'000u);  // never cleared, only lapsed

  // Peer trouble (including a dropped delta frame, a session total) forces low at every evaluation.
  in.peer_trouble = true;
  // degraded is still false, so peer_trouble alone replaces the lapsed deadline with 500'000 +
  // 30'000.
  in.now_ms = 500'000;
  EXPECT_EQ(bc::decide_quality_preset(in).forced_low_until_ms, 530'000u);
}

TEST(QualityController, AFixedPresetIgnoresTroubleAndKeepsTheDeadline) {
  for (auto fixed : {QualityPreset::low, QualityPreset::medium, QualityPreset::high}) {
    // Under "auto" these inputs would give low for three reasons: seven peers, trouble, and a
    // deadline of 42 still ahead of time 10. New trouble would also move the deadline to 30'010,
    // so 42 shows it was left alone.
    auto in = inputs(7, 10, true);
    in.intent = fixed;
    in.peer_trouble = true;
    in.forced_low_until_ms = 42;
    const auto decision = bc::decide_quality_preset(in);
    EXPECT_EQ(decision.effective, fixed);
    EXPECT_EQ(decision.forced_low_until_ms, 42u);
  }
}

TEST(QualityPresetText, ReadsOnlyTheLowerCaseTexts) {
  EXPECT_EQ(json::read<QualityPreset>(Json("medium")), QualityPreset::medium);
  EXPECT_EQ(json::read<QualityPreset>(Json("auto")), QualityPreset::auto_);
  EXPECT_EQ(json::read<QualityPreset>(Json("Low")).error(),
            "unknown variant `Low`, expected one of `auto`, `low`, `medium`, `high`");
  EXPECT_EQ(json::read<QualityPreset>(Json(1)).error(), "invalid type: integer `1`, expected enum QualityPreset");
}

class QualitySessionTest : public BroadcastTest {};

TEST_F(QualitySessionTest, TheSessionReportsTheEffectivePresetAsPeersComeAndGo) {
  auto session = make_session("q");
  // Reads the preset from a fresh snapshot and checks that the runtime summary agrees with the
  // stats.
  auto preset = [&] {
    const auto stats = peek(session).stats;
    EXPECT_EQ(stats.runtime_summary->effective_quality_preset, stats.quality_preset);
    return stats.quality_preset;
  };
  create(session, "a");
  EXPECT_EQ(preset(), "high");
  for (const auto* id : {"b", "c"}) create(session, id);
  EXPECT_EQ(preset(), "medium");
  for (const auto* id : {"d", "e"}) create(session, id);
  EXPECT_EQ(preset(), "low");
  ASSERT_TRUE(run(session->remove_peer("e")));
  EXPECT_EQ(preset(), "medium");

  // Four peers remain, for which "auto" gives medium, so high shows that the fixed choice wins.
  ASSERT_TRUE(run(session->set_quality_preset("high")));
  EXPECT_EQ(peek(session).stats.quality_intent, "high");
  EXPECT_EQ(preset(), "high");
}

}  // namespace
}  // namespace tovanta::broadcast_test
