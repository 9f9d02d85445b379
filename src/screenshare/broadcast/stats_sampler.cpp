/*
 * Measures at a fixed period how much video each peer of a session is sent and how well it
 * arrives. A round copies the peer list under the session lock, fetches the statistics reports one
 * after another without it, and folds each into a sample. With the lock held again, the samples
 * are compared with those of the previous round, kept in the session state, to get rates, loss and
 * counter deltas. These are reduced to one summary, logged and stored in the session statistics. A
 * rate therefore needs two rounds. Between rounds the loop holds the session only weakly.
 */
#include "screenshare/broadcast/stats_sampler.h"

#include <fmt/format.h>

#include <algorithm>
#include <bit>
#include <chrono>
#include <cmath>
#include <limits>

#include "core/log.h"
#include "platform/webrtc_async.h"
#include "screenshare/broadcast/peer_manager.h"
#include "screenshare/broadcast/stats.h"

namespace tovanta::screenshare::broadcast {
namespace {

using namespace std::chrono_literals;

constexpr std::string_view kStatsSamplerTarget = "Tovanta::screenshare::broadcast::peer_manager";
constexpr auto kSamplerPeriod = 10s;

// IEEE total order: -NaN < -inf < ... < -0 < +0 < ... < +inf < +NaN.
std::int64_t total_order_key(double value) {
  // The bits of negative doubles grow as the value falls, so their lower 63 bits are flipped to
  // reverse that order. -0.0 becomes -1, just below the 0 of +0.0.
  const auto bits = std::bit_cast<std::int64_t>(value);
  return bits < 0 ? bits ^ std::numeric_limits<std::int64_t>::max() : bits;
}

// Stays a strict ordering with NaN among the values, which std::sort requires and the plain < on
// doubles doesn't give.
bool total_less(double a, double b) { return total_order_key(a) < total_order_key(b); }

// An addition overflows only when both operands have the same sign, so the sign of b alone tells
// which limit was passed.
std::int64_t saturating_add_signed(std::int64_t a, std::int64_t b) {
  std::int64_t sum = 0;
  if (__builtin_add_overflow(a, b, &sum))
    return b > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
  return sum;
}

// Here a negative b means overflow upwards: 1 minus the smallest value passes the top of the range
// and gives the maximum.
std::int64_t saturating_sub_signed(std::int64_t a, std::int64_t b) {
  std::int64_t difference = 0;
  if (__builtin_sub_overflow(a, b, &difference))
    return b < 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
  return difference;
}

// The cumulative-lost field of a receiver report is a signed 24-bit number.
std::int64_t as_signed_24(std::int64_t value) {
  // Bits above the 24 are dropped first, so a value that is already sign-extended gives the same
  // result. 0xFFFFFF has bit 23 set and becomes 0xFFFFFF - 0x1000000 = -1, while 0x7FFFFF stays
  // 8388607.
  const auto low = value & 0xFFFFFF;
  return (low & 0x800000) ? low - 0x1000000 : low;
}

WorstPeerSample derive_sample(const PeerNetworkSample& sample, const PeerNetworkSample* previous) {
  WorstPeerSample derived;
  derived.peer_id = sample.peer_id;
  // The reported fraction, 0.05 giving 5 percent, is the fallback that remains when no loss can be
  // worked out from the packet counts below.
  derived.loss_pct = std::clamp(sample.fraction_lost * 100.0, 0.0, 100.0);
  derived.rtt_ms = sample.rtt_ms;
  // Time must have advanced because the difference is a divisor below, and bytes and packets must
  // not have fallen because their differences would wrap. The zero sample of a failed report after
  // a nonzero one fails this test, so that round gives no rate.
  const bool usable = previous && previous->sampled_at_ms < sample.sampled_at_ms &&
                      sample.bytes_sent >= previous->bytes_sent && sample.packets_sent >= previous->packets_sent;
  if (!usable) return derived;
  // The cumulative loss can fall, since duplicate packets lower it. A negative difference counts
  // as no loss and must be cut off before the cast to unsigned.
  const auto lost_delta = static_cast<std::uint64_t>(
      std::max<std::int64_t>(0, saturating_sub_signed(sample.packets_lost, previous->packets_lost)));
  const auto packets_delta = sample.packets_sent - previous->packets_sent;
  // 5 lost of 200 sent gives 2.5 percent. With nothing sent, or with more lost than sent, the
  // ratio would be undefined or above 100, so the reported fraction stays.
  if (packets_delta > 0 && lost_delta <= packets_delta)
    derived.loss_pct = static_cast<double>(lost_delta) * 100.0 / static_cast<double>(packets_delta);
  // Bits per millisecond equal kilobits per second: 1,250,000 bytes in 10,000 ms are 10,000,000
  // bits / 10,000 = 1000 kbps.
  derived.send_kbps = static_cast<double>(sample.bytes_sent - previous->bytes_sent) * 8.0 /
                      static_cast<double>(sample.sampled_at_ms - previous->sampled_at_ms);
  // These counters are not part of the usable test, so each has its own guard: one that fell gives
  // 0 instead of a wrapped difference.
  derived.nack_delta = sample.nack_count > previous->nack_count ? sample.nack_count - previous->nack_count : 0;
  derived.pli_delta = sample.pli_count > previous->pli_count ? sample.pli_count - previous->pli_count : 0;
  return derived;
}

PeerNetworkSummary summarize(const std::vector<WorstPeerSample>& samples, std::uint64_t now) {
  PeerNetworkSummary summary;
  summary.sampled_at_ms = now;
  summary.peer_count = samples.size();
  std::vector<double> losses;
  std::vector<double> rtts;
  for (const auto& sample : samples) {
    // Peers without a rate add nothing, so the total covers only those that had a usable previous
    // sample.
    if (sample.send_kbps) summary.total_send_mbps += *sample.send_kbps;
    if (sample.loss_pct > summary.loss_pct_max) summary.loss_pct_max = sample.loss_pct;  // NaN never wins
    losses.push_back(sample.loss_pct);
    if (sample.rtt_ms) {
      rtts.push_back(*sample.rtt_ms);
      summary.rtt_ms_max = summary.rtt_ms_max ? std::max(*summary.rtt_ms_max, *sample.rtt_ms) : *sample.rtt_ms;
    }
    // The sums of a round add without saturation.
    summary.nack_delta_sum += sample.nack_delta;
    summary.pli_delta_sum += sample.pli_delta;
  }
  // Up to here the sum is in kbps; 2500 becomes 2.5 Mbps.
  summary.total_send_mbps /= 1000.0;
  summary.loss_pct_median = median_value(std::move(losses)).value_or(0.0);
  summary.rtt_ms_median = median_value(std::move(rtts));
  // Sorts a copy, because the caller still logs the full list in peer order.
  auto worst = samples;
  // Highest loss first, then longest round trip, then peer id, so that ties come out the same way
  // each time. The swapped arguments of total_less make the order descending. An unknown round
  // trip counts as -1 and ranks below the measured ones, which are positive. Loss 2 with 80 ms, 5
  // with none and 5 with 30 ms sort as 5/30, 5/none, 2/80.
  std::stable_sort(worst.begin(), worst.end(), [](const WorstPeerSample& a, const WorstPeerSample& b) {
    if (total_order_key(a.loss_pct) != total_order_key(b.loss_pct)) return total_less(b.loss_pct, a.loss_pct);
    const double rtt_a = a.rtt_ms.value_or(-1.0);
    const double rtt_b = b.rtt_ms.value_or(-1.0);
    if (total_order_key(rtt_a) != total_order_key(rtt_b)) return total_less(rtt_b, rtt_a);
    return a.peer_id < b.peer_id;
  });
  if (worst.size() > 3) worst.resize(3);
  summary.worst_peers = std::move(worst);
  return summary;
}

void log_round(const std::string& session_id, const PeerNetworkSummary& summary,
               const std::vector<WorstPeerSample>& samples) {
  // Tested first so that the per-peer detail isn't formatted when the line would not be written.
  if (!log::enabled(log::Level::info)) return;
  std::string detail;
  for (const auto& sample : samples) {
    if (!detail.empty()) detail += ',';
    detail += fmt::format("{}:{}kbps/{:.1f}%/{}ms", sample.peer_id, format_optional_number(sample.send_kbps),
                          sample.loss_pct, format_optional_number(sample.rtt_ms));
  }
  log::info(kStatsSamplerTarget,
            "[NativeBroadcast] PEER_NET_SAMPLE session={} peers={} totalMbps={:.2f} lossPctMax={:.1f} "
            "lossPctMedian={:.1f} rttMsMedian={} rttMsMax={} nackDelta={} pliDelta={} detail=[{}]",
            session_id, summary.peer_count, summary.total_send_mbps, summary.loss_pct_max, summary.loss_pct_median,
            format_optional_number(summary.rtt_ms_median), format_optional_number(summary.rtt_ms_max),
            summary.nack_delta_sum, summary.pli_delta_sum, detail);
}

}  // namespace

PeerNetworkSample fold_peer_network_sample(const rtc::StatsReport& report) {
  PeerNetworkSample sample;
  for (const auto& outbound : report.outbound_rtp) {
    if (outbound.kind != "video") continue;
    saturating_add(sample.packets_sent, outbound.packets_sent);
    saturating_add(sample.bytes_sent, outbound.bytes_sent);
    saturating_add(sample.nack_count, outbound.nack_count);
    if (outbound.pli_count) saturating_add(sample.pli_count, *outbound.pli_count);
  }
  for (const auto& inbound : report.remote_inbound_rtp) {
    if (inbound.kind != "video") continue;
    // The sign is restored before adding, so an entry of -1 lowers the sum by one instead of
    // raising it by 16,777,215.
    sample.packets_lost = saturating_add_signed(sample.packets_lost, as_signed_24(inbound.packets_lost));
    if (inbound.fraction_lost && !std::isnan(*inbound.fraction_lost) && *inbound.fraction_lost > sample.fraction_lost)
      sample.fraction_lost = *inbound.fraction_lost;
    // Like the loss fraction, the round trip time keeps its largest entry. Zero or less counts as
    // not measured and leaves it unset.
    if (inbound.round_trip_time_ms && *inbound.round_trip_time_ms > 0)
      sample.rtt_ms =
          sample.rtt_ms ? std::max(*sample.rtt_ms, *inbound.round_trip_time_ms) : *inbound.round_trip_time_ms;
  }
  return sample;
}

std::optional<double> median_value(std::vector<double> values) {
  if (values.empty()) return std::nullopt;
  // values is the function's own copy, so sorting doesn't disturb the caller. For 10, 1, 4, 2 the
  // sorted middle pair is 2 and 4, which gives 3.
  std::sort(values.begin(), values.end(), total_less);
  const auto middle = values.size() / 2;
  if (values.size() % 2 == 1) return values[middle];
  return (values[middle - 1] + values[middle]) / 2.0;
}

void apply_peer_network_round(BroadcastSessionState& state, std::vector<RawPeerSample> raw) {
  const auto now = state.now_ms();
  std::map<std::string, PeerNetworkSample> next;
  std::vector<WorstPeerSample> derived;
  for (auto& entry : raw) {
    // A peer removed, or removed and created again, during the round is dropped.
    const auto peer = state.peers.find(entry.sample.peer_id);
    // Comparing pointers is enough: the entry holds a reference to its connection, so a new
    // connection can't have the same address. Without the test, counters of an old connection
    // would become the history of a new one.
    if (peer == state.peers.end() || peer->second.peer_connection != entry.connection) continue;
    const auto previous = state.previous_peer_samples.find(entry.sample.peer_id);
    derived.push_back(
        derive_sample(entry.sample, previous == state.previous_peer_samples.end() ? nullptr : &previous->second));
    // Must come after derive_sample, which still reads the sample. The key is taken before the
    // assignment moves the contents out.
    next[entry.sample.peer_id] = std::move(entry.sample);
  }
  // Replaced, not merged: a peer missing from this round loses its history, so the map doesn't
  // grow and a returning peer starts afresh.
  state.previous_peer_samples = std::move(next);
  std::stable_sort(derived.begin(), derived.end(),
                   [](const WorstPeerSample& a, const WorstPeerSample& b) { return a.peer_id < b.peer_id; });
  // Without the reset, the figures of peers that have left would stay in the statistics.
  if (derived.empty()) {
    state.stats.peer_network_summary.reset();
    return;
  }
  auto summary = summarize(derived, now);
  log_round(state.session_id, summary, derived);
  state.stats.peer_network_summary = std::move(summary);
}

async::Task<> run_peer_network_round(std::shared_ptr<LockedSessionState> shared) {
  std::vector<std::pair<std::string, std::shared_ptr<rtc::PeerConnection>>> peers;
  {
    // The block ends the lock's life before the reports are awaited, so a slow report doesn't hold
    // up other users of the session.
    auto lock_task = lock_session_state(*shared);
    auto lock = co_await std::move(lock_task);
    // Copying the shared pointers keeps the connections alive through the waits below, even if a
    // peer is removed meanwhile.
    for (const auto& [peer_id, peer] : lock->peers) peers.emplace_back(peer_id, peer.peer_connection);
  }
  std::vector<RawPeerSample> raw;
  for (auto& [peer_id, connection] : peers) {
    auto stats_task = rtc::await_completion<rtc::StatsReport>(
        [connection](rtc::Completion<rtc::StatsReport> done) { connection->get_stats(std::move(done)); });
    auto report = co_await std::move(stats_task);
    // A failed report becomes a zero sample, so the peer is still counted in the round.
    RawPeerSample entry{report ? fold_peer_network_sample(*report) : PeerNetworkSample{}, connection};
    entry.sample.peer_id = peer_id;
    // Stamped per peer once its report is in, because the rate divides by the time between this
    // peer's own two samples.
    entry.sample.sampled_at_ms = shared->value.now_ms();
    raw.push_back(std::move(entry));
  }
  auto lock_task = lock_session_state(*shared);
  auto lock = co_await std::move(lock_task);
  apply_peer_network_round(*lock, std::move(raw));
}

async::Task<> run_peer_network_sampler(std::weak_ptr<LockedSessionState> state, async::Runtime& runtime) {
  // The first tick of the period passes at once; later ticks missed during a long round come one per period.
  auto next_tick = runtime.clock().now() + kSamplerPeriod;
  for (;;) {
    auto sleep = runtime.sleep_until(next_tick);
    co_await std::move(sleep);
    // Counted from the due time and not from the present, so delays don't add up: a tick due at 10
    // s that wakes at 10.2 s is still followed by one due at 20 s.
    next_tick += kSamplerPeriod;
    // The strong reference is handed to the round and goes away with it, so the session can be
    // destroyed while the loop sleeps.
    auto shared = state.lock();
    if (!shared) co_return;
    auto round = run_peer_network_round(std::move(shared));
    co_await std::move(round);
  }
}

}  // namespace tovanta::screenshare::broadcast
