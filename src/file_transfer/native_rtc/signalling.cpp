/*
 * Feeds a receiver's session description and ICE candidates into the peer connection of a
 * registered sender session, and closes sessions that are removed. Both signalling tasks look the
 * session up first and then share its remote_ice state: a flag that says whether the description
 * is applied, and the queue of candidates that came before it. Candidates wait in that queue until
 * the description task sets the flag and drains them; later ones go straight to the connection.
 */
#include "file_transfer/native_rtc/signalling.h"

#include <fmt/format.h>

#include <utility>
#include <vector>

#include "platform/webrtc_async.h"

namespace tovanta::file_transfer::native_rtc {
namespace {

async::Task<Status> add_candidate(std::shared_ptr<rtc::PeerConnection> connection, rtc::IceCandidateInit candidate) {
  // The lambda is mutable so that the captured candidate can be moved into the connection, which
  // means it can hand its candidate over once.
  auto add =
      rtc::await_completion<void>([connection, candidate = std::move(candidate)](rtc::Completion<void> done) mutable {
        connection->add_remote_candidate(std::move(candidate), std::move(done));
      });
  co_return co_await std::move(add);
}

std::string not_found(const std::string& session_id) {
  return fmt::format("Native sender session not found: {}", session_id);
}

}  // namespace

async::Task<Status> set_native_sender_remote_description(NativeSenderSessions& sessions,
                                                         NativeRemoteDescriptionOptions options) {
  auto find = sessions.find(options.session_id);
  auto session = co_await std::move(find);
  if (!session) co_return fail(not_found(options.session_id));

  rtc::SdpType type;
  if (options.type == "offer") {
    type = rtc::SdpType::offer;
  } else if (options.type == "answer") {
    type = rtc::SdpType::answer;
  } else {
    co_return fail(fmt::format("Unsupported remote description type: {}", options.type));
  }
  // The engine parses the text only as it applies it, so a text it cannot parse or apply is refused here, in the
  // words of the description's type.
  auto connection = session->peer_connection;
  auto set_task = rtc::await_completion<void>(
      [connection, description = rtc::SessionDescription{type, std::move(options.sdp)}](rtc::Completion<void> done) {
        connection->set_remote_description(description, std::move(done));
      });
  auto set = co_await std::move(set_task);
  // A refused description returns before the flag is set, so candidates that are waiting stay
  // queued for a later attempt.
  if (!set) co_return fail(fmt::format("Invalid native sender {} SDP: {}", options.type, set.error()));

  std::vector<rtc::IceCandidateInit> queued;
  {
    // The flag and the queue change under one lock hold. Split in two, a candidate could be queued
    // after the exchange and wait for a drain that has already passed. Moving the queue into a
    // local lets the lock go before the adds are awaited.
    auto lock = session->remote_ice->mutex.lock();
    auto guard = co_await std::move(lock);
    session->remote_ice->state.remote_description_applied = true;
    queued = std::exchange(session->remote_ice->state.pending_candidates, {});
  }
  std::optional<std::string> first_refusal;
  for (auto& candidate : queued) {
    auto add = add_candidate(connection, std::move(candidate));
    auto added = co_await std::move(add);
    if (!added && !first_refusal) first_refusal = std::move(added.error());
  }
  if (first_refusal)
    co_return fail(
        fmt::format("Failed to flush native sender ICE candidate after remote description: {}", *first_refusal));
  co_return Status{};
}

async::Task<Status> add_native_sender_ice_candidate(NativeSenderSessions& sessions, NativeIceCandidateOptions options) {
  auto find = sessions.find(options.session_id);
  auto session = co_await std::move(find);
  if (!session) co_return fail(not_found(options.session_id));

  rtc::IceCandidateInit candidate{std::move(options.candidate), std::move(options.sdp_mid), options.sdp_m_line_index,
                                  std::move(options.username_fragment)};
  {
    auto lock = session->remote_ice->mutex.lock();
    auto guard = co_await std::move(lock);
    if (!session->remote_ice->state.remote_description_applied) {
      session->remote_ice->state.pending_candidates.push_back(std::move(candidate));
      // Success here means queued; if the connection refuses the candidate later, the error
      // appears in the description task's result.
      co_return Status{};
    }
  }
  auto add = add_candidate(session->peer_connection, std::move(candidate));
  auto added = co_await std::move(add);
  if (!added) co_return fail(fmt::format("Failed to add native sender ICE candidate: {}", added.error()));
  co_return Status{};
}

async::Task<> remove_native_sender_session(async::Runtime& runtime, NativeSenderSessions& sessions,
                                           std::string session_id) {
  auto remove = sessions.remove(std::move(session_id));
  auto removed = co_await std::move(remove);
  // Closing is left to the call that actually took the session out of the registry.
  if (!removed) co_return;
  auto close = close_native_sender_session(runtime, std::move(*removed));
  co_await std::move(close);
}

}  // namespace tovanta::file_transfer::native_rtc
