/*
 * Keeps one shared session per lane key, creates and negotiates it on demand, moves signals and
 * payloads through it, and tears it down on a detached thread. Callers reach the runtime through
 * the cell, which builds it on first use and hands out counted leases. A session is taken out of
 * the map under the map lock and only then given to a drop thread. Shutdown relies on an order:
 * close the cell, wait for the leases, release the runtime so that its destructor starts the last
 * drops, then wait for those.
 */
#include "screenshare/broadcast/libdatachannel_runtime/runtime.h"

#include <algorithm>
#include <chrono>

#include "core/log.h"
#include "core/thread.h"
#include "datachannel/lib.h"
#include "network_shared/interface_listing.h"
#include "network_shared/lan_choice.h"
#include "screenshare/broadcast/session_registry.h"

namespace tovanta::screenshare::broadcast {
namespace {

using datachannel::kRuntimeTarget;
using namespace std::chrono_literals;

// With the 20 ms step this allows about 500 polls; after that the session is dropped even with
// candidates in flight.
constexpr auto kDropInFlightWait = 10s;
constexpr auto kDropPollStep = 20ms;

// Messages may arrive out of order and are given up after two retransmissions, so a lost payload
// does not hold back the ones behind it. With a zero lifetime, the retransmission count is the
// limit that applies.
datachannel::RtcChannelInit lane_channel_init() {
  datachannel::RtcChannelInit init;
  init.reliability.unordered = true;
  init.reliability.unreliable = true;
  init.reliability.maxPacketLifeTime = 0;
  init.reliability.maxRetransmits = 2;
  init.protocol = "";
  // The channel is announced to the peer in-band and the library picks the stream, so the zero
  // below is no request for stream 0.
  init.negotiated = false;
  init.manual_stream = false;
  init.stream = 0;
  return init;
}

void lane_session_drop_thread(LaneSessionPtr session, std::string reason, platform::Clock& clock) {
  const auto deadline = clock.now() + kDropInFlightWait;
  std::shared_ptr<LibdatachannelLaneState> state;
  {
    // Only the state pointer is read under the session lock; the polling below takes the state
    // lock for each look and sleeps with neither held.
    std::lock_guard lock(session->mutex);
    state = session->state;
  }
  while (state) {
    std::size_t in_flight = 0;
    {
      std::lock_guard lock(state->mutex);
      in_flight = state->in_flight_remote_ice.size();
    }
    if (in_flight == 0) break;
    if (clock.now() >= deadline) {
      log::warn(kRuntimeTarget, "[NativeBroadcast] LIBDATACHANNEL_SESSION_DROP_IN_FLIGHT_TIMEOUT reason={} inFlight={}",
                reason, in_flight);
      break;
    }
    clock.sleep_for(kDropPollStep);
  }
  // This thread's references go before the line is logged. A caller that still holds the session
  // from get_lane keeps it alive beyond that.
  state.reset();
  session.reset();
  log::info(kRuntimeTarget, "[NativeBroadcast] LIBDATACHANNEL_SESSION_DROPPED reason={}", reason);
}

}  // namespace

void RunningCount::started() {
  std::lock_guard lock(mutex_);
  ++running_;
}

void RunningCount::ended() {
  std::lock_guard lock(mutex_);
  // An ended without a started leaves the count at zero; wrapping the unsigned value would make
  // later waits run to their limit.
  if (running_ > 0) --running_;
  changed_.notify_all();
}

// The condition variable waits without a timeout of its own. The limit comes from a timer on
// `clock`, which bumps a counter and wakes the waiter, so the given clock alone decides when time
// is up.
bool RunningCount::wait_until_none(platform::Clock& clock, platform::Nanos limit) {
  std::unique_lock lock(mutex_);
  if (running_ == 0) return true;
  const auto expired_before = expired_waits_;
  // The callback holds a shared reference, so the count outlives a timer that fires late. That is
  // why the object must be owned by a shared_ptr.
  const auto timer = clock.call_at(clock.now() + limit, [self = shared_from_this()] {
    std::lock_guard lock(self->mutex_);
    ++self->expired_waits_;
    self->changed_.notify_all();
  });
  changed_.wait(lock, [&] { return running_ == 0 || expired_waits_ != expired_before; });
  // Read from the count and not from what woke the wait: if the last worker ends just as the timer
  // fires, the result is still true.
  const bool none = running_ == 0;
  // Unlocked before the cancel because the callback takes this mutex; a cancel that waited for a
  // running callback under the lock would never return.
  lock.unlock();
  clock.cancel(timer);
  return none;
}

// Without a count from the caller it makes its own, so the drop code need not test for null.
LibdatachannelRuntime::LibdatachannelRuntime(LibdatachannelRuntimeServices services,
                                             std::shared_ptr<RunningCount> drop_threads)
    : services_(std::move(services)),
      drop_threads_(drop_threads ? std::move(drop_threads) : std::make_shared<RunningCount>()) {}

LibdatachannelRuntime::~LibdatachannelRuntime() {
  std::map<LibdatachannelLaneKey, LaneSessionPtr> lanes;
  {
    std::lock_guard lock(map_mutex_);
    // The map is emptied under the lock, and the drop threads are started after it is released.
    lanes.swap(lanes_);
  }
  for (auto& [key, session] : lanes) spawn_lane_session_drop(std::move(session), "runtime_dropped");
}

Result<LaneSessionPtr> LibdatachannelRuntime::get_lane(const LibdatachannelLaneKey& key) {
  std::lock_guard lock(map_mutex_);
  auto found = lanes_.find(key);
  // A missing lane is a success holding a null pointer, so callers test the result first and then
  // the pointer.
  if (found == lanes_.end()) return LaneSessionPtr{};
  return found->second;
}

Status LibdatachannelRuntime::create_lane_session(const LibdatachannelLaneKey& key) {
  if (lanes_.contains(key)) return {};
  // The state is shared: the peer connection gets it at creation and the session keeps it as well,
  // so both work on the same object.
  auto state = std::make_shared<LibdatachannelLaneState>(key, services_.clock, services_.lane_ready);
  datachannel::RtcPeerConfig config;
  config.ice_servers = broadcast_ice_server_urls(*services_.environment);
  // Without a preferred LAN address, bind_address keeps its default.
  if (auto address = network::preferred_lan_ipv4(*services_.adapters))
    config.bind_address = network::ipv4_text(*address);
  auto peer_connection = datachannel::RtcPeerConnection::create(*services_.api, config, state);
  if (!peer_connection) return fail(peer_connection.error().display());
  auto session = std::make_shared<LibdatachannelLaneSession>();
  session->peer_connection = std::move(*peer_connection);
  session->state = std::move(state);
  // Added only once the peer connection exists, so a failed creation leaves no entry and the next
  // call tries again.
  lanes_.emplace(key, std::move(session));
  return {};
}

Result<LaneSessionPtr> LibdatachannelRuntime::get_or_create_lane(const LibdatachannelLaneKey& key) {
  // Look-up and creation happen under one hold of the map lock, so two calls with the same key
  // cannot make two sessions.
  std::lock_guard lock(map_mutex_);
  if (auto created = create_lane_session(key); !created) return fail(std::move(created.error()));
  auto found = lanes_.find(key);
  if (found == lanes_.end()) return fail("libdatachannel session missing after ensure");
  return found->second;
}

// Records the library's present local description if it has the wanted type. False means there is
// none or it is of another type, as when "offer" is asked for and an "answer" is set. It takes the
// state lock itself, so the caller must not hold it.
Result<bool> LibdatachannelRuntime::queue_current_local_description(LibdatachannelLaneSession& session,
                                                                    const std::string& type) {
  auto description = session.peer_connection->local_session_description();
  if (!description || datachannel::sdp_type_text(description->sdp_type) != type) return false;
  const auto sdp = description->sdp_text();
  std::lock_guard lock(session.state->mutex);
  session.state->record_local_description(type, sdp);
  return true;
}

Status LibdatachannelRuntime::negotiate_local_description(LibdatachannelLaneSession& session, const std::string& type,
                                                          bool force) {
  auto& state = *session.state;
  {
    std::lock_guard lock(state.mutex);
    if (state.local_description_types.contains(type) && !force) return {};
  }
  const auto add_type = [&] {
    std::lock_guard lock(state.mutex);
    state.local_description_types.insert(type);
  };
  // The library may already have a description of this type; it is then recorded as it is and
  // nothing is set again.
  auto captured = queue_current_local_description(session, type);
  if (!captured) return fail(std::move(captured.error()));
  if (*captured) {
    add_type();
    return {};
  }
  // A type that does not parse is carried on as a failed set, so it ends in the same error return
  // below.
  auto kind = datachannel::parse_sdp_type(type);
  auto set = kind ? session.peer_connection->set_local_description(*kind)
                  : datachannel::DcResult<void>(std::unexpected(kind.error()));
  captured = queue_current_local_description(session, type);
  if (!captured) return fail(std::move(captured.error()));
  // Either sign is enough. A failed set is accepted if the description is there after all. A
  // successful set may have nothing to read yet; the type is noted all the same, so
  // drain_local_signals looks for the description again.
  if (set || *captured) {
    add_type();
    return {};
  }
  return fail("set_local_description(" + type + "): " + set.error().display());
}

Result<LibdatachannelLaneSnapshot> LibdatachannelRuntime::ensure_lane(const LibdatachannelLaneKey& key) {
  if (key.lane != kSupportedLane) return fail("unsupported libdatachannel lane: " + key.lane);
  auto session = get_or_create_lane(key);
  if (!session) return fail(std::move(session.error()));
  auto& lane = **session;
  std::lock_guard session_lock(lane.mutex);
  // Made once and reused by later calls. It comes before the offer so that the offer has a data
  // section to describe.
  if (!lane.data_channel) {
    auto channel = lane.peer_connection->create_data_channel(kSupportedLane, lane_channel_init(), lane.state);
    if (!channel) return fail(channel.error().display());
    lane.data_channel = std::move(*channel);
  }
  if (auto negotiated = negotiate_local_description(lane, "offer", false); !negotiated) {
    return fail(std::move(negotiated.error()));
  }
  {
    std::lock_guard lock(lane.state->mutex);
    // Only the initial state is advanced, so a repeated call does not turn an "open" lane back to
    // "negotiating".
    if (lane.state->state == "creating") lane.state->state = "negotiating";
  }
  return build_lane_snapshot(*lane.peer_connection, *lane.state);
}

Status LibdatachannelRuntime::close_lane(const LibdatachannelLaneKey& key) {
  LaneSessionPtr removed;
  {
    std::lock_guard lock(map_mutex_);
    if (auto found = lanes_.find(key); found != lanes_.end()) {
      removed = std::move(found->second);
      lanes_.erase(found);
    }
  }
  // Reached after the map lock is released. A key that is not in the map is no error, so closing
  // twice succeeds.
  if (removed) spawn_lane_session_drop(std::move(removed), "close_lane");
  return {};
}

// False means there was nothing to send on: no lane, a lane that is not open, or no channel. An
// error means the send itself failed.
Result<bool> LibdatachannelRuntime::send_binary(const LibdatachannelLaneKey& key,
                                                std::span<const std::uint8_t> payload) {
  auto session = get_lane(key);
  if (!session) return fail(std::move(session.error()));
  if (!*session) return false;
  auto& lane = **session;
  std::lock_guard session_lock(lane.mutex);
  std::unique_lock state_lock(lane.state->mutex);
  if (lane.state->state != "open") return false;
  datachannel::RtcDataChannel* channel = lane.data_channel.get();
  if (channel != nullptr) {
    // The lane's own channel is kept in place by the session lock, so the state lock can go before
    // the send. A remote channel is a raw pointer into a list guarded by the state lock, which
    // therefore stays held until the send returns.
    state_lock.unlock();
  } else {
    if (lane.state->remote_data_channels.empty()) return false;
    channel = lane.state->remote_data_channels.back().get();
  }
  auto sent = channel->send(payload);
  if (!sent) return fail(sent.error().display());
  return true;
}

std::optional<LibdatachannelLaneSnapshot> LibdatachannelRuntime::snapshot(const LibdatachannelLaneKey& key) {
  auto session = get_lane(key);
  if (!session || !*session) return std::nullopt;
  std::lock_guard session_lock((*session)->mutex);
  return build_lane_snapshot(*(*session)->peer_connection, *(*session)->state);
}

Result<std::vector<LibdatachannelLocalSignal>> LibdatachannelRuntime::drain_local_signals(
    const LibdatachannelLaneKey& key) {
  auto session = get_lane(key);
  if (!session) return fail(std::move(session.error()));
  if (!*session) return std::vector<LibdatachannelLocalSignal>{};
  auto& lane = **session;
  std::lock_guard session_lock(lane.mutex);
  std::set<std::string> types;
  {
    std::lock_guard lock(lane.state->mutex);
    // Copied because queue_current_local_description locks the same mutex; calling it with the
    // lock held would deadlock.
    types = lane.state->local_description_types;
  }
  for (const auto& type : types) {
    if (auto queued = queue_current_local_description(lane, type); !queued) return fail(std::move(queued.error()));
  }
  auto& state = *lane.state;
  std::lock_guard lock(state.mutex);
  // Candidates are held back until each noted type has its description. With "offer" noted but not
  // recorded, two waiting candidates are both retained and nothing is returned; once it is
  // recorded, the offer and both candidates go out together. With no types noted, everything goes.
  bool complete = true;
  for (const auto& type : state.local_description_types) complete = complete && state.local_descriptions.contains(type);
  std::vector<LibdatachannelLocalSignal> taken;
  std::deque<LibdatachannelLocalSignal> retained;
  std::size_t descriptions = 0;
  for (auto& signal : state.local_signals) {
    const bool description = std::holds_alternative<LocalDescriptionSignal>(signal);
    if (description || complete) {
      descriptions += description ? 1 : 0;
      taken.push_back(std::move(signal));
    } else {
      retained.push_back(std::move(signal));
    }
  }
  state.local_signals = std::move(retained);
  if (!taken.empty()) {
    log::info(kRuntimeTarget,
              "[NativeBroadcast] LIBDATACHANNEL_LOCAL_SIGNALS_DRAINED lane={} generation={} descriptions={} "
              "candidates={} retained={}",
              state.lane, state.generation, descriptions, taken.size() - descriptions, state.local_signals.size());
  }
  return taken;
}

Result<std::vector<LibdatachannelReceivedPayload>> LibdatachannelRuntime::drain_received_payloads(
    const LibdatachannelLaneKey& key) {
  auto session = get_lane(key);
  if (!session) return fail(std::move(session.error()));
  if (!*session) return std::vector<LibdatachannelReceivedPayload>{};
  auto& lane = **session;
  std::lock_guard session_lock(lane.mutex);
  std::lock_guard lock(lane.state->mutex);
  std::vector<LibdatachannelReceivedPayload> taken(std::make_move_iterator(lane.state->received_payloads.begin()),
                                                   std::make_move_iterator(lane.state->received_payloads.end()));
  // The moved-from entries, their byte total and the notice flag are reset under the same lock as
  // the move, so a payload arriving meanwhile counts wholly towards the next drain.
  lane.state->received_payloads.clear();
  lane.state->received_payload_bytes = 0;
  lane.state->ready_notified = false;  // what arrives from now on is told anew
  return taken;
}

void LibdatachannelRuntime::spawn_lane_session_drop(LaneSessionPtr session, std::string reason) {
  auto clock = services_.clock;
  auto hook = services_.session_drop_hook;
  if (hook) hook(reason, false);
  // Counted before the thread exists, so a shutdown wait cannot see zero while a drop is about to
  // start.
  drop_threads_->started();
  // The thread owns the only reference this call had: the session goes on that thread, not on the caller's.
  auto thread = spawn_thread("hv-dc-session-drop", kDefaultStackSize,
                             [session = std::move(session), reason, clock, hook, drops = drop_threads_]() mutable {
                               lane_session_drop_thread(std::move(session), reason, *clock);
                               if (hook) hook(reason, true);
                               drops->ended();
                             });
  if (!thread) {
    log::warn(kRuntimeTarget, "[NativeBroadcast] LIBDATACHANNEL_SESSION_DROP_SPAWN_FAILED reason={} error={}", reason,
              thread.error());
    // The thread body will not run, so its closing steps are done here; without the ended call a
    // shutdown would wait out its whole limit.
    if (hook) hook(reason, true);
    drop_threads_->ended();
    return;
  }
  thread->detach();
}

LaneRuntimeLease::~LaneRuntimeLease() {
  runtime_.reset();  // before the count drops, so that a waiting shutdown holds the last reference
  if (commands_) commands_->ended();
}

Json lane_key_json(const LibdatachannelLaneKey& key) {
  return Json{{"peerId", key.peer_id}, {"lane", key.lane}, {"generation", key.generation}};
}

void LibdatachannelRuntimeCell::set_lane_ready(LaneReadyNotifier notifier) {
  std::lock_guard lock(mutex_);
  // The runtime copies the services when it is made, so one that exists already keeps its earlier
  // notifier.
  services_.lane_ready = std::move(notifier);
}

Result<LaneRuntimeLease> LibdatachannelRuntimeCell::runtime() {
  std::lock_guard lock(mutex_);
  if (!runtime_ && !shutting_down_) {
    // Static, so the initialisers run once for the process even if there are several cells.
    static std::once_flag logging_once;
    static std::once_flag sctp_once;
    std::call_once(logging_once, [&] { datachannel::init_rtc_logging(*services_.api, *services_.environment); });
    std::call_once(sctp_once, [&] { datachannel::apply_sctp_settings(*services_.api); });
    runtime_ = std::make_shared<LibdatachannelRuntime>(services_, drop_threads_);
  }
  if (!runtime_) return fail("libdatachannel runtime missing after init");
  commands_->started();  // under the cell's lock: shutdown sees every command that got the runtime
  return LaneRuntimeLease(runtime_, commands_);
}

bool LibdatachannelRuntimeCell::shut_down(platform::Nanos limit) {
  auto& clock = *services_.clock;
  const auto deadline = clock.now() + limit;
  std::shared_ptr<LibdatachannelRuntime> runtime;
  {
    std::lock_guard lock(mutex_);
    shutting_down_ = true;
    runtime.swap(runtime_);
  }
  const bool commands_ended = commands_->wait_until_none(clock, limit);
  runtime.reset();  // hands every lane left to a drop thread (or the last command still running does)
  // Both waits share one limit: of 5 s, commands that take 3 s leave 2 s for the drop threads. If
  // the limit is used up, the result is zero and not negative.
  const auto left =
      std::max(platform::Nanos::zero(), std::chrono::duration_cast<platform::Nanos>(deadline - clock.now()));
  // The drop wait stands first in the expression so that it runs even when the commands timed out;
  // the other way round, && would skip it.
  return drop_threads_->wait_until_none(clock, left) && commands_ended;
}

OrderedJson libdatachannel_runtime_status() {
  return OrderedJson{{"available", true},
                     {"engine", "libdatachannel"},
                     {"supported_lane", "surveillance-thumbnail"},
                     {"reason", "libdatachannel_orvel_binding_linked_feature_only"}};
}

}  // namespace tovanta::screenshare::broadcast
