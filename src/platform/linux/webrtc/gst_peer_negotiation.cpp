// A peer connection's negotiation: offers and answers, local and remote descriptions and candidates, each answered
// through a GstPromise on webrtcbin's thread, and the RTCP feedback counting hooked once the RTP session exists.

#include "platform/linux/webrtc/gst_internal.h"
#include "platform/linux/webrtc/sdp_lines.h"

namespace tovanta::platform::webrtc::gst {

namespace {

// The largest data-channel message an offer declares; what the browsers declare too.
constexpr std::size_t kMaxMessageSize = 262'144;

// The new session description takes over the parsed message, so it isn't freed separately. Any
// type other than offer is handed to webrtcbin as an answer.
Result<SessionDescriptionPtr> to_gst(const SessionDescription& description) {
  GstSDPMessage* message = nullptr;
  if (gst_sdp_message_new_from_text(description.sdp.c_str(), &message) != GST_SDP_OK || message == nullptr)
    return fail("SDP could not be parsed");
  return SessionDescriptionPtr(gst_webrtc_session_description_new(
      description.type == SdpType::offer ? GST_WEBRTC_SDP_TYPE_OFFER : GST_WEBRTC_SDP_TYPE_ANSWER, message));
}

// The text is newly allocated by GStreamer; GCharPtr frees it once the std::string has been built.
// A failed conversion gives an empty string.
std::string sdp_text(const GstWebRTCSessionDescription* description) {
  GCharPtr text(gst_sdp_message_as_text(description->sdp));
  return text ? text.get() : "";
}

// A promise whose reply is handled by `on_reply` on webrtcbin's thread.
struct PromiseContext {
  // Weak, so that an operation still pending doesn't keep a released peer alive. When the reply
  // comes too late, on_failure reports the peer as closed.
  std::weak_ptr<PeerState> peer;
  std::function<void(const std::shared_ptr<PeerState>&, const GstStructure*)> on_reply;
  std::function<void(std::string)> on_failure;
};

// Called after a local or a remote description has been applied, because the RTP session may not
// exist before then. Returning early is normal: the next description tries again. Without senders
// nobody wants the feedback, so nothing is hooked.
void hook_rtcp(const std::shared_ptr<PeerState>& peer) {
  {
    std::lock_guard lock(peer->mutex);
    if (peer->rtcp_hooked || peer->senders.empty()) return;
  }
  GstPtr<GstElement> rtpbin(gst_bin_get_by_name(GST_BIN(peer->webrtcbin.get()), "rtpbin"));
  if (!rtpbin) return;
  GObject* session = nullptr;
  // Session 0 is the one to watch, since the max-bundle policy set in create() puts all media
  // sections on one transport. The signal returns a reference, which `owned` releases.
  g_signal_emit_by_name(rtpbin.get(), "get-internal-session", 0u, &session);
  if (session == nullptr) return;
  GObjectPtr<GObject> owned(session);
  std::lock_guard lock(peer->mutex);
  // Checked a second time because the mutex was free during the lookup: another description's
  // reply may have hooked the session, or close() may have taken the connection list, after which
  // a new entry would not be disconnected by it.
  if (peer->rtcp_hooked || peer->closed) return;
  peer->rtcp_hooked = true;
  connect_weak(peer->connections, session, "on-receiving-rtcp",
               as_callback(+[](GObject*, GstBuffer* buffer, gpointer data) {
                 auto self = lock_owner<PeerState>(data);
                 if (!self) return;
                 auto kinds = parse_rtcp_feedback(buffer);
                 if (kinds.empty()) return;
                 std::vector<std::shared_ptr<SenderState>> senders;
                 {
                   std::lock_guard lock(self->mutex);
                   // The senders are copied under the mutex and served without it, so a feedback
                   // handler may call back into the connection. Every sender gets all the kinds
                   // found in the packet.
                   senders = self->senders;
                 }
                 for (const auto& sender : senders) deliver_feedback(*sender, kinds);
               }),
               peer);
}

}  // namespace

// Turns a GstPromise into two callbacks, of which exactly one runs when the promise is settled.
// The context lives on the heap and is deleted by the promise's destroy notify. on_reply can be
// given a null structure, so a caller that needs a field must check for it.
GstPromise* make_promise(const std::shared_ptr<PeerState>& peer,
                         std::function<void(const std::shared_ptr<PeerState>&, const GstStructure*)> on_reply,
                         std::function<void(std::string)> on_failure) {
  auto* context = new PromiseContext{peer, std::move(on_reply), std::move(on_failure)};
  return gst_promise_new_with_change_func(
      [](GstPromise* promise, gpointer data) {
        // The reference made here is ours; webrtcbin holds its own while the operation runs. Dropped last,
        // since it may free `context`.
        struct DropOurReference {
          GstPromise* promise;
          ~DropOurReference() { gst_promise_unref(promise); }
        } drop{promise};
        auto* context = static_cast<PromiseContext*>(data);
        auto peer = context->peer.lock();
        // An interrupted or expired promise has no reply to read, so this is tested first. It also
        // means that such an operation is reported as interrupted even if the peer is gone as
        // well.
        if (gst_promise_wait(promise) != GST_PROMISE_RESULT_REPLIED) {  // already decided: does not block
          context->on_failure("operation interrupted");
          return;
        }
        const GstStructure* reply = gst_promise_get_reply(promise);
        if (!peer) {
          context->on_failure("peer connection is closed");
          return;
        }
        GError* error = nullptr;
        // webrtcbin reports a failed operation as a normal reply with an "error" field, so a
        // replied promise alone doesn't mean success. gst_structure_get returns a copy of the
        // error, freed by `owned`.
        if (reply != nullptr && gst_structure_get(reply, "error", G_TYPE_ERROR, &error, nullptr)) {
          GErrorPtr owned(error);
          context->on_failure(error_text(error, "operation failed"));
          return;
        }
        context->on_reply(peer, reply);
      },
      context, [](gpointer data) { delete static_cast<PromiseContext*>(data); });
}

// The SDP passed to `done` is webrtcbin's text with two additions: the message size and the
// video's stream and track names. Nothing is applied here; the caller hands the result to
// set_local_description().
void GstPeerConnection::create_offer(Completion<SessionDescription> done) {
  // The failure and the reply callback share one completion through this pointer, and
  // std::function needs captures it can copy. A promise runs just one of the two, so the
  // completion is called once.
  auto shared_done = std::make_shared<Completion<SessionDescription>>(std::move(done));
  auto on_failure = [shared_done](std::string text) { (*shared_done)(fail(std::move(text))); };
  auto on_offer = [shared_done](const std::shared_ptr<PeerState>& peer, const GstStructure* reply) {
    GstWebRTCSessionDescription* offer = nullptr;
    // A reply without an error can still lack the offer, so both cases end in a failure and not in
    // a null description.
    if (reply == nullptr || !gst_structure_get(reply, "offer", GST_TYPE_WEBRTC_SESSION_DESCRIPTION, &offer, nullptr))
      return (*shared_done)(fail("webrtcbin produced no offer (do the codec preferences fit the stream?)"));
    SessionDescriptionPtr owned(offer);
    // webrtcbin declares no message size in its offers and answers, so both ends would cap messages at 65,536
    // bytes.
    auto sdp = sdp_with_max_message_size(sdp_text(offer), kMaxMessageSize);
    // Nor does it name the stream and track of a sent video; the receiver tells the stream by that name.
    std::string stream_id, track_id;
    {
      std::lock_guard lock(peer->mutex);
      if (!peer->senders.empty()) {
        stream_id = peer->senders.front()->stream_id;
        track_id = peer->senders.front()->track_id;
      }
    }
    // The names are those of the first sender. With no sender, or an empty stream id, the SDP
    // keeps its text as it is.
    if (!stream_id.empty()) sdp = sdp_with_video_msid(sdp, stream_id, track_id);
    (*shared_done)(SessionDescription{SdpType::offer, std::move(sdp)});
  };
  g_signal_emit_by_name(state_->webrtcbin.get(), "create-offer", nullptr, make_promise(state_, on_offer, on_failure));
}

// Works like create_offer(), except that no stream and track names are added: the answer gets just
// the message size. The remote offer has to be applied first, since the answer is made from it.
void GstPeerConnection::create_answer(Completion<SessionDescription> done) {
  auto shared_done = std::make_shared<Completion<SessionDescription>>(std::move(done));
  g_signal_emit_by_name(
      state_->webrtcbin.get(), "create-answer", nullptr,
      make_promise(
          state_,
          [shared_done](const std::shared_ptr<PeerState>&, const GstStructure* reply) {
            GstWebRTCSessionDescription* answer = nullptr;
            if (reply == nullptr ||
                !gst_structure_get(reply, "answer", GST_TYPE_WEBRTC_SESSION_DESCRIPTION, &answer, nullptr))
              return (*shared_done)(fail("webrtcbin produced no answer"));
            SessionDescriptionPtr owned(answer);
            (*shared_done)(
                SessionDescription{SdpType::answer, sdp_with_max_message_size(sdp_text(answer), kMaxMessageSize)});
          },
          [shared_done](std::string text) { (*shared_done)(fail(std::move(text))); }));
}

void GstPeerConnection::set_local_description(SessionDescription description, Completion<void> done) {
  auto gst_description = to_gst(description);
  // A description that can't be parsed is reported at once on the caller's thread, before any
  // state is changed.
  if (!gst_description) return done(fail(gst_description.error()));
  {
    std::lock_guard lock(state_->mutex);
    // Stored before the signal is emitted: applying the local description can start gathering, and
    // the on-ice-candidate handler looks up the media id of each candidate in this list.
    state_->local_mids = sdp_media_ids(description.sdp);
  }
  auto shared_done = std::make_shared<Completion<void>>(std::move(done));
  g_signal_emit_by_name(state_->webrtcbin.get(), "set-local-description", gst_description->get(),
                        make_promise(
                            state_,
                            [shared_done](const std::shared_ptr<PeerState>& peer, const GstStructure*) {
                              // The hook is tried before the completion runs, so feedback is
                              // already being watched, if the session exists, when the caller
                              // continues.
                              hook_rtcp(peer);
                              (*shared_done)({});
                            },
                            [shared_done](std::string text) { (*shared_done)(fail(std::move(text))); }));
}

// Works in this order: parse, remember the media ids, add a receiving transceiver if an offer
// needs one, then hand the description over. The payload type is applied in the reply, once
// webrtcbin has accepted the answer.
void GstPeerConnection::set_remote_description(SessionDescription description, Completion<void> done) {
  auto gst_description = to_gst(description);
  if (!gst_description) return done(fail(gst_description.error()));
  {
    std::lock_guard lock(state_->mutex);
    // add_remote_candidate() resolves a media id against this list, so it is filled without
    // waiting for the reply; candidates often arrive right behind the description.
    state_->remote_mids = sdp_media_ids(description.sdp);
  }
  const auto payload_type =
      description.type == SdpType::answer ? sdp_first_video_payload_type(description.sdp) : std::nullopt;
  bool receives_video = false;
  {
    std::lock_guard lock(state_->mutex);
    // True for the first offer with video on a connection that sends none. The flag set below
    // stays set, so a renegotiation with another video offer doesn't add a second transceiver.
    receives_video = description.type == SdpType::offer && state_->senders.empty() && !state_->receiving_video &&
                     description.sdp.find("m=video") != std::string::npos;
    state_->receiving_video = state_->receiving_video || receives_video;
  }
  if (receives_video) {
    // webrtcbin answers an offered video section only with a matching transceiver of its own.
    auto preferences = codec_preference_caps(state_->settings->video_codecs);
    // With no usable codec in the settings, plain H264 at the 90 kHz video clock is asked for,
    // which is also the encoding that on_incoming_pad() can pass on.
    if (gst_caps_is_empty(preferences.get()))
      preferences.reset(gst_caps_from_string("application/x-rtp,media=video,encoding-name=H264,clock-rate=90000"));
    GstWebRTCRTPTransceiver* transceiver = nullptr;
    g_signal_emit_by_name(state_->webrtcbin.get(), "add-transceiver", GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_RECVONLY,
                          preferences.get(), &transceiver);
    // The signal hands back a reference for the caller. webrtcbin keeps its own, so the
    // transceiver lives on after this.
    if (transceiver) gst_object_unref(transceiver);
  }
  auto shared_done = std::make_shared<Completion<void>>(std::move(done));
  g_signal_emit_by_name(state_->webrtcbin.get(), "set-remote-description", gst_description->get(),
                        make_promise(
                            state_,
                            [shared_done, payload_type](const std::shared_ptr<PeerState>& peer, const GstStructure*) {
                              std::vector<std::shared_ptr<SenderState>> senders;
                              {
                                std::lock_guard lock(peer->mutex);
                                senders = peer->senders;
                              }
                              // Each peer sends with the payload type its answer chose first among ours.
                              if (payload_type) {
                                for (const auto& codec : peer->settings->video_codecs) {
                                  // The type is used only if it is one of ours. With 96 and 102
                                  // configured and 102 first in the answer, 96 is skipped and each
                                  // payloader is set to 102; an answer starting with 98 would
                                  // leave the payloaders as they were.
                                  if (codec.payload_type != *payload_type) continue;
                                  for (const auto& sender : senders)
                                    g_object_set(sender->payloader.get(), "pt", guint(*payload_type), nullptr);
                                }
                              }
                              hook_rtcp(peer);
                              (*shared_done)({});
                            },
                            [shared_done](std::string text) { (*shared_done)(fail(std::move(text))); }));
}

std::optional<SessionDescription> GstPeerConnection::local_description() const {
  GstWebRTCSessionDescription* raw = nullptr;
  g_object_get(state_->webrtcbin.get(), "local-description", &raw, nullptr);
  if (raw == nullptr) return std::nullopt;
  // g_object_get returns a copy that belongs to the caller. `raw` is still read below, so the
  // owner has to stay in scope.
  SessionDescriptionPtr owned(raw);
  SessionDescription description{raw->type == GST_WEBRTC_SDP_TYPE_OFFER ? SdpType::offer : SdpType::answer,
                                 sdp_text(raw)};
  if (description.sdp.find("a=candidate:") != std::string::npos) return description;
  // Older webrtcbin builds leave candidates out of the description: add those gathered so far to their sections.
  std::vector<GatheredCandidate> gathered;
  {
    std::lock_guard lock(state_->mutex);
    gathered = state_->gathered;
  }
  // The list is a snapshot: called before gathering is complete, this returns the candidates known
  // so far, and a later call can return more. For a full SDP, call it from
  // when_gathering_complete().
  description.sdp = sdp_with_candidates(description.sdp, gathered);
  return description;
}

void GstPeerConnection::add_remote_candidate(IceCandidateInit candidate, Completion<void> done) {
  std::string text = candidate.candidate;
  // Accepts the text with or without its SDP line prefix: "a=candidate:1 ..." becomes "candidate:1
  // ...", and a bare "a=" becomes empty and counts as the end of candidates.
  if (text.rfind("a=", 0) == 0) text.erase(0, 2);
  if (text.empty()) return done({});  // end of candidates: nothing to hand over
  if (text.rfind("candidate:", 0) != 0) return done(fail("candidate text does not begin with candidate:"));
  std::optional<unsigned> mline;
  // An explicit index takes precedence, and the media id is looked up just when there is none:
  // with remote ids {"0", "1"}, the id "1" gives section 1. Before a remote description has been
  // set the list is empty, so a candidate with an id alone is refused.
  if (candidate.sdp_mline_index) mline = *candidate.sdp_mline_index;
  if (!mline && candidate.sdp_mid) {
    std::lock_guard lock(state_->mutex);
    for (unsigned i = 0; i < state_->remote_mids.size(); ++i)
      if (state_->remote_mids[i] == *candidate.sdp_mid) mline = i;
  }
  if (!mline) return done(fail("candidate names no known media section"));
  // webrtcbin 1.22 gives no result for a candidate: a refused one is only logged by the stack.
  g_signal_emit_by_name(state_->webrtcbin.get(), "add-ice-candidate", *mline, text.c_str());
  done({});
}

void GstPeerConnection::when_gathering_complete(std::function<void()> handler) {
  {
    std::lock_guard lock(state_->mutex);
    // Testing the flag and queuing the handler under one lock leaves no gap in which gathering
    // could complete unnoticed. A queued handler later runs on webrtcbin's thread; if gathering is
    // already complete, it runs here on the caller's thread, outside the lock, before this method
    // returns.
    if (!state_->gathering_complete) {
      state_->gathering_waiters.push_back(std::move(handler));
      return;
    }
  }
  handler();
}
}  // namespace tovanta::platform::webrtc::gst
