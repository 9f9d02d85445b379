/*
 * Turns the chosen preset and the session's health figures into the effective preset, and supplies
 * the fixed backend descriptor and the JSON reader for presets. update_quality_preset collects the
 * inputs from the session state, the pure function decide_quality_preset makes the choice, and the
 * result is written back to the state, the statistics and the runtime summary. The forced-low
 * deadline travels through each decision and is the only memory between evaluations.
 */
#include "screenshare/broadcast/quality.h"

#include "screenshare/broadcast/peer_manager.h"
#include "screenshare/broadcast/session_state.h"

namespace tovanta::screenshare::broadcast {

// The default branch serves auto_, so a new enumerator without its own case would also be reported
// as "auto".
std::string_view quality_preset_text(QualityPreset preset) {
  switch (preset) {
    case QualityPreset::low:
      return "low";
    case QualityPreset::medium:
      return "medium";
    case QualityPreset::high:
      return "high";
    default:
      return "auto";
  }
}

// Compares against quality_preset_text, so both directions share one table. The match is
// case-sensitive: "High" gives nullopt.
std::optional<QualityPreset> parse_quality_preset(std::string_view text) {
  for (auto preset : {QualityPreset::auto_, QualityPreset::low, QualityPreset::medium, QualityPreset::high})
    if (quality_preset_text(preset) == text) return preset;
  return std::nullopt;
}

// One sign is enough, and a missing round-trip or bitrate figure counts as no trouble. One PLI
// with 19 NACKs is not degraded; a round trip of exactly 180.0 is, while a bitrate of exactly
// 4,500,000 is not.
bool quality_degraded(const BroadcastRuntimeSummary& summary) {
  return summary.recent_fir_count > 0 || summary.recent_pli_count >= 2 || summary.recent_nack_count >= 20 ||
         (summary.rtt_ms_max_recent && *summary.rtt_ms_max_recent >= 180.0) ||
         (summary.available_outgoing_bitrate_min_recent &&
          *summary.available_outgoing_bitrate_min_recent < 4'500'000.0);
}

QualityDecision decide_quality_preset(const QualityInputs& in) {
  // A manual choice overrides trouble but passes the deadline on, so a low period still running
  // applies again on return to auto.
  if (in.intent != QualityPreset::auto_) return {in.intent, in.forced_low_until_ms};
  // Every evaluation that finds trouble starts the low period anew; the deadline only lapses, it is never cleared.
  // A running period holds low without extending itself, or a session whose samples keep evaluating it would never
  // leave low once the trouble is over.
  if (in.peer_trouble || in.degraded) return {QualityPreset::low, in.now_ms + kQualityAutoForcedLowMs};
  // The deadline itself is already outside the period: trouble at 100000 sets 130000, so 129999
  // still gives low and 130000 goes on to the peer count.
  if (in.forced_low_until_ms && in.now_ms < *in.forced_low_until_ms)
    return {QualityPreset::low, in.forced_low_until_ms};
  // Zero or one peer gives high, two to four give medium, five or more give low.
  const auto effective = in.peer_count < 2   ? QualityPreset::high
                         : in.peer_count < 5 ? QualityPreset::medium
                                             : QualityPreset::low;
  return {effective, in.forced_low_until_ms};
}

void update_quality_preset(BroadcastSessionState& state) {
  auto& stats = state.stats;
  QualityInputs inputs;
  // An intent text that does not parse is treated as auto instead of failing the update.
  inputs.intent = parse_quality_preset(state.quality_intent).value_or(QualityPreset::auto_);
  inputs.peer_count = state.peers.size();
  // A session total that never decreases: after the first dropped delta frame "auto" stays at low.
  inputs.peer_trouble = stats.disconnected_peer_count > 0 || stats.failed_peer_count > 0 || stats.weak_peer_count > 0 ||
                        stats.dropped_delta_frames > 0;
  inputs.degraded = stats.runtime_summary && quality_degraded(*stats.runtime_summary);
  inputs.forced_low_until_ms = state.quality_auto_forced_low_until_ms;
  inputs.now_ms = state.now_ms();
  const auto decision = decide_quality_preset(inputs);
  state.quality_auto_forced_low_until_ms = decision.forced_low_until_ms;
  const std::string effective(quality_preset_text(decision.effective));
  stats.quality_preset = effective;
  // The summary is optional; without one the preset is reported in the statistics alone.
  if (auto& summary = stats.runtime_summary) {
    summary->effective_quality_preset = effective;
    summary->quality_auto_forced_low_until_ms = decision.forced_low_until_ms;
  }
  // Runs after the decision, which therefore used the peer counts the statistics held on entry.
  refresh_peer_counters(state);
}

OrderedJson broadcast_backend_info() {
  OrderedJson info = OrderedJson::object();
  info["backend_name"] = "peerkit-h264-broadcast";
  info["supports_real_webrtc_transport"] = true;
  info["supports_external_direct_interop"] = true;
  // The first item of each row is a text of quality_preset_text; "auto" has no row because it
  // resolves to one of these three.
  info["quality_contract"] = OrderedJson::array({OrderedJson::array({"low", "Low", 4000000}),
                                                 OrderedJson::array({"medium", "Medium", 6000000}),
                                                 OrderedJson::array({"high", "High", 8000000})});
  OrderedJson signaling = OrderedJson::object();
  signaling["local_offer_owner"] = "native-broadcast-backend";
  signaling["local_ice_owner"] = "native-broadcast-backend";
  signaling["remote_answer_owner"] = "brisvel-signaling-bridge";
  signaling["remote_ice_owner"] = "brisvel-signaling-bridge";
  signaling["transport_scope"] = "teacher-to-student-broadcast-only";
  info["signaling_contract"] = std::move(signaling);
  info["sender_scale_plan"] =
      OrderedJson::array({"summary-stats-v2", "rtcp-controller-v2", "tolvic-quality-controller-v2",
                          "actorization-admission-v2", "rtp-fanout-spike", "aes-gcm-experiment"});
  info["default_track_mode"] = "sample";
  info["supports_rtp_fanout_spike"] = true;
  info["supports_aes_gcm_preference"] = true;
  return info;
}

}  // namespace tovanta::screenshare::broadcast

namespace tovanta::json {

// Unlike the session's stored intent, an unknown text is an error here. The message spells out the
// accepted names, so it must change together with the enum.
Result<screenshare::broadcast::QualityPreset> Reader<screenshare::broadcast::QualityPreset>::read(const Json& v) {
  if (!v.is_string()) return fail(invalid_type(v, "enum QualityPreset"));
  const auto& text = v.get_ref<const std::string&>();
  if (auto preset = screenshare::broadcast::parse_quality_preset(text)) return *preset;
  return fail("unknown variant `" + text + "`, expected one of `auto`, `low`, `medium`, `high`");
}

}  // namespace tovanta::json
