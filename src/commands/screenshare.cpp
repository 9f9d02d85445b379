/*
 * Connects the page to native screen broadcasting: it looks sessions up by id, passes WebRTC
 * signalling and encoded frames to them, and sends their events back. The session map in
 * ScreenShareState is shared, so it is touched under its asynchronous lock, while the slower work
 * on a session runs after the lock is released on a shared pointer. Signalling, frame, keyframe
 * and quality commands create a missing session; freezing, removal, reset and the statistics
 * commands do not. Peer callbacks emit events named after the session, and a peer that reports
 * failure is removed in the background.
 */
#include "commands/screenshare.h"

#include <algorithm>
#include <utility>

#include "core/log.h"
#include "core/record.h"
#include "core/text.h"
#include "screenshare/broadcast/frame_fanout.h"
#include "screenshare/broadcast/quality.h"
#include "screenshare/broadcast/session_registry.h"
#include "screenshare/broadcast/stats_json.h"

namespace tovanta::commands {

struct BroadcastCreatePeerOptions {
  std::string session_id;
  std::string peer_id;
};
struct BroadcastRemovePeerOptions {
  std::string session_id;
  std::string peer_id;
};
// The other side's session description; sdp and type go to the session as plain text, with no
// check of either here.
struct BroadcastRemoteDescriptionOptions {
  std::string session_id;
  std::string peer_id;
  std::string sdp;
  std::string type;
};
// One remote ICE candidate. The three optional fields may be missing, and they reach the session
// as empty optionals instead of being filled with defaults.
struct BroadcastIceCandidateOptions {
  std::string session_id;
  std::string peer_id;
  std::string candidate;
  std::optional<std::string> sdp_mid;
  std::optional<std::uint16_t> sdp_m_line_index;
  std::optional<std::string> username_fragment;
};

struct BroadcastSetQualityPresetOptions {
  std::string session_id;
  // The enumerator ends in an underscore because auto is a C++ keyword.
  screenshare::broadcast::QualityPreset preset = screenshare::broadcast::QualityPreset::auto_;
};

// The four optional fields are read and not used.
struct BroadcastPushFrameOptions {
  std::string session_id;
  std::vector<std::uint8_t> frame_data;
  std::string frame_type;
  std::uint64_t timestamp = 0;
  std::optional<std::uint32_t> width;
  std::optional<std::uint32_t> height;
  std::optional<bool> has_codec_config;
  std::optional<std::string> codec;
};

}  // namespace tovanta::commands

namespace tovanta::json {

// The field names in these schemas are the JSON keys inside "options", written in snake case.
// Arguments that stand outside an options record use camel case instead, such as "sessionId", so a
// page has to use both styles. Renaming a key here changes what the page must send.
template <>
struct RecordSchema<commands::BroadcastPushFrameOptions> {
  static constexpr std::string_view name = "BroadcastPushFrameOptions";
  static constexpr auto fields =
      std::tuple{record_field("session_id", &commands::BroadcastPushFrameOptions::session_id),
                 record_field("frame_data", &commands::BroadcastPushFrameOptions::frame_data),
                 record_field("frame_type", &commands::BroadcastPushFrameOptions::frame_type),
                 record_field("timestamp", &commands::BroadcastPushFrameOptions::timestamp),
                 record_field("width", &commands::BroadcastPushFrameOptions::width),
                 record_field("height", &commands::BroadcastPushFrameOptions::height),
                 record_field("has_codec_config", &commands::BroadcastPushFrameOptions::has_codec_config),
                 record_field("codec", &commands::BroadcastPushFrameOptions::codec)};
};

template <>
struct RecordSchema<commands::BroadcastSetQualityPresetOptions> {
  static constexpr std::string_view name = "BroadcastSetQualityPresetOptions";
  static constexpr auto fields =
      std::tuple{record_field("session_id", &commands::BroadcastSetQualityPresetOptions::session_id),
                 record_field("preset", &commands::BroadcastSetQualityPresetOptions::preset)};
};

template <>
struct RecordSchema<commands::BroadcastCreatePeerOptions> {
  static constexpr std::string_view name = "BroadcastCreatePeerOptions";
  static constexpr auto fields =
      std::tuple{record_field("session_id", &commands::BroadcastCreatePeerOptions::session_id),
                 record_field("peer_id", &commands::BroadcastCreatePeerOptions::peer_id)};
};

template <>
struct RecordSchema<commands::BroadcastRemovePeerOptions> {
  static constexpr std::string_view name = "BroadcastRemovePeerOptions";
  static constexpr auto fields =
      std::tuple{record_field("session_id", &commands::BroadcastRemovePeerOptions::session_id),
                 record_field("peer_id", &commands::BroadcastRemovePeerOptions::peer_id)};
};

template <>
struct RecordSchema<commands::BroadcastRemoteDescriptionOptions> {
  static constexpr std::string_view name = "BroadcastRemoteDescriptionOptions";
  static constexpr auto fields =
      std::tuple{record_field("session_id", &commands::BroadcastRemoteDescriptionOptions::session_id),
                 record_field("peer_id", &commands::BroadcastRemoteDescriptionOptions::peer_id),
                 record_field("sdp", &commands::BroadcastRemoteDescriptionOptions::sdp),
                 record_field("type", &commands::BroadcastRemoteDescriptionOptions::type)};
};

template <>
struct RecordSchema<commands::BroadcastIceCandidateOptions> {
  static constexpr std::string_view name = "BroadcastIceCandidateOptions";
  static constexpr auto fields =
      std::tuple{record_field("session_id", &commands::BroadcastIceCandidateOptions::session_id),
                 record_field("peer_id", &commands::BroadcastIceCandidateOptions::peer_id),
                 record_field("candidate", &commands::BroadcastIceCandidateOptions::candidate),
                 record_field("sdp_mid", &commands::BroadcastIceCandidateOptions::sdp_mid),
                 record_field("sdp_m_line_index", &commands::BroadcastIceCandidateOptions::sdp_m_line_index),
                 record_field("username_fragment", &commands::BroadcastIceCandidateOptions::username_fragment)};
};

}  // namespace tovanta::json

namespace tovanta::commands {
namespace {

namespace broadcast = screenshare::broadcast;
using screenshare::ScreenShareState;
using SessionHandle = std::shared_ptr<broadcast::BroadcastSessionHandle>;

constexpr std::string_view kScreenshareTarget = "Tovanta::commands::screenshare";

// Turns "room.12" into "room_12" for use in event names and in the keyframe payload. The mapping
// cannot be undone, since "a.b" and "a_b" both give "a_b"; look-ups in the session map therefore
// use the id as it came, not this form.
std::string sanitized(std::string_view session_id) {
  std::string out(session_id);
  std::replace(out.begin(), out.end(), '.', '_');
  return out;
}

// The offer travels to the page in the command's reply, not as an event. The other side's answer
// comes back later through set_remote_description.
OrderedJson create_peer_reply(const broadcast::BroadcastCreatePeerResult& result) {
  OrderedJson reply = OrderedJson::object();
  reply["session_id"] = result.session_id;
  reply["peer_id"] = result.peer_id;
  reply["offer_sdp"] = result.offer_sdp;
  reply["queued_by_admission"] = result.queued_by_admission;
  reply["handshake_in_flight"] = result.handshake_in_flight;
  reply["handshake_queue_depth"] = result.handshake_queue_depth;
  return reply;
}

// Finds or creates the session and hands back shared ownership of it. The id is taken by value,
// because the coroutine can be suspended on the lock after the caller's text is gone; state and
// runtime are references and have to outlive the task.
async::Task<Result<SessionHandle>> get_or_create(ScreenShareState& state, async::Runtime& runtime,
                                                 std::string session_id) {
  // The guard lives until the coroutine ends, so search and insertion form one step. Without it,
  // two commands for the same new id could both find nothing and each create a session.
  auto guard = co_await state.broadcast_sessions_lock.lock();
  co_return broadcast::screenshare_broadcast_get_or_create_session(state.broadcast_sessions, state.broadcast_services,
                                                                   &runtime, session_id);
}

// The counterpart that never creates: an unknown id gives a null pointer, which each caller turns
// into its own harmless answer. The pointer is copied while the lock is held, so the session stays
// alive for the caller even if reset_session takes it out of the map right afterwards.
async::Task<SessionHandle> look_up(ScreenShareState& state, std::string session_id) {
  auto guard = co_await state.broadcast_sessions_lock.lock();
  auto found = state.broadcast_sessions.find(session_id);
  co_return found == state.broadcast_sessions.end() ? nullptr : found->second;
}

// Creates the peer in two phases. Under the lock it gets the session and builds the two emitters;
// after the lock is released it awaits the offer, so a slow handshake does not hold up commands
// for other sessions. A failure in either phase is returned to the page.
async::Task<Result<OrderedJson>> create_peer(ipc::CommandContext& context, BroadcastCreatePeerOptions options,
                                             ScreenShareState& state) {
  // Declared outside the block so that they survive the release of the lock at its closing brace.
  SessionHandle session;
  broadcast::LocalIceEmitter local_ice;
  broadcast::PeerStateEmitter peer_state;
  {
    auto guard = co_await state.broadcast_sessions_lock.lock();
    auto found = broadcast::screenshare_broadcast_get_or_create_session(
        state.broadcast_sessions, state.broadcast_services, &context.runtime, options.session_id);
    if (!found) co_return fail(std::move(found.error()));
    session = std::move(*found);
    local_ice = make_local_ice_emitter(context.app, broadcast_ice_event_name(options.session_id));
    // The session is passed by copy here, because this function still needs its own pointer for
    // the create_peer call below.
    peer_state = make_peer_state_emitter(context.app, broadcast_peer_state_event_name(options.session_id), session,
                                         context.runtime);
  }
  auto request = session->create_peer(options.peer_id, std::move(local_ice), std::move(peer_state));
  auto result = co_await std::move(request);
  if (!result) co_return fail(std::move(result.error()));
  // A video decoder can start only from a keyframe, so a new viewer would otherwise wait for the
  // next regular one. It is asked for after success only; a failed peer needs none.
  emit_keyframe_request(context.app, options.session_id);
  co_return create_peer_reply(*result);
}

// An unknown session id is not an error here: the session is created first, and the description is
// then passed to it. Any answer about the peer id comes from the session itself.
async::Task<Status> set_remote_description(ipc::CommandContext& context, BroadcastRemoteDescriptionOptions options,
                                           ScreenShareState& state) {
  auto lookup = get_or_create(state, context.runtime, options.session_id);
  auto session = co_await std::move(lookup);
  if (!session) co_return fail(std::move(session.error()));
  auto request = (*session)->set_remote_description(options.peer_id, std::move(options.sdp), std::move(options.type));
  co_return co_await std::move(request);
}

async::Task<Status> add_ice_candidate(ipc::CommandContext& context, BroadcastIceCandidateOptions options,
                                      ScreenShareState& state) {
  auto lookup = get_or_create(state, context.runtime, options.session_id);
  auto session = co_await std::move(lookup);
  if (!session) co_return fail(std::move(session.error()));
  // The text fields are moved because options is not needed afterwards; the line index is a small
  // optional number and is simply copied.
  auto request =
      (*session)->add_ice_candidate(options.peer_id, std::move(options.candidate), std::move(options.sdp_mid),
                                    options.sdp_m_line_index, std::move(options.username_fragment));
  co_return co_await std::move(request);
}

// Feeds one encoded frame from the page into the session. Frame bytes, type and timestamp go on;
// the frame bytes are moved, which spares a copy of a possibly large buffer. Success says that the
// push was accepted, and the flag it returns never reaches the page as a reply.
async::Task<Status> push_encoded_frame(ipc::CommandContext& context, BroadcastPushFrameOptions options,
                                       ScreenShareState& state) {
  auto lookup = get_or_create(state, context.runtime, options.session_id);
  auto session = co_await std::move(lookup);
  if (!session) co_return fail(std::move(session.error()));
  auto push = broadcast::push_broadcast_frame(
      **session, {std::move(options.frame_data), std::move(options.frame_type), options.timestamp});
  auto force_keyframe = co_await std::move(push);
  if (!force_keyframe) co_return fail(std::move(force_keyframe.error()));
  // A true result means that a keyframe is wanted. It is requested by an event after the push, so
  // the page's reply stays a plain success either way.
  if (*force_keyframe) emit_keyframe_request(context.app, options.session_id);
  co_return Status{};
}

// Goes through the session, creating it if needed, and returns the session's own status. It does
// not emit the request event from here, unlike create_peer and push_encoded_frame.
async::Task<Status> request_keyframe(ipc::CommandContext& context, std::string session_id, ScreenShareState& state) {
  auto lookup = get_or_create(state, context.runtime, session_id);
  auto session = co_await std::move(lookup);
  if (!session) co_return fail(std::move(session.error()));
  auto request = (*session)->request_keyframe();
  co_return co_await std::move(request);
}

// The teacher's pause of a running session; false when there is no such session.
async::Task<Result<bool>> set_frozen(std::string session_id, bool frozen, ScreenShareState& state) {
  auto lookup = look_up(state, session_id);
  auto session = co_await std::move(lookup);
  // A missing session is a normal answer, not a failure, so the page can tell "nothing to freeze"
  // from an error. Creating one here would leave an idle session behind.
  if (!session) co_return false;
  auto request = broadcast::set_broadcast_frozen(*session, frozen);
  co_await std::move(request);
  co_return true;
}

// Succeeds when the session is unknown, since the peer is then already gone; repeating the command
// after a reset does no harm. It passes the peer id alone, whereas the automatic pruning also
// names the peer instance.
async::Task<Status> remove_peer(BroadcastRemovePeerOptions options, ScreenShareState& state) {
  auto lookup = look_up(state, options.session_id);
  auto session = co_await std::move(lookup);
  if (!session) co_return Status{};
  auto request = session->remove_peer(options.peer_id);
  co_return co_await std::move(request);
}

// Takes the session out of the map first and shuts it down afterwards, outside the lock. From the
// moment of removal a command with the same id gets a new session, even while the old one is still
// closing. A second reset finds nothing and succeeds.
async::Task<Status> reset_session(std::string session_id, ScreenShareState& state) {
  SessionHandle session;
  {
    auto guard = co_await state.broadcast_sessions_lock.lock();
    auto found = state.broadcast_sessions.find(session_id);
    if (found != state.broadcast_sessions.end()) {
      // Move the pointer out before erasing: erase destroys the map entry, and with it possibly
      // the last owner of the session that still has to be shut down.
      session = std::move(found->second);
      state.broadcast_sessions.erase(found);
    }
  }
  if (!session) co_return Status{};
  auto request = session->shutdown();
  co_return co_await std::move(request);
}

async::Task<Status> set_quality_preset(ipc::CommandContext& context, BroadcastSetQualityPresetOptions options,
                                       ScreenShareState& state) {
  auto lookup = get_or_create(state, context.runtime, options.session_id);
  auto session = co_await std::move(lookup);
  if (!session) co_return fail(std::move(session.error()));
  // The preset was already turned into an enumerator when the options were read. The session takes
  // text, so it gets the spelling that belongs to that enumerator.
  auto request = (*session)->set_quality_preset(std::string(broadcast::quality_preset_text(options.preset)));
  co_return co_await std::move(request);
}

// The statistics of a session without creating it; an unknown session answers the empty record.
async::Task<Result<broadcast::BroadcastStatsCopy>> read_stats(ScreenShareState& state, std::string session_id,
                                                              bool diagnostics) {
  auto lookup = look_up(state, session_id);
  auto session = co_await std::move(lookup);
  // The empty record still carries the requested id and a track mode, so get_report can build its
  // reply in the same way as for a live session.
  if (!session) co_return broadcast::BroadcastStatsCopy{broadcast::empty_broadcast_stats(session_id), "sample"};
  // Both calls yield the same type and differ in what the session collects, which lets the callers
  // choose with one flag.
  auto request = diagnostics ? session->collect_diagnostics() : session->collect_summary();
  co_return co_await std::move(request);
}

// Uses the summary collection and returns the bare statistics, leaving out the track mode that
// get_report includes.
async::Task<Result<OrderedJson>> get_stats(std::string session_id, ScreenShareState& state) {
  auto read = read_stats(state, std::move(session_id), false);
  auto copy = co_await std::move(read);
  if (!copy) co_return fail(std::move(copy.error()));
  co_return broadcast::to_json(copy->stats);
}

// Serves both the summary and the diagnostics command. The reply is built the same way for each;
// the flag just selects which collection read_stats asks for.
async::Task<Result<OrderedJson>> get_report(std::string session_id, ScreenShareState& state, bool diagnostics) {
  auto read = read_stats(state, std::move(session_id), diagnostics);
  auto copy = co_await std::move(read);
  if (!copy) co_return fail(std::move(copy.error()));
  co_return broadcast::session_report_json(copy->stats, copy->track_mode);
}

// Picks one peer out of the session's full diagnostics. An unknown session and an unknown peer
// both answer JSON null, while a failed collection is an error, so null means "no such peer" and
// not "could not read".
async::Task<Result<OrderedJson>> get_peer_diagnostics(std::string session_id, std::string peer_id,
                                                      ScreenShareState& state) {
  auto lookup = look_up(state, session_id);
  auto session = co_await std::move(lookup);
  if (!session) co_return OrderedJson(nullptr);
  auto request = session->collect_diagnostics();
  auto copy = co_await std::move(request);
  if (!copy) co_return fail(std::move(copy.error()));
  // A linear search that returns the first record with the given id.
  for (const auto& record : copy->stats.peer_diagnostics)
    if (record.peer_id == peer_id) co_return broadcast::to_json(record);
  co_return OrderedJson(nullptr);
}

}  // namespace

// For session "room.12" the name is "screenshare:broadcast-ice-room_12". A listener has to apply
// the same replacement of dots, or it will wait on a name that is never emitted.
std::string broadcast_ice_event_name(std::string_view session_id) {
  return "screenshare:broadcast-ice-" + sanitized(session_id);
}

std::string broadcast_peer_state_event_name(std::string_view session_id) {
  return "screenshare:broadcast-peer-state-" + sanitized(session_id);
}

// Builds the callback that reports local ICE candidates to the page. It keeps a plain pointer to
// the application handle, which must therefore outlive the callback, and owns its event name. The
// payload carries the session id as the caller gives it, not the form used in the event name.
broadcast::LocalIceEmitter make_local_ice_emitter(platform::AppHandle& app, std::string event_name) {
  return [app = &app, event_name = std::move(event_name)](const std::string& session_id, const std::string& peer_id,
                                                          const platform::webrtc::IceCandidateInit& candidate) {
    OrderedJson payload = OrderedJson::object();
    payload["session_id"] = session_id;
    payload["peer_id"] = peer_id;
    payload["candidate"] = candidate.candidate;
    // Missing values are sent as null, so the keys are present in each payload.
    payload["sdp_mid"] = value_or_null(candidate.sdp_mid);
    payload["sdp_m_line_index"] = value_or_null(candidate.sdp_mline_index);
    payload["username_fragment"] = value_or_null(candidate.username_fragment);
    app->emit(event_name, platform::EventPayload(payload));
  };
}

// Builds the callback that reports peer states and starts the clean-up of failed peers. It shares
// ownership of the session, so the session exists for as long as the callback does; the
// application handle and the runtime are plain pointers and must outlive it.
broadcast::PeerStateEmitter make_peer_state_emitter(platform::AppHandle& app, std::string event_name,
                                                    SessionHandle session, async::Runtime& runtime) {
  return
      [app = &app, event_name = std::move(event_name), session = std::move(session), runtime = &runtime](
          const std::string& session_id, const std::string& peer_id, const std::string& state,
          std::optional<std::uint64_t> first_frame_at_ms, const std::optional<std::string>& native_peer_instance_id) {
        OrderedJson payload = OrderedJson::object();
        payload["session_id"] = session_id;
        payload["peer_id"] = peer_id;
        payload["state"] = state;
        payload["first_frame_at_ms"] = value_or_null(first_frame_at_ms);
        payload["native_peer_instance_id"] = value_or_null(native_peer_instance_id);
        app->emit(event_name, platform::EventPayload(payload));
        // The event goes out first, so the page is told of the failure before the removal is
        // started. The comparison is with the exact text "failed"; other states are reported and
        // nothing more.
        if (state == "failed") {
          // The callback is an ordinary function and cannot await the removal, so it spawns it on
          // the runtime. The instance id goes along to name the peer instance that failed, not
          // just its peer id.
          runtime->spawn(
              prune_failed_broadcast_peer(first_frame_at_ms, session_id, peer_id, native_peer_instance_id, session),
              "broadcast-prune-failed-peer");
        }
      };
}

// The payload is the id with dots replaced, unlike the ICE and peer-state payloads: for "room.12"
// a listener receives "room_12" and must compare with that form.
void emit_keyframe_request(platform::AppHandle& app, std::string_view session_id) {
  app.emit("screenshare:screen-capture:requestKeyframe", platform::EventPayload(Json(sanitized(session_id))));
}

// Runs detached from the callback that started it, which is why each parameter is taken by value:
// references to the callback's arguments could dangle once it returns. The first-frame time is
// used for the log line alone.
async::Task<> prune_failed_broadcast_peer(std::optional<std::uint64_t> first_frame_at_ms, std::string session_id,
                                          std::string peer_id, std::optional<std::string> native_peer_instance_id,
                                          SessionHandle session) {
  log::warn(kScreenshareTarget,
            "[NativeBroadcast] ANDROID_REALTIME_UPLINK_FAILED_PEER_PRUNE session={} peer={} nativePeerInstanceId={} "
            "firstFrameAtMs={}",
            session_id, peer_id, text::debug_form(native_peer_instance_id), text::debug_form(first_frame_at_ms));
  auto request = session->remove_peer(peer_id, native_peer_instance_id);
  auto removed = co_await std::move(request);
  // No caller waits for this task, so a failed removal can only be logged.
  if (!removed)
    log::warn(kScreenshareTarget,
              "[NativeBroadcast] Failed to prune failed realtime uplink peer session={} peer={}: {}", session_id,
              peer_id, removed.error());
}

// The lambdas are mostly thin: they move the arguments into a coroutine, whose frame then owns
// them. The managed state arrives as a reference wrapper and converts to the plain reference the
// coroutines take. The context is passed by reference too, so it has to live until the returned
// task is finished.
void register_broadcast_commands(ipc::CommandRegistry& commands) {
  commands.add_async(
      "screenshare_broadcast_create_peer",
      ipc::params(ipc::arg<BroadcastCreatePeerOptions>("options"), ipc::state<ScreenShareState>()),
      [](ipc::CommandContext& context, BroadcastCreatePeerOptions options,
         std::reference_wrapper<ScreenShareState> state) { return create_peer(context, std::move(options), state); });
  commands.add_async(
      "screenshare_broadcast_set_remote_description",
      ipc::params(ipc::arg<BroadcastRemoteDescriptionOptions>("options"), ipc::state<ScreenShareState>()),
      [](ipc::CommandContext& context, BroadcastRemoteDescriptionOptions options,
         std::reference_wrapper<ScreenShareState> state) {
        return set_remote_description(context, std::move(options), state);
      });
  commands.add_async("screenshare_broadcast_add_ice_candidate",
                     ipc::params(ipc::arg<BroadcastIceCandidateOptions>("options"), ipc::state<ScreenShareState>()),
                     [](ipc::CommandContext& context, BroadcastIceCandidateOptions options,
                        std::reference_wrapper<ScreenShareState> state) {
                       return add_ice_candidate(context, std::move(options), state);
                     });
  // Takes no context, because removal neither creates a session, which would need the runtime, nor
  // emits an event.
  commands.add_async("screenshare_broadcast_remove_peer",
                     ipc::params(ipc::arg<BroadcastRemovePeerOptions>("options"), ipc::state<ScreenShareState>()),
                     [](BroadcastRemovePeerOptions options, std::reference_wrapper<ScreenShareState> state) {
                       return remove_peer(std::move(options), state);
                     });
  commands.add_async("screenshare_broadcast_push_encoded_frame",
                     ipc::params(ipc::arg<BroadcastPushFrameOptions>("options"), ipc::state<ScreenShareState>()),
                     [](ipc::CommandContext& context, BroadcastPushFrameOptions options,
                        std::reference_wrapper<ScreenShareState> state) {
                       return push_encoded_frame(context, std::move(options), state);
                     });
  commands.add_async(
      "screenshare_broadcast_request_keyframe",
      ipc::params(ipc::arg<std::string>("sessionId"), ipc::state<ScreenShareState>()),
      [](ipc::CommandContext& context, std::string session_id, std::reference_wrapper<ScreenShareState> state) {
        return request_keyframe(context, std::move(session_id), state);
      });
  commands.add_async(
      "screenshare_broadcast_set_frozen",
      ipc::params(ipc::arg<std::string>("sessionId"), ipc::arg<bool>("frozen"), ipc::state<ScreenShareState>()),
      [](std::string session_id, bool frozen, std::reference_wrapper<ScreenShareState> state) {
        return set_frozen(std::move(session_id), frozen, state);
      });
  commands.add_async("screenshare_broadcast_set_quality_preset",
                     ipc::params(ipc::arg<BroadcastSetQualityPresetOptions>("options"), ipc::state<ScreenShareState>()),
                     [](ipc::CommandContext& context, BroadcastSetQualityPresetOptions options,
                        std::reference_wrapper<ScreenShareState> state) {
                       return set_quality_preset(context, std::move(options), state);
                     });
  // Here the lambda itself is the coroutine; it needs neither a session nor the shared state.
  commands.add_async("screenshare_broadcast_get_backend_info",
                     []() -> async::Task<Result<OrderedJson>> { co_return broadcast::broadcast_backend_info(); });
  commands.add_async("screenshare_broadcast_get_stats",
                     ipc::params(ipc::arg<std::string>("sessionId"), ipc::state<ScreenShareState>()),
                     [](std::string session_id, std::reference_wrapper<ScreenShareState> state) {
                       return get_stats(std::move(session_id), state);
                     });
  // The false selects the summary collection; the diagnostics command below differs by passing
  // true.
  commands.add_async("screenshare_broadcast_get_summary",
                     ipc::params(ipc::arg<std::string>("sessionId"), ipc::state<ScreenShareState>()),
                     [](std::string session_id, std::reference_wrapper<ScreenShareState> state) {
                       return get_report(std::move(session_id), state, false);
                     });
  commands.add_async("screenshare_broadcast_get_diagnostics",
                     ipc::params(ipc::arg<std::string>("sessionId"), ipc::state<ScreenShareState>()),
                     [](std::string session_id, std::reference_wrapper<ScreenShareState> state) {
                       return get_report(std::move(session_id), state, true);
                     });
  commands.add_async(
      "screenshare_broadcast_get_peer_diagnostics",
      ipc::params(ipc::arg<std::string>("sessionId"), ipc::arg<std::string>("peerId"), ipc::state<ScreenShareState>()),
      [](std::string session_id, std::string peer_id, std::reference_wrapper<ScreenShareState> state) {
        return get_peer_diagnostics(std::move(session_id), std::move(peer_id), state);
      });
  commands.add_async("screenshare_broadcast_reset_session",
                     ipc::params(ipc::arg<std::string>("sessionId"), ipc::state<ScreenShareState>()),
                     [](std::string session_id, std::reference_wrapper<ScreenShareState> state) {
                       return reset_session(std::move(session_id), state);
                     });
}

}  // namespace tovanta::commands
