#pragma once
// The shared state of one broadcast session and the records of its peers. The session state lives behind one
// asynchronous lock, taken only through lock_session_state; per-peer cells have short-held locks of their own and
// are taken second when the session lock is held too.

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/async/runtime.h"
#include "core/async/sync.h"
#include "core/json.h"
#include "platform/clock.h"
#include "platform/webrtc.h"
#include "screenshare/broadcast/candidates.h"
#include "screenshare/broadcast/keyframe_controller.h"
#include "screenshare/broadcast/share_freeze.h"
#include "screenshare/broadcast/stats.h"

namespace tovanta::screenshare::broadcast {

namespace rtc = platform::webrtc;

// Unix milliseconds of the clock; 0 before the epoch.
inline std::uint64_t unix_time_ms(const platform::Clock& clock) {
  const auto ms = clock.unix_time_ms();
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

inline void saturating_add(std::uint64_t& counter, std::uint64_t amount = 1) {
  counter = amount > std::numeric_limits<std::uint64_t>::max() - counter ? std::numeric_limits<std::uint64_t>::max()
                                                                         : counter + amount;
}

// A value with its own short-held lock.
template <class T>
class Cell {
 public:
  template <class F>
  auto with(F&& f) {
    std::lock_guard lock(mutex_);
    return f(value_);
  }
  T copy() const {
    std::lock_guard lock(mutex_);
    return value_;
  }

 private:
  mutable std::mutex mutex_;
  T value_{};
};

// ---- local candidates

struct QueuedLocalCandidate {
  rtc::IceCandidateInit init;
  std::string candidate_type;
};

struct LocalCandidateQueue {
  std::vector<QueuedLocalCandidate> queued;
  std::optional<std::string> local_description_sdp;  // set once; candidates pass through from then on
};

struct LocalCandidateRecord {
  CandidateSummary summary;
  std::optional<std::uint64_t> first_seen_at_ms;
  std::optional<std::uint64_t> forwarded_at_ms;
  std::optional<std::uint64_t> discarded_at_ms;
  std::optional<std::string> discard_reason;
};

struct LocalIceLedger {
  std::optional<std::string> last_candidate_type;
  std::optional<std::string> last_discard_reason;
  std::map<std::string, LocalCandidateRecord> candidates;
  std::uint64_t gathered = 0;
  std::uint64_t forwarded = 0;
  std::uint64_t discarded = 0;
  CandidateTypeCounts type_counts;
  CandidateTypeCounts forwarded_type_counts;
};

// ---- remote candidates

struct PendingRemoteIce {
  std::string candidate;
  std::optional<std::string> sdp_mid;
  std::optional<std::uint16_t> sdp_mline_index;
  std::optional<std::string> username_fragment;
};

struct RemoteIceLedgerEntry {
  CandidateSummary summary;
  std::optional<std::string> sdp_mid;
  std::optional<std::uint16_t> sdp_mline_index;
  std::optional<std::string> username_fragment;
  bool signaled = false;
  std::optional<std::uint64_t> signaled_at_ms;
  bool queued = false;
  std::optional<std::uint64_t> queued_at_ms;
  std::optional<std::string> queue_reason;
  bool applied = false;
  std::optional<std::uint64_t> applied_at_ms;
  bool apply_error = false;
  std::optional<std::uint64_t> apply_error_at_ms;
  std::optional<std::string> apply_error_text;
  bool dropped = false;
  std::optional<std::uint64_t> dropped_at_ms;
  std::optional<std::string> drop_reason;
};

struct RemoteIceLedger {
  std::map<std::string, RemoteIceLedgerEntry> entries;
  std::uint64_t signaled_count = 0;
  std::uint64_t queued_count = 0;
  std::uint64_t applied_count = 0;
  std::uint64_t apply_error_count = 0;
  std::uint64_t pending_count = 0;
  std::vector<std::string> applied_ufrag_fingerprints;  // ordered set
  std::uint64_t applied_without_ufrag_count = 0;
};

struct PeerTimeline {
  std::optional<std::uint64_t> answer_applied_at_ms;
  std::optional<std::uint64_t> remote_ice_drain_completed_at_ms;
  std::optional<std::uint64_t> selected_candidate_pair_observed_at_ms;
  std::optional<std::uint64_t> ice_connection_state_changed_at_ms;
  std::optional<std::uint64_t> connection_state_changed_at_ms;
};

// ---- event emitters (built by the create_peer command; callable from any thread)

using LocalIceEmitter = std::function<void(const std::string& session_id, const std::string& peer_id,
                                           const rtc::IceCandidateInit& candidate)>;
using PeerStateEmitter = std::function<void(const std::string& session_id, const std::string& peer_id,
                                            const std::string& state, std::optional<std::uint64_t> first_frame_at_ms,
                                            const std::optional<std::string>& native_peer_instance_id)>;

// ---- peers

struct BroadcastPeer {
  std::optional<std::uint64_t> first_frame_at_ms;
  std::optional<std::uint64_t> answer_applied_at_ms;
  std::optional<std::uint64_t> remote_ice_drain_completed_at_ms;
  std::optional<std::uint64_t> selected_candidate_pair_observed_at_ms;
  std::optional<std::uint64_t> ice_connection_state_changed_at_ms;
  std::optional<std::uint64_t> connection_state_changed_at_ms;
  std::string peer_id;
  std::string session_id;
  std::optional<std::string> local_description_sdp;
  std::optional<std::string> native_peer_instance_id;
  std::optional<std::string> remote_answer_ufrag_fingerprint;
  CandidateTypeCounts local_offer_candidate_type_counts;
  std::uint64_t remote_ice_total = 0;
  std::uint64_t created_at_ms = 0;
  std::uint64_t last_remote_signal_at_ms = 0;
  bool remote_description_set = false;
  std::deque<PendingRemoteIce> pending_remote_ice;
  std::optional<std::string> last_send_block_reason;
  std::shared_ptr<Cell<std::optional<std::uint64_t>>> first_frame_cell;
  std::shared_ptr<Cell<PeerTimeline>> timeline;
  std::shared_ptr<Cell<LocalIceLedger>> local_ice_ledger;
  std::shared_ptr<Cell<RemoteIceLedger>> remote_ice_ledger;
  std::shared_ptr<rtc::PeerConnection> peer_connection;
  std::shared_ptr<rtc::VideoSender> rtp_sender;
  LocalIceEmitter local_ice_emitter;
  PeerStateEmitter peer_state_emitter;
  std::optional<async::TaskHandle> rtcp_reader_task;
  std::uint64_t frames_attempted_to_write = 0;
  std::uint64_t frames_dropped_before_send_ready = 0;
  // Set by the first transport failure snapshot of this peer connection; shared with its state handlers.
  std::shared_ptr<std::atomic<bool>> failure_snapshot_taken = std::make_shared<std::atomic<bool>>(false);
};

// Per-peer health for the frame path.
struct PeerHealth {
  std::map<std::string, std::uint64_t> backlog;
  std::map<std::string, bool> connected;
  std::map<std::string, std::uint64_t> last_write_at_ms;
  std::map<std::string, std::uint64_t> write_failures;
  std::uint64_t backlog_limit = 3;

  void set_connected(const std::string& peer_id, bool value);
  void ensure_write_failures(const std::string& peer_id);
  void remove(const std::string& peer_id);
  std::uint64_t count_weak_peers(std::uint64_t now_ms) const;
};

// The sampler's last network sample of one peer; counters are cumulative as the engine reports them.
struct PeerNetworkSample {
  std::string peer_id;
  std::optional<double> rtt_ms;
  std::uint64_t sampled_at_ms = 0;
  std::uint64_t bytes_sent = 0;
  std::uint64_t nack_count = 0;
  std::uint64_t pli_count = 0;
  std::uint64_t packets_sent = 0;
  std::int64_t packets_lost = 0;
  double fraction_lost = 0;  // the largest reported
};

// The last keyframe, kept for peers that join later.
struct CachedKeyframe {
  std::vector<std::uint8_t> data;
  std::int64_t timestamp_us = 0;
  std::uint64_t cached_at_ms = 0;
};

struct BroadcastSessionState {
  BroadcastStats stats;
  std::map<std::string, BroadcastPeer> peers;
  PeerHealth peer_health;
  std::optional<CachedKeyframe> cached_keyframe;
  // The teacher's pause: while it holds, the cached keyframe is the picture every viewer keeps.
  ShareFreeze freeze;
  std::string quality_intent = "auto";
  // Until then (Unix milliseconds) "auto" stays at low.
  std::optional<std::uint64_t> quality_auto_forced_low_until_ms;
  bool keyframe_join_pending = false;
  std::optional<std::uint64_t> last_live_frame_at_ms;
  std::string session_id;
  std::uint64_t handshake_limit = 4;
  std::uint64_t handshakes_in_flight = 0;
  std::vector<std::string> handshake_queue;
  std::uint64_t handshake_timeouts = 0;
  std::shared_ptr<std::atomic<bool>> peer_connected_signal = std::make_shared<std::atomic<bool>>(false);
  std::map<std::string, PeerNetworkSample> previous_peer_samples;
  std::vector<rtc::IceServer> ice_servers;
  std::vector<std::shared_ptr<const rtc::Certificate>> certificates;
  std::shared_ptr<rtc::Api> api;
  std::shared_ptr<rtc::VideoSource> video_track;
  std::shared_ptr<rtc::Engine> engine;  // for the packetization preview
  async::Runtime* runtime = nullptr;
  std::shared_ptr<LockedKeyframeController> keyframe_controller = std::make_shared<LockedKeyframeController>();
  // Taken before the session lock is released for a sample write and held until the write returns, so that the
  // samples of one session reach the track in the order they were planned.
  std::shared_ptr<std::mutex> sample_write_mutex = std::make_shared<std::mutex>();
  std::uint64_t dropped_delta_frames = 0;
  std::optional<std::uint64_t> last_sample_timestamp_us;
  std::optional<std::uint64_t> last_sample_at_ms;
  // The idle keepalive: the first replay of the current idle period, the replays in it, the last long-idle warning.
  std::optional<std::uint64_t> idle_keepalive_since_ms;
  std::uint64_t keepalive_replays = 0;
  std::optional<std::uint64_t> last_prolonged_idle_warning_at_ms;
  std::uint64_t last_transport_summary_at_ms = 0;
  std::uint64_t lock_wait_count = 0;
  std::uint64_t lock_wait_ms_sum = 0;
  std::uint64_t lock_wait_ms_max = 0;
  bool peer_diagnostics_dirty = true;
  // Telemetry warnings of the peers' failure snapshots (event code, message, tags); empty: not reported.
  std::function<void(std::string_view, std::string_view, Json)> record_warning;

  std::uint64_t now_ms() const { return unix_time_ms(runtime->clock()); }
};

// The session state behind its one asynchronous lock.
struct LockedSessionState {
  async::AsyncMutex mutex;
  BroadcastSessionState value;
};

// The held session lock with access to the state.
class SessionLock {
 public:
  SessionLock(async::AsyncLockGuard guard, BroadcastSessionState& state) : guard_(std::move(guard)), state_(&state) {}
  BroadcastSessionState* operator->() const { return state_; }
  BroadcastSessionState& operator*() const { return *state_; }

 private:
  async::AsyncLockGuard guard_;
  BroadcastSessionState* state_;
};

// Waits for the session lock and accounts the wait in the lock-wait counters.
async::Task<SessionLock> lock_session_state(LockedSessionState& shared);

}  // namespace tovanta::screenshare::broadcast
