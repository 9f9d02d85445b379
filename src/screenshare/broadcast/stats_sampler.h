#pragma once
// The per-session network sampler: every 10 s it reads each peer's statistics report outside the session lock,
// derives rates and deltas against the peer's previous sample and stores a PeerNetworkSummary in the statistics.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/async/runtime.h"
#include "screenshare/broadcast/session_state.h"

namespace tovanta::screenshare::broadcast {

// One peer's sample of a round, with the connection it was read from.
struct RawPeerSample {
  PeerNetworkSample sample;
  std::shared_ptr<rtc::PeerConnection> connection;
};

// Folds the video entries of a report into one sample (counters saturate; no entries give a zero sample).
PeerNetworkSample fold_peer_network_sample(const rtc::StatsReport& report);

// The middle of the values by the total order of doubles; the mean of the two middle ones for an even count.
std::optional<double> median_value(std::vector<double> values);

// Steps of a round that run with the session lock held: keeps the samples of peers that still have the same
// connection, derives their figures, replaces the previous samples, stores the summary (null when nothing was
// kept) and logs the PEER_NET_SAMPLE line.
void apply_peer_network_round(BroadcastSessionState& state, std::vector<RawPeerSample> raw);

// One whole round: lists the peers, reads their reports without the lock, then applies them.
async::Task<> run_peer_network_round(std::shared_ptr<LockedSessionState> shared);

// The sampler task: the first round 10 s after the start, then every 10 s; ends at the first tick after the session
// state is gone.
async::Task<> run_peer_network_sampler(std::weak_ptr<LockedSessionState> state, async::Runtime& runtime);

}  // namespace tovanta::screenshare::broadcast
