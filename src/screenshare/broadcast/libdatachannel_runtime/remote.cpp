// Remote descriptions and remote ICE candidates of a lane.
#include <cctype>
#include <chrono>

#include "core/log.h"
#include "core/thread.h"
#include "datachannel/lib.h"
#include "datachannel/sdp.h"
#include "screenshare/broadcast/libdatachannel_runtime/lane_text.h"
#include "screenshare/broadcast/libdatachannel_runtime/runtime.h"

namespace tovanta::screenshare::broadcast {
namespace {

using datachannel::kRuntimeTarget;

// Recorded as the failure source; this one also selects the "rejected" reason in
// count_remote_ice_failure, where other sources give "apply_failed".
constexpr std::string_view kPrefixInvalid = "candidate_prefix_invalid";
constexpr std::string_view kNativeAdd = "native_add_remote_candidate";

// Under the lane-state lock.
void buffer_remote_ice_candidate(LibdatachannelLaneState& state, const LibdatachannelRemoteIceCandidate& candidate) {
  const auto key = remote_ice_candidate_key(candidate);
  // The buffered key outlives the queue entry: a flush pops the candidate but leaves its key until
  // the library accepts it. A repeat that arrives while the first copy is in flight or waiting
  // after a failure is therefore dropped too.
  if (state.applied_remote_ice_keys.contains(key) || state.buffered_remote_ice_keys.contains(key)) return;
  state.buffered_remote_ice_keys.insert(key);
  state.pending_remote_ice.push_back(candidate);
}

// Under the lane-state lock.
std::optional<std::string> lane_remote_ufrag(const LibdatachannelLaneState& state) {
  // The offer takes precedence. If it holds no usable credentials the result is empty, and the
  // answer is not consulted.
  if (auto offer = state.remote_descriptions.find("offer"); offer != state.remote_descriptions.end()) {
    return sdp_ice_ufrag(offer->second);
  }
  if (auto answer = state.remote_descriptions.find("answer"); answer != state.remote_descriptions.end()) {
    return sdp_ice_ufrag(answer->second);
  }
  return std::nullopt;
}

// Under the lane-state lock.
void count_remote_ice_failure(LibdatachannelLaneState& state, std::string_view source) {
  // Stops at the maximum instead of wrapping back to zero.
  if (state.remote_ice_failure_count != UINT64_MAX) ++state.remote_ice_failure_count;
  state.last_remote_ice_failure_reason =
      source == kPrefixInvalid ? "remote_ice_candidate_rejected" : "remote_ice_apply_failed";
  state.last_remote_ice_failure_source = std::string(source);
}

// Turns " a=candidate:1 ..." into "candidate:1 ...". Whether the prefix is really there is left to
// the caller to check.
std::string candidate_text_for_library(std::string_view candidate) {
  while (!candidate.empty() && std::isspace(static_cast<unsigned char>(candidate.front()))) candidate.remove_prefix(1);
  while (!candidate.empty() && std::isspace(static_cast<unsigned char>(candidate.back()))) candidate.remove_suffix(1);
  if (candidate.starts_with("a=")) candidate.remove_prefix(2);
  return std::string(candidate);
}

// Holds what one add needs, so the worker can run after the session lock is released. The peer
// connection is named by id rather than by pointer, and the shared state stays alive even if the
// lane's session is replaced meanwhile.
struct RemoteIceAdd {
  LibdatachannelRemoteIceCandidate candidate;
  std::string text;
  std::string mid;
  std::string key;
  std::string type_label;
  datachannel::RtcApi* api = nullptr;
  datachannel::PeerConnectionId peer_connection;
  std::shared_ptr<LibdatachannelLaneState> state;
  std::shared_ptr<platform::Clock> clock;
};

// Runs on the ICE worker. The library call is made without the state's lock, which the library's
// callbacks also take; the lock is acquired afterwards to move the candidate from in flight to
// either applied or pending.
void lane_remote_ice_add_thread(RemoteIceAdd add) {
  auto& state = *add.state;
  log::info(kRuntimeTarget,
            "[NativeBroadcast] LIBDATACHANNEL_NATIVE_ADD_REMOTE_CANDIDATE_DISPATCHED lane={} generation={} "
            "candidateType={}",
            add.candidate.lane, add.candidate.generation, add.type_label);
  const auto started = add.clock->now();
  // A failed string conversion and a failed library call end up in the same result, so both take
  // the failure path below.
  datachannel::DcResult<int> result = [&]() -> datachannel::DcResult<int> {
    auto text = datachannel::to_c_string(add.text);
    if (!text) return std::unexpected(text.error());
    auto mid = datachannel::to_c_string(add.mid);
    if (!mid) return std::unexpected(mid.error());
    return datachannel::check(add.api->add_remote_candidate(add.peer_connection.value, text->c_str(), mid->c_str()));
  }();
  // Measured before locking, so waiting for the state's mutex does not count as add time.
  const auto elapsed_ms = std::chrono::duration_cast<std::chrono::milliseconds>(add.clock->now() - started).count();
  std::lock_guard lock(state.mutex);
  state.in_flight_remote_ice.erase(add.key);
  if (result) {
    // The key passes from the buffered to the applied set under one lock, so a duplicate check
    // finds it in one of them at any moment.
    state.buffered_remote_ice_keys.erase(add.key);
    if (state.applied_remote_ice_keys.insert(add.key).second) state.applied_remote_ice.push_back(add.candidate);
    log::info(kRuntimeTarget,
              "[NativeBroadcast] LIBDATACHANNEL_NATIVE_ADD_REMOTE_CANDIDATE_APPLIED lane={} generation={} "
              "candidateType={} elapsedMs={}",
              add.candidate.lane, add.candidate.generation, add.type_label, elapsed_ms);
    return;
  }
  count_remote_ice_failure(state, kNativeAdd);
  // Back in the queue for a later flush. Its key is still in the buffered set, so when the peer
  // sends the same candidate again no second copy is queued, but the flush that follows can retry
  // this one.
  state.pending_remote_ice.push_back(add.candidate);
  log::warn(kRuntimeTarget,
            "[NativeBroadcast] LIBDATACHANNEL_NATIVE_ADD_REMOTE_CANDIDATE_FAILED lane={} generation={} "
            "candidateType={} elapsedMs={} error={}",
            add.candidate.lane, add.candidate.generation, add.type_label, elapsed_ms, result.error().display());
}

Result<datachannel::RtcSessionDescription> parse_remote_description(const std::string& description_type,
                                                                    const std::string& sdp) {
  auto sdp_type = datachannel::parse_sdp_type(description_type);
  if (!sdp_type) return fail("unsupported SDP type: " + description_type);
  // Candidate lines inside the SDP are removed before parsing, so they do not reach the library
  // through the description; remote candidates go through add_remote_ice_candidate.
  auto parsed = datachannel::parse_sdp(strip_candidate_lines(sdp));
  if (!parsed) return fail(std::move(parsed.error()));
  return datachannel::RtcSessionDescription{*sdp_type, std::move(*parsed)};
}

// An incoming offer against the lane's stored one: a different offer, or any offer to an ended lane, replaces the
// session.
struct OfferComparison {
  std::optional<std::string> stored;
  bool replace = false;
  bool first = false;  // the lane has no remote description yet
};

// An identical offer to a live lane gives replace = false and is later answered with a plain
// snapshot. The same text sent to a "closed" or "failed" lane gives replace = true, since that
// session has ended.
OfferComparison compare_offer(LibdatachannelLaneState& state, const std::string& normalized) {
  std::lock_guard lock(state.mutex);
  OfferComparison offer;
  offer.first = state.remote_descriptions.empty();
  if (auto found = state.remote_descriptions.find("offer"); found != state.remote_descriptions.end()) {
    offer.stored = found->second;
  }
  const bool ended = state.state == "closed" || state.state == "failed";
  offer.replace = ended || (offer.stored && *offer.stored != normalized);
  return offer;
}

// The remote candidates the replacing session keeps: all of them when the ICE credentials stay, otherwise the
// pending and in-flight ones that carry no username fragment or the new one.
std::vector<LibdatachannelRemoteIceCandidate> candidates_to_replay(LibdatachannelLaneState& state,
                                                                   bool same_credentials,
                                                                   const std::optional<std::string>& new_ufrag) {
  std::vector<LibdatachannelRemoteIceCandidate> replay;
  std::lock_guard lock(state.mutex);
  const auto carried = [&](const LibdatachannelRemoteIceCandidate& c) {
    // With a stored ufrag "abcd" and a new offer using "efgh", a candidate marked "abcd" is
    // dropped, while one marked "efgh" or unmarked is kept. If the new offer has no usable
    // credentials, only unmarked ones pass.
    return same_credentials || !c.username_fragment || c.username_fragment == new_ufrag;
  };
  // Applied candidates went in under the old credentials, so they are worth repeating only if
  // those stay the same.
  if (same_credentials) {
    for (const auto& c : state.applied_remote_ice) replay.push_back(c);
  }
  for (const auto& c : state.pending_remote_ice) {
    if (carried(c)) replay.push_back(c);
  }
  // Adds still running report to the state they were started with, so the replacement needs its
  // own copy of these candidates.
  for (const auto& [in_flight_key, c] : state.in_flight_remote_ice) {
    if (carried(c)) replay.push_back(c);
  }
  return replay;
}

// The stored text is written only after a description has been fully applied, so a retry after a
// failed attempt is not mistaken for a repeat.
bool repeats_remote_description(LibdatachannelLaneState& state, const std::string& description_type,
                                const std::string& normalized) {
  std::lock_guard lock(state.mutex);
  auto found = state.remote_descriptions.find(description_type);
  return found != state.remote_descriptions.end() && found->second == normalized;
}

// An answer is taken only to the lane's own offer, and only once.
bool answer_out_of_turn(LibdatachannelLaneState& state) {
  std::lock_guard lock(state.mutex);
  return !state.local_description_types.contains("offer") || state.remote_descriptions.contains("answer");
}

}  // namespace

// The caller holds the session lock. Each pass pops one candidate from the front and either posts
// it to the worker or puts it at the back. Failures of single candidates are counted in the state
// and logged, not returned, so success here does not mean that the candidates were applied.
Status LibdatachannelRuntime::flush_buffered_remote_ice(LibdatachannelLaneSession& session,
                                                        const std::optional<std::string>& remote_ufrag,
                                                        bool apply_without_ufrag,
                                                        const std::optional<std::string>& only_key) {
  auto& state = *session.state;
  std::size_t count = 0;
  {
    std::lock_guard lock(state.mutex);
    // The count is fixed up front because held-back candidates return to the same queue; looping
    // until it is empty might not end. With three queued and two not eligible, three passes run
    // and two remain.
    count = state.pending_remote_ice.size();
  }
  for (std::size_t i = 0; i < count; ++i) {
    LibdatachannelRemoteIceCandidate candidate;
    {
      std::lock_guard lock(state.mutex);
      if (state.pending_remote_ice.empty()) break;
      candidate = std::move(state.pending_remote_ice.front());
      state.pending_remote_ice.pop_front();
    }
    const auto key = remote_ice_candidate_key(candidate);
    // A candidate with a ufrag must match the remote one exactly. One without passes if the caller
    // allows all such candidates, or if it is the very one named by only_key.
    const bool eligible = candidate.username_fragment ? (remote_ufrag && *remote_ufrag == *candidate.username_fragment)
                                                      : (apply_without_ufrag || (only_key && *only_key == key));
    if (!eligible) {
      std::lock_guard lock(state.mutex);
      state.pending_remote_ice.push_back(std::move(candidate));
      continue;
    }
    const auto type_label = candidate_type_label(candidate.candidate);
    // Locks the state itself, so it must be called without that lock. The candidate is copied back
    // into the queue, not lost.
    const auto reject = [&](std::string_view source) {
      log::warn(kRuntimeTarget,
                "[NativeBroadcast] LIBDATACHANNEL_NATIVE_ADD_REMOTE_CANDIDATE_REJECTED lane={} generation={} "
                "candidateType={} source={}",
                candidate.lane, candidate.generation, type_label, source);
      std::lock_guard lock(state.mutex);
      count_remote_ice_failure(state, source);
      state.pending_remote_ice.push_back(candidate);
    };
    auto text = candidate_text_for_library(candidate.candidate);
    // Tested after trimming and removing "a=", so both spellings pass; an empty candidate text is
    // rejected here.
    if (!text.starts_with("candidate:")) {
      reject(kPrefixInvalid);
      continue;
    }
    {
      // Must come before the post: the worker erases this entry when it finishes, and if it
      // finished first, an entry added afterwards would stay behind.
      std::lock_guard lock(state.mutex);
      state.in_flight_remote_ice.insert_or_assign(key, candidate);
    }
    // Only the text is moved; the candidate and key are copied because the failure path below
    // still uses them.
    RemoteIceAdd add{candidate,      std::move(text), candidate.sdp_mid.value_or("0"), key,
                     type_label,     services_.api,   session.peer_connection->id(),   session.state,
                     services_.clock};
    auto queued = remote_ice_worker_->post(
        [add = std::make_shared<RemoteIceAdd>(std::move(add))] { lane_remote_ice_add_thread(std::move(*add)); });
    if (!queued) {
      {
        // Locked in a scope of its own, because reject below takes the same mutex.
        std::lock_guard lock(state.mutex);
        state.in_flight_remote_ice.erase(key);
      }
      log::warn(kRuntimeTarget,
                "[NativeBroadcast] LIBDATACHANNEL_NATIVE_ADD_REMOTE_CANDIDATE_SPAWN_FAILED lane={} generation={} "
                "error={}",
                candidate.lane, candidate.generation, queued.error());
      reject(kNativeAdd);
      continue;
    }
  }
  return {};
}

// Finds or creates the lane, replaces its session if an offer requires it, then applies the
// description and returns a snapshot. Repeated descriptions and answers out of turn return the
// snapshot without reaching the library; an answer for an unknown lane returns an empty optional
// rather than an error.
Result<std::optional<LibdatachannelLaneSnapshot>> LibdatachannelRuntime::apply_remote_description(
    const LibdatachannelLaneKey& key, const std::string& description_type, const std::string& sdp) {
  if (description_type == "answer") {
    // Looked up first because get_or_create_lane below would otherwise make a lane for a stray
    // answer.
    auto existing = get_lane(key);
    if (!existing) return fail(std::move(existing.error()));
    if (!*existing) {
      log::warn(kRuntimeTarget,
                "[NativeBroadcast] LIBDATACHANNEL_REMOTE_ANSWER_IGNORED lane={} generation={} "
                "reason=missing_current_offerer",
                key.lane, key.generation);
      return std::optional<LibdatachannelLaneSnapshot>{};
    }
  }
  auto created = get_or_create_lane(key);
  if (!created) return fail(std::move(created.error()));
  LaneSessionPtr session = std::move(*created);
  // Parsed before any replacement, so malformed SDP fails while an existing session is still in
  // place.
  auto description = parse_remote_description(description_type, sdp);
  if (!description) return fail(std::move(description.error()));
  const auto normalized = normalize_remote_sdp(sdp);

  bool first_description = false;
  // A unique_lock rather than a guard, because replace_offer_session releases it and returns it
  // holding the new session's mutex.
  std::unique_lock session_lock(session->mutex);
  if (description_type == "offer") {
    const auto offer = compare_offer(*session->state, normalized);
    first_description = offer.first;
    if (offer.replace) {
      if (auto replaced = replace_offer_session(key, session, session_lock, offer.stored, normalized); !replaced) {
        return fail(std::move(replaced.error()));
      }
      // Lets the flush apply replayed candidates that carry no ufrag.
      first_description = true;
    }
  } else {
    std::lock_guard lock(session->state->mutex);
    first_description = session->state->remote_descriptions.empty();
  }

  // Bound only now, since the replacement above may have made session point to another object.
  auto& lane = *session;
  auto& state = *lane.state;
  if (repeats_remote_description(state, description_type, normalized)) {
    return std::optional(build_lane_snapshot(*lane.peer_connection, state));
  }
  if (description_type == "answer" && answer_out_of_turn(state)) {
    log::warn(kRuntimeTarget,
              "[NativeBroadcast] LIBDATACHANNEL_REMOTE_ANSWER_IGNORED lane={} generation={} "
              "reason=stable_or_local_answerer",
              key.lane, key.generation);
    return std::optional(build_lane_snapshot(*lane.peer_connection, state));
  }
  if (auto set = set_remote_and_answer(lane, *description, description_type, normalized, first_description); !set) {
    return fail(std::move(set.error()));
  }
  return std::optional(build_lane_snapshot(*lane.peer_connection, state));
}

// Entered with the old session locked. On success session and session_lock both refer to the
// replacement, which is locked; on failure the lock has been released and session is unchanged.
Status LibdatachannelRuntime::replace_offer_session(const LibdatachannelLaneKey& key, LaneSessionPtr& session,
                                                    std::unique_lock<std::mutex>& session_lock,
                                                    const std::optional<std::string>& stored_offer,
                                                    const std::string& normalized) {
  const bool same_credentials = same_ice_credentials(stored_offer, normalized);
  // Collected while the old session is still locked, before anyone else can work on it.
  const auto replay = candidates_to_replay(*session->state, same_credentials, sdp_ice_ufrag(normalized));
  // Released before map_mutex_ is taken, so this function does not hold the two together.
  session_lock.unlock();
  log::info(kRuntimeTarget,
            "[NativeBroadcast] LIBDATACHANNEL_OFFER_SESSION_REPLACED lane={} generation={} replayedRemoteIce={} "
            "canReplayRemoteIce={}",
            key.lane, key.generation, replay.size(), same_credentials);
  LaneSessionPtr removed;
  LaneSessionPtr replacement;
  {
    std::lock_guard lock(map_mutex_);
    // The old entry goes first because the new session uses the same key; the lookup after
    // creation expects to find the new one there.
    if (auto found = lanes_.find(key); found != lanes_.end()) {
      removed = std::move(found->second);
      lanes_.erase(found);
    }
    auto made = create_lane_session(key);
    if (!made) {
      removed.reset();
      return fail(std::move(made.error()));
    }
    auto found = lanes_.find(key);
    if (found == lanes_.end()) return fail("libdatachannel session missing while restoring remote ICE");
    replacement = found->second;
  }
  // Handed off once the map lock's scope has ended, so the drop does not start under it.
  if (removed) spawn_lane_session_drop(std::move(removed), "offer_session_replaced");
  session = std::move(replacement);
  session_lock = std::unique_lock(session->mutex);
  std::lock_guard lock(session->state->mutex);
  // Only queued here: the new connection has no remote description yet. The flush after
  // set_remote_description sends them on, and candidates with equal keys are merged.
  for (const auto& c : replay) buffer_remote_ice_candidate(*session->state, c);
  return {};
}

// The order matters: the remote description first, since the library takes candidates only after
// it, then the queued candidates, then the answer to an offer, and last the record in the state.
// The caller holds the session lock.
Status LibdatachannelRuntime::set_remote_and_answer(LibdatachannelLaneSession& lane,
                                                    const datachannel::RtcSessionDescription& description,
                                                    const std::string& description_type, const std::string& normalized,
                                                    bool first_description) {
  if (auto set = lane.peer_connection->set_remote_description(description); !set) {
    return fail("set_remote_description(" + description_type + "): " + set.error().display());
  }
  // On a first description, candidates without a ufrag are let through as well. On a later one
  // they stay queued, because nothing ties them to its credentials.
  if (auto flushed = flush_buffered_remote_ice(lane, sdp_ice_ufrag(normalized), first_description, std::nullopt);
      !flushed) {
    return flushed;
  }
  if (description_type == "offer") {
    if (auto negotiated = negotiate_local_description(lane, "answer", true); !negotiated) return negotiated;
  }
  auto& state = *lane.state;
  // Locked only now, as the library's callbacks need this mutex during the steps above. An earlier
  // failure leaves the text unrecorded, so the same description can be sent again.
  std::lock_guard lock(state.mutex);
  state.remote_descriptions[description_type] = normalized;
  state.state = "connecting";
  return {};
}

// Creates the lane if needed, so a candidate that arrives before its offer has a queue to wait in.
Result<LibdatachannelLaneSnapshot> LibdatachannelRuntime::add_remote_ice_candidate(
    const LibdatachannelRemoteIceCandidate& candidate) {
  auto created = get_or_create_lane({candidate.peer_id, candidate.lane, candidate.generation});
  if (!created) return fail(std::move(created.error()));
  auto& lane = **created;
  auto& state = *lane.state;
  std::lock_guard session_lock(lane.mutex);
  std::optional<std::string> remote_ufrag;
  bool no_description = false;
  {
    std::lock_guard lock(state.mutex);
    remote_ufrag = lane_remote_ufrag(state);
    no_description = state.remote_descriptions.empty();
  }
  // Also true when the remote ufrag is not known. With remote "abcd", a candidate marked "efgh"
  // waits for a description that brings those credentials.
  const bool mismatch = candidate.username_fragment && (!remote_ufrag || *remote_ufrag != *candidate.username_fragment);
  {
    std::lock_guard lock(state.mutex);
    // Queued before the decision, so both paths share the duplicate check and the flush finds the
    // candidate in the queue.
    buffer_remote_ice_candidate(state, candidate);
  }
  if (no_description || mismatch) {
    log::info(kRuntimeTarget, "[NativeBroadcast] LIBDATACHANNEL_REMOTE_ICE_BUFFERED lane={} generation={} reason={}",
              candidate.lane, candidate.generation,
              no_description ? "no_remote_description" : "future_ice_restart_credentials");
  } else {
    std::optional<std::string> only_key;
    // Lets the flush pass this one candidate without a ufrag while others like it stay queued,
    // since the flag for all of them is false here.
    if (!candidate.username_fragment) only_key = remote_ice_candidate_key(candidate);
    if (auto flushed = flush_buffered_remote_ice(lane, remote_ufrag, false, only_key); !flushed) {
      return fail(std::move(flushed.error()));
    }
  }
  return build_lane_snapshot(*lane.peer_connection, state);
}

}  // namespace tovanta::screenshare::broadcast
