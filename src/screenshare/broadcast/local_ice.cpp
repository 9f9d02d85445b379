/*
 * Turns the events of a peer connection into log lines, shared bookkeeping and calls to the
 * emitters in the context. A local candidate is classified, counted in the ledger, and then
 * discarded, queued until the local description is known, or emitted at once. A state change is
 * stamped on the timeline, may mark the transport as connected, is logged, may report a transport
 * failure, and is finally emitted. The registered callbacks share one constant copy of the
 * context, whose ledger, queue, timeline and flags carry the state between events.
 */
#include "screenshare/broadcast/local_ice.h"

#include <vector>

#include "core/log.h"

namespace tovanta::screenshare::broadcast {
namespace {

constexpr std::string_view kLocalIceTarget = "Tovanta::screenshare::broadcast::peer_manager";

// The display form of state log lines: lower case, except "Unspecified".
std::string display_name(std::string_view variant) {
  return variant == "Unspecified" ? std::string(variant) : ascii_lower(variant);
}

// Splits at runs of white space, so no token is empty. The tokens are views into `text`, which
// must outlive them.
std::vector<std::string_view> tokens_of(std::string_view text) {
  std::vector<std::string_view> tokens;
  std::size_t i = 0;
  auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  while (i < text.size()) {
    while (i < text.size() && space(text[i])) ++i;
    const auto start = i;
    while (i < text.size() && !space(text[i])) ++i;
    if (i > start) tokens.push_back(text.substr(start, i - start));
  }
  return tokens;
}

void emit_state(const PeerHandlerContext& context, const std::string& state) {
  if (!context.peer_state_emitter) return;
  const auto first_frame = context.first_frame_cell->copy();
  context.peer_state_emitter(context.session_id, context.peer_id, state, first_frame, context.native_peer_instance_id);
}

}  // namespace

std::string event_state_name(rtc::PeerConnectionState state) { return ascii_lower(rtc::state_name(state)); }
std::string event_state_name(rtc::IceConnectionState state) { return ascii_lower(rtc::state_name(state)); }
std::string standard_state_name(rtc::PeerConnectionState state) { return ascii_lower(rtc::state_name(state)); }
std::string standard_state_name(rtc::IceConnectionState state) { return ascii_lower(rtc::state_name(state)); }

// The hyphenated names of the WebRTC standard; a value not listed here reads as "unspecified".
std::string standard_state_name(rtc::SignalingState state) {
  switch (state) {
    case rtc::SignalingState::stable:
      return "stable";
    case rtc::SignalingState::have_local_offer:
      return "have-local-offer";
    case rtc::SignalingState::have_remote_offer:
      return "have-remote-offer";
    case rtc::SignalingState::have_local_pranswer:
      return "have-local-pranswer";
    case rtc::SignalingState::have_remote_pranswer:
      return "have-remote-pranswer";
    case rtc::SignalingState::closed:
      return "closed";
    default:
      return "unspecified";
  }
}

// Returns why a candidate is not forwarded, or nothing if it may go out. The text must be lower
// case already, since the comparisons are exact. Server-reflexive candidates pass without a look
// at their address.
std::optional<std::string> local_candidate_discard_reason(std::string_view lower_candidate, std::string_view type) {
  if (type == "srflx") return std::nullopt;
  if (type == "relay") return "relay_not_allowed";
  if (type == "prflx") return "peer_reflexive_not_forwarded";
  if (type != "host") return "unsupported_type";
  // Multicast-DNS host names hide the address; the student could not reach them across the class room.
  const auto tokens = tokens_of(lower_candidate);
  // The address is the fifth field: in "candidate:1 1 udp 2122260223 abc.local 54321 typ host",
  // tokens[4] is "abc.local". A ".local" in another field is then ignored; only a text too short
  // to have that field is searched as a whole.
  if (tokens.size() >= 5) {
    if (tokens[4].ends_with(".local")) return "mdns_host";
  } else if (lower_candidate.find(".local") != std::string_view::npos) {
    return "mdns_host";
  }
  return std::nullopt;
}

void register_peer_handlers(const std::shared_ptr<rtc::PeerConnection>& connection, const PeerHandlerContext& context) {
  // One copy is shared by the three callbacks, so the caller's context may go once this returns.
  auto shared = std::make_shared<const PeerHandlerContext>(context);
  connection->on_local_candidate([shared](std::optional<rtc::IceCandidateInit> candidate) {
    on_broadcast_local_ice_candidate(*shared, candidate);
  });
  connection->on_ice_connection_state(
      [shared](rtc::IceConnectionState state) { on_broadcast_ice_connection_state(*shared, state); });
  connection->on_connection_state(
      [shared](rtc::PeerConnectionState state) { on_broadcast_peer_connection_state(*shared, state); });
}

void on_broadcast_local_ice_candidate(const PeerHandlerContext& context,
                                      const std::optional<rtc::IceCandidateInit>& candidate) {
  // An empty candidate marks the end of gathering. It is logged only: it is neither counted nor
  // passed to the emitter.
  if (!candidate) {
    log::info(kLocalIceTarget, "[NativeBroadcast] ICE gathering complete: session={} peer={}", context.session_id,
              context.peer_id);
    return;
  }
  // Lower-cased for classification only; the summary and the emitter get the candidate as it came.
  const auto lower = ascii_lower(candidate->candidate);
  const auto type = candidate_type_of(lower);
  const auto discard_reason = local_candidate_discard_reason(lower, type);
  const auto now = unix_time_ms(*context.clock);

  // The ledger is updated in one step and hands back its totals, so the log lines below show
  // numbers that belong together. Each call adds one to gathered and one to either forwarded or
  // discarded: an mDNS host after two accepted candidates gives 3, 2 and 1.
  const auto counts = context.local_ice_ledger->with([&](LocalIceLedger& ledger) {
    auto summary = summarize_candidate(candidate->candidate, candidate->sdp_mid, candidate->sdp_mline_index, type);
    saturating_add(ledger.gathered);
    count_candidate_type(ledger.type_counts, summary.candidate_type);
    ledger.last_candidate_type = summary.candidate_type;
    auto& record = ledger.candidates[summary.candidate_key];
    // A repeated candidate key keeps its first time, while the times below move on: seen at 1000
    // and again at 1500, it keeps 1000 here and gets 1500 as its forwarded or discarded time.
    if (!record.first_seen_at_ms) record.first_seen_at_ms = now;
    if (discard_reason) {
      saturating_add(ledger.discarded);
      ledger.last_discard_reason = discard_reason;
      record.discarded_at_ms = now;
      record.discard_reason = discard_reason;
    } else {
      // Counted before the queue is consulted, so forwarded includes candidates that still wait
      // for the local description.
      saturating_add(ledger.forwarded);
      count_candidate_type(ledger.forwarded_type_counts, summary.candidate_type);
      record.forwarded_at_ms = now;
    }
    // Moved last, because the counting above still reads the summary's type.
    record.summary = std::move(summary);
    return std::array<std::uint64_t, 3>{ledger.gathered, ledger.forwarded, ledger.discarded};
  });

  if (discard_reason) {
    log::debug(kLocalIceTarget,
               "[NativeBroadcast] ANDROID_REALTIME_UPLINK_LOCAL_ICE_DISCARDED session={} peer={} candidateType={} "
               "discardReason={} gathered={} forwarded={} discarded={}",
               context.session_id, context.peer_id, type, *discard_reason, counts[0], counts[1], counts[2]);
    return;
  }
  // The check and the append are one step, so a candidate is either taken with the queue or emitted here.
  const auto queued =
      context.local_candidate_queue->with([&](LocalCandidateQueue& queue) -> std::optional<std::size_t> {
        // No value means the description is set and the candidate is emitted below; a number is
        // the queue's length after the append.
        if (queue.local_description_sdp) return std::nullopt;
        queue.queued.push_back({*candidate, type});
        return queue.queued.size();
      });
  if (queued) {
    log::info(kLocalIceTarget,
              "[NativeBroadcast] ANDROID_REALTIME_UPLINK_LOCAL_ICE_QUEUED_UNTIL_LOCAL_DESCRIPTION session={} peer={} "
              "candidateType={} queuedCount={}",
              context.session_id, context.peer_id, type, *queued);
    return;
  }
  log::debug(kLocalIceTarget,
             "[NativeBroadcast] ANDROID_REALTIME_UPLINK_LOCAL_ICE_FORWARDED session={} peer={} candidateType={} "
             "gathered={} forwarded={} discarded={}",
             context.session_id, context.peer_id, type, counts[0], counts[1], counts[2]);
  if (context.local_ice_emitter) context.local_ice_emitter(context.session_id, context.peer_id, *candidate);
}

void on_broadcast_ice_connection_state(const PeerHandlerContext& context, rtc::IceConnectionState state) {
  const auto now = unix_time_ms(*context.clock);
  context.timeline->with([&](PeerTimeline& timeline) { timeline.ice_connection_state_changed_at_ms = now; });
  // Either state sets the flag, as does a connected peer connection in the next handler. Neither
  // handler clears it when the connection is lost.
  if (state == rtc::IceConnectionState::connected || state == rtc::IceConnectionState::completed)
    context.transport_connected->store(true);
  const bool broken = state == rtc::IceConnectionState::disconnected || state == rtc::IceConnectionState::failed ||
                      state == rtc::IceConnectionState::closed;
  log::emit(broken ? log::Level::warn : log::Level::info, kLocalIceTarget,
            "[NativeBroadcast] ICE connection state changed: session={} peer={} state={}", context.session_id,
            context.peer_id, display_name(rtc::state_name(state)));
  // A closed connection is logged as a warning like the other two but is not reported as a
  // failure. The failure callback runs before the state is emitted.
  if ((state == rtc::IceConnectionState::disconnected || state == rtc::IceConnectionState::failed) &&
      context.on_transport_failure)
    context.on_transport_failure("ice_state");
  emit_state(context, event_state_name(state));
}

void on_broadcast_peer_connection_state(const PeerHandlerContext& context, rtc::PeerConnectionState state) {
  const auto now = unix_time_ms(*context.clock);
  context.timeline->with([&](PeerTimeline& timeline) { timeline.connection_state_changed_at_ms = now; });
  if (state == rtc::PeerConnectionState::connected) {
    context.transport_connected->store(true);
    // Set by the peer connection state alone; a connected ICE state does not raise it.
    if (context.peer_connected_signal) context.peer_connected_signal->store(true);
  }
  const bool broken = state == rtc::PeerConnectionState::disconnected || state == rtc::PeerConnectionState::failed ||
                      state == rtc::PeerConnectionState::closed;
  log::emit(broken ? log::Level::warn : log::Level::info, kLocalIceTarget,
            "[NativeBroadcast] Peer connection state changed: session={} peer={} state={}", context.session_id,
            context.peer_id, display_name(rtc::state_name(state)));
  // One outage can show up in both state machines, so the callback may run twice for it, once with
  // "ice_state" and once with "pc_state".
  if ((state == rtc::PeerConnectionState::disconnected || state == rtc::PeerConnectionState::failed) &&
      context.on_transport_failure)
    context.on_transport_failure("pc_state");
  emit_state(context, event_state_name(state));
}

}  // namespace tovanta::screenshare::broadcast
