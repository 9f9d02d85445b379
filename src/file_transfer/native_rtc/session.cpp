/*
 * Sets up, registers and closes the sending end of a WebRTC file transfer and converts its events
 * to JSON. create_native_sender_session runs build_session, which creates the certificate,
 * connection, data channel and offer in turn, waits for ICE gathering and then stores the session
 * in NativeSenderSessions. Until that insert the new handles sit in a Made that belongs to the
 * caller, which closes them if a step fails; afterwards the registry entry holds them. The engine
 * callbacks share the open flag and open signal with the stored session.
 */
#include "file_transfer/native_rtc/session.h"

#include <fmt/format.h>

#include <chrono>
#include <utility>

#include "core/async/timeout.h"
#include "core/log.h"
#include "core/record.h"
#include "platform/webrtc_async.h"

namespace tovanta::file_transfer::native_rtc {
namespace {

constexpr std::string_view kSessionTarget = "Tovanta::file_transfer::native_rtc";
constexpr auto kGatheringWait = std::chrono::milliseconds(5000);

// Counts the marker's occurrences in the SDP, resuming each search just behind the last hit; two
// "a=candidate:" lines give 2, an empty text 0. The result is used for log lines only.
std::size_t count_candidates(std::string_view sdp) {
  constexpr std::string_view kMarker = "a=candidate:";
  std::size_t count = 0;
  for (auto at = sdp.find(kMarker); at != std::string_view::npos; at = sdp.find(kMarker, at + kMarker.size())) ++count;
  return count;
}

// The engine reports key-pair failures with a "key pair: " prefix; every other failure is the certificate's.
std::string certificate_failure(const std::string& error) {
  constexpr std::string_view kKeyPair = "key pair: ";
  // The prefix is cut off so that the message does not name the key pair twice: "key pair: no
  // entropy" becomes "Failed to generate file-transfer key pair: no entropy".
  if (error.starts_with(kKeyPair))
    return fmt::format("Failed to generate file-transfer key pair: {}", error.substr(kKeyPair.size()));
  return fmt::format("Failed to build file-transfer certificate: {}", error);
}

// The callbacks copy the ids and the shared pointers, so they do not depend on the session or the
// options staying alive. The app is captured by address and must outlive the connection and the
// channel.
void register_handlers(platform::AppHandle& app, rtc::PeerConnection& connection, rtc::DataChannel& channel,
                       const std::string& session_id, const std::string& peer_id,
                       const std::shared_ptr<async::Notify>& open_signal,
                       const std::shared_ptr<std::atomic<bool>>& open_flag) {
  channel.on_open([app = &app, session_id, peer_id, open_signal, open_flag] {
    // "open" is reported once, whatever the engine repeats.
    if (open_flag->exchange(true, std::memory_order_seq_cst)) return;
    // The flag is already true here, so a task woken by the signal finds it set.
    open_signal->notify_one();
    emit_native_sender_event(*app, kSenderStateEvent, NativeSenderStatePayload{session_id, peer_id, "open"});
  });
  connection.on_connection_state([app = &app, session_id, peer_id](rtc::PeerConnectionState state) {
    emit_native_sender_event(*app, kSenderStateEvent,
                             NativeSenderStatePayload{session_id, peer_id, std::string(rtc::state_name(state))});
  });
  // The "ice:" prefix keeps these apart from the connection states above, which go out under the
  // same event name and share words such as "connected".
  connection.on_ice_connection_state([app = &app, session_id, peer_id](rtc::IceConnectionState state) {
    emit_native_sender_event(
        *app, kSenderStateEvent,
        NativeSenderStatePayload{session_id, peer_id, fmt::format("ice:{}", rtc::state_name(state))});
  });
  connection.on_local_candidate([app = &app, session_id, peer_id](std::optional<rtc::IceCandidateInit> candidate) {
    // A missing or empty candidate marks the end of gathering and carries no address to pass on.
    if (!candidate || candidate->candidate.empty()) return;
    // The JSON form of a local candidate: no media id of its own, line index 0, no username fragment.
    emit_native_sender_event(*app, kLocalIceCandidateEvent,
                             NativeLocalIceCandidatePayload{session_id, peer_id, candidate->candidate, std::string(),
                                                            std::uint16_t{0}, std::nullopt});
  });
}

// Takes the notice by value, so the coroutine's own frame keeps it alive for as long as the wait
// lasts.
async::Task<> wait_for_gathering(std::shared_ptr<rtc::GatheringCompleteNotice> notice) { co_await notice->wait(); }

// What the steps after the peer connection made; closed when a later step fails.
struct Made {
  // Both stay null until their step succeeds, which tells the caller what there is to close.
  std::shared_ptr<rtc::PeerConnection> connection;
  std::shared_ptr<rtc::DataChannel> channel;
};

// Each failing step returns at once with its own message and leaves cleanup to the caller, which
// finds the handles in `made`. The reference parameters are used across suspensions, so the caller
// must keep them alive until this task ends.
async::Task<Result<NativeCreateSessionResponse>> build_session(platform::AppHandle& app, async::Runtime& runtime,
                                                               const NativeSenderServices& services,
                                                               const NativeCreateSessionOptions& options, Made& made) {
  if (!services.engine) co_return fail(std::string("Failed to register default WebRTC interceptors: no WebRTC engine"));
  auto& engine = *services.engine;

  // A connection without media: no codec, the default interceptors, GCM before CM for SRTP.
  rtc::ApiSettings settings;
  settings.default_interceptors = true;
  settings.srtp_profiles = {rtc::SrtpProfile::aead_aes_128_gcm, rtc::SrtpProfile::aes128_cm_hmac_sha1_80};
  auto api = engine.create_api(std::move(settings));
  if (!api) co_return fail(fmt::format("Failed to register default WebRTC interceptors: {}", api.error()));

  rtc::PeerConnectionConfig config;
  config.ice_servers = native_sender_ice_servers(options.ice_servers);
  auto certificate = engine.generate_certificate();
  if (!certificate) co_return fail(certificate_failure(certificate.error()));
  config.certificates = {std::make_shared<const rtc::Certificate>(std::move(*certificate))};

  auto connection = (*api)->create_peer_connection(config);
  if (!connection) co_return fail(fmt::format("Failed to create native file-transfer peer: {}", connection.error()));
  // Stored before the next step can fail; otherwise the caller would not know of the connection
  // and could not close it.
  made.connection = *connection;

  rtc::DataChannelOptions channel_options;
  // Messages are delivered in the order they were sent, so a completion frame cannot overtake the
  // chunks sent before it.
  channel_options.ordered = true;
  // The channel has to exist before the offer is made, because a connection without media or a
  // channel has nothing to negotiate and its offer would lack the data section.
  auto channel = made.connection->create_data_channel(std::string(kDataChannelLabel), channel_options);
  if (!channel) co_return fail(fmt::format("Failed to create native file-transfer data channel: {}", channel.error()));
  made.channel = *channel;

  auto open_signal = std::make_shared<async::Notify>();
  auto open_flag = std::make_shared<std::atomic<bool>>(false);
  // Handlers go in before the local description is set, since setting it starts gathering and the
  // first candidates may follow immediately.
  register_handlers(app, *made.connection, *made.channel, options.session_id, options.peer_id, open_signal, open_flag);

  // The callbacks below hold this copy, so the connection lives at least as long as they do.
  auto pc = made.connection;
  auto offer_task = rtc::await_completion<rtc::SessionDescription>(
      [pc](rtc::Completion<rtc::SessionDescription> done) { pc->create_offer(std::move(done)); });
  auto offer = co_await std::move(offer_task);
  if (!offer) co_return fail(fmt::format("Failed to create native file-transfer offer: {}", offer.error()));

  // Created before the local description is set, so that gathering which finishes quickly is not
  // missed.
  auto notice = std::make_shared<rtc::GatheringCompleteNotice>(*pc);
  auto set_task = rtc::await_completion<void>([pc, description = std::move(*offer)](rtc::Completion<void> done) {
    pc->set_local_description(description, std::move(done));
  });
  auto set = co_await std::move(set_task);
  if (!set) co_return fail(fmt::format("Failed to set native file-transfer local description: {}", set.error()));

  // Running out of time is not an error: the offer then carries the candidates found so far, and
  // later ones still go out through the local candidate event.
  auto gathering = async::with_timeout(runtime, kGatheringWait, wait_for_gathering(notice));
  const bool gathering_complete = co_await std::move(gathering);

  // Read again after the wait, because the description from create_offer predates gathering and
  // lacks the candidates that have been added since.
  const auto local = pc->local_description();
  if (!local) co_return fail(std::string("Native file-transfer local description missing after offer"));
  const auto candidate_count = count_candidates(local->sdp);
  if (gathering_complete) {
    log::info(kSessionTarget, "[NativeFileTransfer] ICE gathering complete before offer: candidateCount={}",
              candidate_count);
  } else {
    log::warn(kSessionTarget,
              "[NativeFileTransfer] ICE gathering timed out before offer: candidateCount={} timeoutMs=5000",
              candidate_count);
  }

  // The values are matched to the fields by position, and the order is that of
  // NativeSenderSession, not of the options: checksum and session_key come before file_size.
  // Several neighbours have the same type, so a swapped pair would still compile. The last two
  // values start with no pending remote candidates and not busy.
  NativeSenderSession session{options.session_id,
                              options.peer_id,
                              options.file_id,
                              options.file_path,
                              options.file_name,
                              options.checksum,
                              options.session_key,
                              options.file_size,
                              options.total_chunks,
                              options.chunk_size,
                              made.connection,
                              made.channel,
                              open_signal,
                              open_flag,
                              std::make_shared<NativeSenderRemoteIce>(),
                              std::make_shared<std::atomic<bool>>(false)};
  // The new session takes over the id before the old one is closed, so a lookup during the close
  // already finds the new one.
  auto insert = services.sessions->insert(std::move(session));
  auto replaced = co_await std::move(insert);
  made = {};  // registered: no longer ours to close
  // A replaced session would otherwise keep its connection and go on reporting under the same id.
  if (replaced) {
    auto close = close_native_sender_session(runtime, std::move(*replaced));
    co_await std::move(close);
  }
  co_return NativeCreateSessionResponse{options.session_id, options.peer_id, local->sdp};
}

}  // namespace

// Returns a copy made under the lock; it shares the connection, channel and flags with the entry,
// but its plain fields are its own.
async::Task<std::optional<NativeSenderSession>> NativeSenderSessions::find(std::string session_id) {
  auto guard = co_await mutex_.lock();
  auto found = sessions_.find(session_id);
  if (found == sessions_.end()) co_return std::nullopt;
  co_return found->second;
}

async::Task<Result<std::vector<NativeSenderSession>>> NativeSenderSessions::find_all(
    std::vector<std::string> session_ids) {
  auto guard = co_await mutex_.lock();
  std::vector<NativeSenderSession> found;
  found.reserve(session_ids.size());
  for (auto& id : session_ids) {
    auto entry = sessions_.find(id);
    // One unknown id discards the sessions already collected, so the caller gets all of them or
    // none. An empty request gives an empty list, and an id listed twice gives two copies.
    if (entry == sessions_.end()) co_return fail(std::move(id));
    found.push_back(entry->second);
  }
  co_return found;
}

async::Task<std::optional<NativeSenderSession>> NativeSenderSessions::insert(NativeSenderSession session) {
  auto guard = co_await mutex_.lock();
  std::optional<NativeSenderSession> replaced;
  // try_emplace copies the id as the key, so moving the session in afterwards is harmless. If the
  // id was taken, nothing is inserted and the old session is moved out before being overwritten.
  auto [entry, inserted] = sessions_.try_emplace(session.session_id);
  if (!inserted) replaced = std::move(entry->second);
  entry->second = std::move(session);
  co_return replaced;
}

async::Task<std::optional<NativeSenderSession>> NativeSenderSessions::remove(std::string session_id) {
  auto guard = co_await mutex_.lock();
  auto found = sessions_.find(session_id);
  if (found == sessions_.end()) co_return std::nullopt;
  // Moved out first, because erase destroys the entry. The handles are not closed here; that is
  // left to whoever receives the session.
  auto session = std::move(found->second);
  sessions_.erase(found);
  co_return session;
}

// The JSON keys are spelled out here and in the overloads below, independent of the field names,
// so renaming a field does not change what listeners receive.
OrderedJson to_ordered_json(const NativeSenderStatePayload& payload) {
  OrderedJson out = OrderedJson::object();
  out["sessionId"] = payload.session_id;
  out["peerId"] = payload.peer_id;
  out["state"] = payload.state;
  return out;
}

OrderedJson to_ordered_json(const NativeLocalIceCandidatePayload& payload) {
  OrderedJson out = OrderedJson::object();
  out["sessionId"] = payload.session_id;
  out["peerId"] = payload.peer_id;
  out["candidate"] = payload.candidate;
  // The three optional keys are written even when they hold no value, so the object has the same
  // shape for each candidate.
  out["sdpMid"] = value_or_null(payload.sdp_mid);
  out["sdpMLineIndex"] = value_or_null(payload.sdp_m_line_index);
  out["usernameFragment"] = value_or_null(payload.username_fragment);
  return out;
}

// The progress value is passed through as the sender computed it, not derived here from the two
// counts.
OrderedJson to_ordered_json(const NativeSenderProgressPayload& payload) {
  OrderedJson out = OrderedJson::object();
  out["sessionId"] = payload.session_id;
  out["fileId"] = payload.file_id;
  out["sentChunks"] = payload.sent_chunks;
  out["totalChunks"] = payload.total_chunks;
  out["progress"] = payload.progress;
  return out;
}

OrderedJson to_ordered_json(const NativeSenderCompletePayload& payload) {
  OrderedJson out = OrderedJson::object();
  out["sessionId"] = payload.session_id;
  out["fileId"] = payload.file_id;
  out["transmissionTimeMs"] = payload.transmission_time_ms;
  return out;
}

OrderedJson to_ordered_json(const NativeSenderErrorPayload& payload) {
  OrderedJson out = OrderedJson::object();
  out["sessionId"] = payload.session_id;
  out["fileId"] = payload.file_id;
  out["error"] = payload.error;
  return out;
}

OrderedJson to_ordered_json(const NativeCreateSessionResponse& response) {
  OrderedJson out = OrderedJson::object();
  out["sessionId"] = response.session_id;
  out["peerId"] = response.peer_id;
  out["offerSdp"] = response.offer_sdp;
  return out;
}

std::vector<rtc::IceServer> native_sender_ice_servers(const std::vector<NativeIceServerInput>& inputs) {
  // The public server needs no login, hence the empty username and credential.
  if (inputs.empty()) return {rtc::IceServer{{std::string(kPublicStunUrl)}, "", ""}};
  std::vector<rtc::IceServer> servers;
  servers.reserve(inputs.size());
  // The order of the inputs is kept, and an absent username or credential becomes an empty string.
  for (const auto& input : inputs)
    servers.push_back({input.urls, input.username.value_or(""), input.credential.value_or("")});
  return servers;
}

async::Task<Result<NativeCreateSessionResponse>> create_native_sender_session(platform::AppHandle& app,
                                                                              async::Runtime& runtime,
                                                                              NativeSenderServices services,
                                                                              NativeCreateSessionOptions options) {
  // Lives in this coroutine's frame, as do the services and options, so the references given to
  // build_session stay valid across its suspensions.
  Made made;
  auto build = build_session(app, runtime, services, options, made);
  auto response = co_await std::move(build);
  // Without a connection the failure came before there was something to close. After a successful
  // insert `made` is empty and the response is good, so a registered session is not closed here.
  if (!response && made.connection) {
    NativeSenderSession partial;
    partial.peer_connection = made.connection;
    // May still be null when creating the channel was the step that failed; the close function
    // skips null handles.
    partial.data_channel = made.channel;
    auto close = close_native_sender_session(runtime, std::move(partial));
    co_await std::move(close);
  }
  co_return response;
}

// Only the two handles are used, so a session with nothing else filled in will do. They are moved
// into the closure, which keeps them alive on the blocking thread until both are closed.
async::Task<> close_native_sender_session(async::Runtime& runtime, NativeSenderSession session) {
  auto close = [channel = std::move(session.data_channel), connection = std::move(session.peer_connection)] {
    // Each close has its own try block, so an exception from the channel does not keep the
    // connection from being closed.
    try {
      if (channel) channel->close();
    } catch (...) {
    }
    try {
      if (connection) connection->close();
    } catch (...) {
    }
  };
  co_await async::await_blocking(runtime, std::move(close));
}

}  // namespace tovanta::file_transfer::native_rtc
