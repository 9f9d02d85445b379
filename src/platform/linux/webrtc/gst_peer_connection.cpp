// One peer connection: a pipeline of its own around one webrtcbin. Its video arrives through an appsrc branch fed
// by the shared source, so each peer has its own payloader, payload type and timeline.

#include <fmt/format.h>
#include <gst/app/gstappsink.h>
#include <gst/webrtc/nice/nice.h>
#include <nice/agent.h>

#include <atomic>

#include "core/log.h"
#include "platform/linux/webrtc/gst_internal.h"
#include "platform/linux/webrtc/local_addresses.h"
#include "platform/linux/webrtc/playout_delay_ext.h"
#include "platform/linux/webrtc/sdp_lines.h"

namespace tovanta::platform::webrtc::gst {

namespace {

std::atomic<std::uint64_t> peer_sequence{0};

// The largest data-channel message an offer declares; what the browsers declare too.
constexpr std::size_t kMaxMessageSize = 262'144;

template <class E>
E read_enum_property(GstElement* element, const char* name) {
  E value{};
  g_object_get(element, name, &value, nullptr);
  return value;
}

PeerConnectionState map_state(GstWebRTCPeerConnectionState state) {
  switch (state) {
    case GST_WEBRTC_PEER_CONNECTION_STATE_NEW:
      return PeerConnectionState::new_;
    case GST_WEBRTC_PEER_CONNECTION_STATE_CONNECTING:
      return PeerConnectionState::connecting;
    case GST_WEBRTC_PEER_CONNECTION_STATE_CONNECTED:
      return PeerConnectionState::connected;
    case GST_WEBRTC_PEER_CONNECTION_STATE_DISCONNECTED:
      return PeerConnectionState::disconnected;
    case GST_WEBRTC_PEER_CONNECTION_STATE_FAILED:
      return PeerConnectionState::failed;
    case GST_WEBRTC_PEER_CONNECTION_STATE_CLOSED:
      return PeerConnectionState::closed;
  }
  return PeerConnectionState::unspecified;
}

IceConnectionState map_state(GstWebRTCICEConnectionState state) {
  switch (state) {
    case GST_WEBRTC_ICE_CONNECTION_STATE_NEW:
      return IceConnectionState::new_;
    case GST_WEBRTC_ICE_CONNECTION_STATE_CHECKING:
      return IceConnectionState::checking;
    case GST_WEBRTC_ICE_CONNECTION_STATE_CONNECTED:
      return IceConnectionState::connected;
    case GST_WEBRTC_ICE_CONNECTION_STATE_COMPLETED:
      return IceConnectionState::completed;
    case GST_WEBRTC_ICE_CONNECTION_STATE_FAILED:
      return IceConnectionState::failed;
    case GST_WEBRTC_ICE_CONNECTION_STATE_DISCONNECTED:
      return IceConnectionState::disconnected;
    case GST_WEBRTC_ICE_CONNECTION_STATE_CLOSED:
      return IceConnectionState::closed;
  }
  return IceConnectionState::unspecified;
}

SignalingState map_state(GstWebRTCSignalingState state) {
  switch (state) {
    case GST_WEBRTC_SIGNALING_STATE_STABLE:
      return SignalingState::stable;
    case GST_WEBRTC_SIGNALING_STATE_CLOSED:
      return SignalingState::closed;
    case GST_WEBRTC_SIGNALING_STATE_HAVE_LOCAL_OFFER:
      return SignalingState::have_local_offer;
    case GST_WEBRTC_SIGNALING_STATE_HAVE_REMOTE_OFFER:
      return SignalingState::have_remote_offer;
    case GST_WEBRTC_SIGNALING_STATE_HAVE_LOCAL_PRANSWER:
      return SignalingState::have_local_pranswer;
    case GST_WEBRTC_SIGNALING_STATE_HAVE_REMOTE_PRANSWER:
      return SignalingState::have_remote_pranswer;
  }
  return SignalingState::unspecified;
}

Result<SessionDescriptionPtr> to_gst(const SessionDescription& description) {
  GstSDPMessage* message = nullptr;
  if (gst_sdp_message_new_from_text(description.sdp.c_str(), &message) != GST_SDP_OK || message == nullptr)
    return fail("SDP could not be parsed");
  return SessionDescriptionPtr(gst_webrtc_session_description_new(
      description.type == SdpType::offer ? GST_WEBRTC_SDP_TYPE_OFFER : GST_WEBRTC_SDP_TYPE_ANSWER, message));
}

std::string sdp_text(const GstWebRTCSessionDescription* description) {
  GCharPtr text(gst_sdp_message_as_text(description->sdp));
  return text ? text.get() : "";
}

// A promise whose reply is handled by `on_reply` on webrtcbin's thread.
struct PromiseContext {
  std::weak_ptr<PeerState> peer;
  std::function<void(const std::shared_ptr<PeerState>&, const GstStructure*)> on_reply;
  std::function<void(std::string)> on_failure;
};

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
        if (reply != nullptr && gst_structure_get(reply, "error", G_TYPE_ERROR, &error, nullptr)) {
          GErrorPtr owned(error);
          context->on_failure(error_text(error, "operation failed"));
          return;
        }
        context->on_reply(peer, reply);
      },
      context, [](gpointer data) { delete static_cast<PromiseContext*>(data); });
}

// Counts RTCP feedback per sender from the RTP session's incoming RTCP (once the session exists).
void hook_rtcp(const std::shared_ptr<PeerState>& peer) {
  {
    std::lock_guard lock(peer->mutex);
    if (peer->rtcp_hooked || peer->senders.empty()) return;
  }
  GstPtr<GstElement> rtpbin(gst_bin_get_by_name(GST_BIN(peer->webrtcbin.get()), "rtpbin"));
  if (!rtpbin) return;
  GObject* session = nullptr;
  g_signal_emit_by_name(rtpbin.get(), "get-internal-session", 0u, &session);
  if (session == nullptr) return;
  GObjectPtr<GObject> owned(session);
  std::lock_guard lock(peer->mutex);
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
                   senders = self->senders;
                 }
                 for (const auto& sender : senders) deliver_feedback(*sender, kinds);
               }),
               peer);
}

void configure_ice(PeerState& peer, const PeerConnectionConfig& config) {
  GstWebRTCICE* ice = nullptr;
  g_object_get(peer.webrtcbin.get(), "ice-agent", &ice, nullptr);
  GstPtr<GstWebRTCICE> owned(ice);
  bool stun_set = false;
  for (const auto& server : config.ice_servers) {
    for (const auto& url : server.urls) {
      if (url.rfind("stun:", 0) == 0) {
        if (stun_set) {
          log::info(kLogTarget, "webrtcbin takes one STUN server; {} is not used", url);
          continue;
        }
        g_object_set(peer.webrtcbin.get(), "stun-server", ("stun://" + url.substr(5)).c_str(), nullptr);
        stun_set = true;
      } else if (url.rfind("turn:", 0) == 0 || url.rfind("turns:", 0) == 0) {
        const auto colon = url.find(':');
        const auto uri = fmt::format("{}://{}:{}@{}", url.substr(0, colon), server.username, server.credential,
                                     url.substr(colon + 1));
        gboolean added = FALSE;
        g_signal_emit_by_name(peer.webrtcbin.get(), "add-turn-server", uri.c_str(), &added);
      }
    }
  }
  if (ice == nullptr || !GST_IS_WEBRTC_NICE(ice)) return;
  if (!peer.settings->network_types.empty()) g_object_set(ice, "ice-tcp", FALSE, "ice-udp", TRUE, nullptr);
  NiceAgent* agent = nullptr;
  g_object_get(ice, "agent", &agent, nullptr);
  GObjectPtr<NiceAgent> owned_agent(agent);
  if (agent == nullptr) return;
  const auto addresses = select_local_addresses(*peer.settings, enumerate_host_interfaces());
  if (addresses.empty())
    log::warn(kLogTarget, "no local address passes the filters; the ICE agent gathers on its own interfaces");
  for (const auto& address : addresses) {
    NiceAddress nice{};
    nice_address_init(&nice);
    if (nice_address_set_from_string(&nice, address.c_str())) nice_agent_add_local_address(agent, &nice);
  }
}

void on_incoming_pad(GstElement*, GstPad* pad, gpointer data) {
  auto peer = lock_owner<PeerState>(data);
  if (!peer || GST_PAD_DIRECTION(pad) != GST_PAD_SRC) return;
  CapsPtr caps(gst_pad_get_current_caps(pad));
  if (!caps) caps.reset(gst_pad_query_caps(pad, nullptr));
  const GstStructure* s = caps && gst_caps_get_size(caps.get()) > 0 ? gst_caps_get_structure(caps.get(), 0) : nullptr;
  const gchar* encoding = s ? gst_structure_get_string(s, "encoding-name") : nullptr;
  GstBin* pipeline = GST_BIN(peer->pipeline.get());
  if (encoding != nullptr && g_str_equal(encoding, "H264")) {
    GstElement* depay = gst_element_factory_make("rtph264depay", nullptr);
    GstElement* filter = gst_element_factory_make("capsfilter", nullptr);
    GstElement* sink = gst_element_factory_make("appsink", nullptr);
    CapsPtr au(gst_caps_from_string("video/x-h264,stream-format=byte-stream,alignment=au"));
    g_object_set(filter, "caps", au.get(), nullptr);
    g_object_set(sink, "sync", FALSE, "emit-signals", FALSE, nullptr);
    GstAppSinkCallbacks callbacks{};
    callbacks.new_sample = [](GstAppSink* appsink, gpointer user) -> GstFlowReturn {
      GstSample* sample = gst_app_sink_pull_sample(appsink);
      if (sample == nullptr) return GST_FLOW_OK;
      auto self = lock_owner<PeerState>(user);
      std::function<void(std::vector<std::uint8_t>)> handler;
      if (self) {
        std::lock_guard lock(self->mutex);
        handler = self->on_received_video;
      }
      GstMapInfo map;
      GstBuffer* buffer = gst_sample_get_buffer(sample);
      if (handler && buffer && gst_buffer_map(buffer, &map, GST_MAP_READ)) {
        std::vector<std::uint8_t> bytes(map.data, map.data + map.size);
        gst_buffer_unmap(buffer, &map);
        handler(std::move(bytes));
      }
      gst_sample_unref(sample);
      return GST_FLOW_OK;
    };
    gst_app_sink_set_callbacks(GST_APP_SINK(sink), &callbacks, new std::weak_ptr<PeerState>(peer),
                               [](gpointer d) { delete static_cast<std::weak_ptr<PeerState>*>(d); });
    gst_bin_add_many(pipeline, depay, filter, sink, nullptr);
    gst_element_link_many(depay, filter, sink, nullptr);
    GstPtr<GstPad> sinkpad(gst_element_get_static_pad(depay, "sink"));
    gst_pad_link(pad, sinkpad.get());
    for (auto* element : {sink, filter, depay}) gst_element_sync_state_with_parent(element);
    std::lock_guard lock(peer->mutex);
    peer->video_sink.reset(GST_ELEMENT(gst_object_ref(sink)));
    return;
  }
  GstElement* sink = gst_element_factory_make("fakesink", nullptr);
  g_object_set(sink, "sync", FALSE, "async", FALSE, nullptr);
  gst_bin_add(pipeline, sink);
  GstPtr<GstPad> sinkpad(gst_element_get_static_pad(sink, "sink"));
  gst_pad_link(pad, sinkpad.get());
  gst_element_sync_state_with_parent(sink);
}

// A shared tally handed to GStreamer as user data; freed with the bus handler or the signal it was given to.
gpointer tally_data(const std::shared_ptr<DropTally>& tally) { return new std::shared_ptr<DropTally>(tally); }
void free_tally_data(gpointer data, GClosure* = nullptr) { delete static_cast<std::shared_ptr<DropTally>*>(data); }
DropTally& tally_of(gpointer data) { return **static_cast<std::shared_ptr<DropTally>*>(data); }

GstBusSyncReply log_bus_message(GstBus*, GstMessage* message, gpointer tally) {
  if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_ERROR) tally_of(tally).bus_errors.fetch_add(1);
  if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_ERROR || GST_MESSAGE_TYPE(message) == GST_MESSAGE_WARNING) {
    GError* error = nullptr;
    gchar* debug = nullptr;
    if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_ERROR)
      gst_message_parse_error(message, &error, &debug);
    else
      gst_message_parse_warning(message, &error, &debug);
    GErrorPtr owned(error);
    GCharPtr owned_debug(debug);
    log::warn(kLogTarget, "{} from {}: {}", GST_MESSAGE_TYPE_NAME(message), GST_OBJECT_NAME(message->src),
              error_text(error, "unknown"));
  }
  return GST_BUS_DROP;  // nobody polls this bus
}

}  // namespace

PeerConnectionState PeerState::connection_state() const {
  return map_state(read_enum_property<GstWebRTCPeerConnectionState>(webrtcbin.get(), "connection-state"));
}

namespace {

// The three state notifications of webrtcbin, each handed to its handler unless the connection is closed.
void watch_states(const std::shared_ptr<PeerState>& state, GstElement* webrtcbin) {
  auto& c = state->connections;
  connect_weak(c, webrtcbin, "notify::connection-state", as_callback(+[](GstElement* e, GParamSpec*, gpointer data) {
                 auto self = lock_owner<PeerState>(data);
                 if (!self) return;
                 const auto value = map_state(read_enum_property<GstWebRTCPeerConnectionState>(e, "connection-state"));
                 std::function<void(PeerConnectionState)> handler;
                 {
                   std::lock_guard lock(self->mutex);
                   handler = self->closed ? nullptr : self->on_connection_state;
                 }
                 if (handler) handler(value);
               }),
               state);
  connect_weak(
      c, webrtcbin, "notify::ice-connection-state", as_callback(+[](GstElement* e, GParamSpec*, gpointer data) {
        auto self = lock_owner<PeerState>(data);
        if (!self) return;
        const auto value = map_state(read_enum_property<GstWebRTCICEConnectionState>(e, "ice-connection-state"));
        std::function<void(IceConnectionState)> handler;
        {
          std::lock_guard lock(self->mutex);
          handler = self->closed ? nullptr : self->on_ice_state;
        }
        if (handler) handler(value);
      }),
      state);
  connect_weak(c, webrtcbin, "notify::signaling-state", as_callback(+[](GstElement* e, GParamSpec*, gpointer data) {
                 auto self = lock_owner<PeerState>(data);
                 if (!self) return;
                 const auto value = map_state(read_enum_property<GstWebRTCSignalingState>(e, "signaling-state"));
                 std::function<void(SignalingState)> handler;
                 {
                   std::lock_guard lock(self->mutex);
                   handler = self->closed ? nullptr : self->on_signaling_state;
                 }
                 if (handler) handler(value);
               }),
               state);
}

// Gathering completion, local candidates, data channels the peer opens and incoming media.
void watch_gathering_and_incoming(const std::shared_ptr<PeerState>& state, GstElement* webrtcbin) {
  auto& c = state->connections;
  connect_weak(c, webrtcbin, "notify::ice-gathering-state", as_callback(+[](GstElement* e, GParamSpec*, gpointer data) {
                 auto self = lock_owner<PeerState>(data);
                 if (!self) return;
                 if (read_enum_property<GstWebRTCICEGatheringState>(e, "ice-gathering-state") !=
                     GST_WEBRTC_ICE_GATHERING_STATE_COMPLETE)
                   return;
                 std::vector<std::function<void()>> waiters;
                 std::function<void(std::optional<IceCandidateInit>)> handler;
                 {
                   std::lock_guard lock(self->mutex);
                   if (self->gathering_complete || self->closed) return;
                   self->gathering_complete = true;
                   waiters = std::move(self->gathering_waiters);
                   self->gathering_waiters.clear();
                   handler = self->on_local_candidate;
                 }
                 if (handler) handler(std::nullopt);
                 for (auto& waiter : waiters) waiter();
               }),
               state);
  connect_weak(c, webrtcbin, "on-ice-candidate",
               as_callback(+[](GstElement*, guint mline, gchar* candidate, gpointer data) {
                 auto self = lock_owner<PeerState>(data);
                 if (!self || candidate == nullptr) return;
                 IceCandidateInit init{candidate, std::nullopt, static_cast<std::uint16_t>(mline), std::nullopt};
                 std::function<void(std::optional<IceCandidateInit>)> handler;
                 {
                   std::lock_guard lock(self->mutex);
                   if (self->closed) return;
                   if (mline < self->local_mids.size() && !self->local_mids[mline].empty())
                     init.sdp_mid = self->local_mids[mline];
                   self->gathered.emplace_back(mline, init.candidate);
                   handler = self->on_local_candidate;
                 }
                 if (handler) handler(std::move(init));
               }),
               state);
  connect_weak(c, webrtcbin, "on-data-channel", as_callback(+[](GstElement*, GstWebRTCDataChannel* raw, gpointer data) {
                 auto self = lock_owner<PeerState>(data);
                 if (!self) return;
                 auto channel = GstDataChannel::wrap(raw);
                 std::function<void(std::shared_ptr<DataChannel>)> handler;
                 {
                   std::lock_guard lock(self->mutex);
                   if (self->closed) return;
                   self->channels.push_back(channel);
                   handler = self->on_data_channel;
                 }
                 if (handler) handler(channel);
               }),
               state);
  connect_weak(c, webrtcbin, "pad-added", G_CALLBACK(on_incoming_pad), state);
}

}  // namespace

Result<std::shared_ptr<GstPeerConnection>> GstPeerConnection::create(std::shared_ptr<const ApiSettings> settings,
                                                                     const PeerConnectionConfig& config) {
  auto state = std::make_shared<PeerState>();
  state->settings = std::move(settings);
  const auto name = fmt::format("webrtc-peer-{}", peer_sequence.fetch_add(1));
  state->pipeline.reset(GST_ELEMENT(gst_object_ref_sink(gst_pipeline_new(name.c_str()))));
  GstElement* webrtcbin = gst_element_factory_make("webrtcbin", nullptr);
  if (!state->pipeline || webrtcbin == nullptr) return fail("webrtcbin is not available (gstreamer1.0-plugins-bad)");
  state->webrtcbin.reset(GST_ELEMENT(gst_object_ref(webrtcbin)));
  gst_bin_add(GST_BIN(state->pipeline.get()), webrtcbin);
  // Browser peers run with max-bundle and refuse a description without a BUNDLE group, which webrtcbin's default
  // policy leaves out; every section goes over one transport, as other WebRTC stacks write it.
  gst_util_set_object_arg(G_OBJECT(webrtcbin), "bundle-policy", "max-bundle");
  GstPtr<GstBus> bus(gst_pipeline_get_bus(GST_PIPELINE(state->pipeline.get())));
  gst_bus_set_sync_handler(bus.get(), log_bus_message, tally_data(state->drops),
                           [](gpointer data) { free_tally_data(data); });
  configure_ice(*state, config);

  watch_states(state, webrtcbin);
  watch_gathering_and_incoming(state, webrtcbin);

  if (gst_element_set_state(state->pipeline.get(), GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
    disconnect_all(state->connections);
    gst_element_set_state(state->pipeline.get(), GST_STATE_NULL);
    return fail("webrtcbin pipeline did not start");
  }
  return std::shared_ptr<GstPeerConnection>(new GstPeerConnection(std::move(state)));
}

GstPeerConnection::~GstPeerConnection() { close(); }

void GstPeerConnection::on_connection_state(std::function<void(PeerConnectionState)> handler) {
  std::lock_guard lock(state_->mutex);
  state_->on_connection_state = std::move(handler);
}

void GstPeerConnection::on_ice_connection_state(std::function<void(IceConnectionState)> handler) {
  std::lock_guard lock(state_->mutex);
  state_->on_ice_state = std::move(handler);
}

void GstPeerConnection::on_signaling_state(std::function<void(SignalingState)> handler) {
  std::lock_guard lock(state_->mutex);
  state_->on_signaling_state = std::move(handler);
}

void GstPeerConnection::on_local_candidate(std::function<void(std::optional<IceCandidateInit>)> handler) {
  std::lock_guard lock(state_->mutex);
  state_->on_local_candidate = std::move(handler);
}

void GstPeerConnection::on_data_channel(std::function<void(std::shared_ptr<DataChannel>)> handler) {
  std::lock_guard lock(state_->mutex);
  state_->on_data_channel = std::move(handler);
}

void GstPeerConnection::on_received_video(std::function<void(std::vector<std::uint8_t>)> handler) {
  std::lock_guard lock(state_->mutex);
  state_->on_received_video = std::move(handler);
}

Status GstPeerConnection::request_keyframe() {
  GstPtr<GstElement> sink;
  {
    std::lock_guard lock(state_->mutex);
    if (state_->video_sink) sink.reset(GST_ELEMENT(gst_object_ref(state_->video_sink.get())));
  }
  if (!sink) return fail("no incoming video");
  // Upstream GstForceKeyUnit reaches the RTP session, which turns it into a PLI to the sender.
  GstEvent* event = gst_event_new_custom(
      GST_EVENT_CUSTOM_UPSTREAM, gst_structure_new("GstForceKeyUnit", "all-headers", G_TYPE_BOOLEAN, FALSE, nullptr));
  if (!gst_element_send_event(sink.get(), event)) return fail("keyframe request was not handled");
  return {};
}

namespace {

// The sending branch of one video source: appsrc ! queue ! rtph264pay, then a request pad of webrtcbin.
struct VideoBranch {
  GstElement* appsrc = nullptr;
  GstElement* queue = nullptr;
  GstElement* pay = nullptr;
};

// The branch's elements, configured but not yet in the pipeline.
Result<VideoBranch> build_video_branch(PeerState& peer) {
  VideoBranch branch{gst_element_factory_make("appsrc", nullptr), gst_element_factory_make("queue", nullptr),
                     gst_element_factory_make("rtph264pay", nullptr)};
  if (!branch.appsrc || !branch.queue || !branch.pay) {
    for (auto* e : {branch.appsrc, branch.queue, branch.pay})
      if (e) gst_object_unref(gst_object_ref_sink(e));
    return fail("H264 sending elements are missing (gstreamer1.0-plugins-good)");
  }
  CapsPtr caps(gst_caps_from_string("video/x-h264,stream-format=byte-stream,alignment=au"));
  g_object_set(branch.appsrc, "caps", caps.get(), "format", GST_FORMAT_TIME, "is-live", TRUE, "do-timestamp", FALSE,
               nullptr);
  // Leaky: a slow peer loses its oldest samples instead of holding up the writer.
  g_object_set(branch.queue, "leaky", 2, "max-size-buffers", 60u, "max-size-bytes", 0u, "max-size-time", guint64{0},
               nullptr);
  // A full leaky queue signals an overrun once for each sample it is about to drop.
  g_signal_connect_data(branch.queue, "overrun",
                        G_CALLBACK(+[](GstElement*, gpointer tally) { tally_of(tally).send_queue_drops.fetch_add(1); }),
                        tally_data(peer.drops), free_tally_data, GConnectFlags{});
  const auto& codecs = peer.settings->video_codecs;
  g_object_set(branch.pay, "config-interval", -1, "mtu", 1200u, "aggregate-mode", 0, "pt",
               codecs.empty() ? 96u : static_cast<guint>(codecs.front().payload_type), nullptr);
  if (const auto& delay = peer.settings->playout_delay) {
    // The payloader takes its own reference; the floating one is sunk here and dropped.
    GstPtr<GstRTPHeaderExtension> extension(
        GST_RTP_HEADER_EXTENSION(gst_object_ref_sink(make_playout_delay_extension(kPlayoutDelayExtensionId, *delay))));
    g_signal_emit_by_name(branch.pay, "add-extension", extension.get());
  }
  return branch;
}

// Takes the branch out of the pipeline again; the pipeline's references were the only ones.
void remove_video_branch(GstBin* bin, const VideoBranch& branch) {
  for (auto* e : {branch.pay, branch.queue, branch.appsrc}) {
    gst_element_set_state(e, GST_STATE_NULL);
    gst_bin_remove(bin, e);
  }
}

// Keyframe requests from the RTP session stop at the payloader: the broadcast decides keyframes.
void drop_upstream_keyframe_requests(GstElement* pay) {
  GstPtr<GstPad> pay_sink(gst_element_get_static_pad(pay, "sink"));
  gst_pad_add_probe(
      pay_sink.get(), GST_PAD_PROBE_TYPE_EVENT_UPSTREAM,
      [](GstPad*, GstPadProbeInfo* info, gpointer) {
        GstEvent* event = GST_PAD_PROBE_INFO_EVENT(info);
        return GST_EVENT_TYPE(event) == GST_EVENT_CUSTOM_UPSTREAM ? GST_PAD_PROBE_DROP : GST_PAD_PROBE_OK;
      },
      nullptr, nullptr);
}

// The encoder's real profile and level rarely match a profile-level-id of the codec table exactly, and the
// payloader and webrtcbin would refuse the stream for that (not-negotiated). The payloader is offered any H.264,
// and webrtcbin takes the payloader's caps; the negotiated payload type still comes from the answer.
void offer_any_h264(GstPad* pay_src, GstPad* sinkpad) {
  gst_pad_add_probe(
      pay_src, GST_PAD_PROBE_TYPE_QUERY_DOWNSTREAM,
      [](GstPad*, GstPadProbeInfo* info, gpointer) {
        GstQuery* query = GST_PAD_PROBE_INFO_QUERY(info);
        if (GST_QUERY_TYPE(query) != GST_QUERY_CAPS) return GST_PAD_PROBE_OK;
        GstCaps* filter = nullptr;
        gst_query_parse_caps(query, &filter);
        CapsPtr any(gst_caps_from_string("application/x-rtp,media=video,encoding-name=H264,clock-rate=90000"));
        CapsPtr result(filter ? gst_caps_intersect(any.get(), filter) : gst_caps_ref(any.get()));
        gst_query_set_caps_result(query, result.get());
        return GST_PAD_PROBE_HANDLED;
      },
      nullptr, nullptr);
  gst_pad_add_probe(
      sinkpad, GST_PAD_PROBE_TYPE_QUERY_DOWNSTREAM,
      [](GstPad*, GstPadProbeInfo* info, gpointer) {
        GstQuery* query = GST_PAD_PROBE_INFO_QUERY(info);
        if (GST_QUERY_TYPE(query) != GST_QUERY_ACCEPT_CAPS) return GST_PAD_PROBE_OK;
        GstCaps* caps = nullptr;
        gst_query_parse_accept_caps(query, &caps);
        const GstStructure* s = caps && gst_caps_get_size(caps) > 0 ? gst_caps_get_structure(caps, 0) : nullptr;
        const gchar* encoding = s ? gst_structure_get_string(s, "encoding-name") : nullptr;
        if (encoding == nullptr || !g_str_equal(encoding, "H264")) return GST_PAD_PROBE_OK;
        gst_query_set_accept_caps_result(query, TRUE);
        return GST_PAD_PROBE_HANDLED;
      },
      nullptr, nullptr);
}

// Links the payloader to a new request pad of webrtcbin and returns that pad. On failure the pad is released again.
Result<GstPtr<GstPad>> link_to_webrtcbin(GstElement* webrtcbin, GstElement* pay) {
  GstPtr<GstPad> sinkpad(gst_element_request_pad_simple(webrtcbin, "sink_%u"));
  if (!sinkpad) return fail("webrtcbin refused the video branch");
  GstPtr<GstPad> pay_src(gst_element_get_static_pad(pay, "src"));
  offer_any_h264(pay_src.get(), sinkpad.get());
  if (gst_pad_link(pay_src.get(), sinkpad.get()) != GST_PAD_LINK_OK) {
    gst_element_release_request_pad(webrtcbin, sinkpad.get());
    return fail("webrtcbin refused the video branch");
  }
  return sinkpad;
}

// The pad's transceiver only sends, in the order of the codec table, with the playout-delay extension if asked.
void make_send_only(GstPad* sinkpad, const ApiSettings& settings) {
  GstWebRTCRTPTransceiver* transceiver = nullptr;
  g_object_get(sinkpad, "transceiver", &transceiver, nullptr);
  if (transceiver == nullptr) return;
  auto preferences = codec_preference_caps(settings.video_codecs, settings.playout_delay.has_value());
  g_object_set(transceiver, "direction", GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_SENDONLY, "codec-preferences",
               preferences.get(), nullptr);
  gst_object_unref(transceiver);
}

}  // namespace

// Build, link, undo: a branch that cannot be linked leaves nothing behind in the pipeline.
Result<std::shared_ptr<VideoSender>> GstPeerConnection::add_video(const std::shared_ptr<VideoSource>& source) {
  if (!dynamic_cast<GstVideoSource*>(source.get())) return fail("video source does not belong to this engine");
  {
    std::lock_guard lock(state_->mutex);
    if (state_->closed) return fail("peer connection is closed");
  }
  auto branch = build_video_branch(*state_);
  if (!branch) return fail(branch.error());
  GstBin* bin = GST_BIN(state_->pipeline.get());
  gst_bin_add_many(bin, branch->appsrc, branch->queue, branch->pay, nullptr);
  if (!gst_element_link_many(branch->appsrc, branch->queue, branch->pay, nullptr)) {
    remove_video_branch(bin, *branch);
    return fail("H264 sending branch could not be linked");
  }
  drop_upstream_keyframe_requests(branch->pay);
  auto sinkpad = link_to_webrtcbin(state_->webrtcbin.get(), branch->pay);
  if (!sinkpad) {
    remove_video_branch(bin, *branch);
    return fail(sinkpad.error());
  }
  make_send_only(sinkpad->get(), *state_->settings);
  for (auto* e : {branch->pay, branch->queue, branch->appsrc}) gst_element_sync_state_with_parent(e);

  auto sender = std::make_shared<SenderState>();
  sender->peer = state_;
  sender->source = source.get();
  sender->stream_id = source->info().stream_id;
  sender->track_id = source->info().track_id;
  sender->appsrc.reset(GST_ELEMENT(gst_object_ref(branch->appsrc)));
  sender->payloader.reset(GST_ELEMENT(gst_object_ref(branch->pay)));
  std::lock_guard lock(state_->mutex);
  state_->senders.push_back(sender);
  return std::make_shared<GstVideoSender>(sender);
}

Result<std::shared_ptr<DataChannel>> GstPeerConnection::create_data_channel(const std::string& label,
                                                                            const DataChannelOptions& options) {
  {
    std::lock_guard lock(state_->mutex);
    if (state_->closed) return fail("peer connection is closed");
  }
  StructurePtr init(gst_structure_new("data-channel-options", "ordered", G_TYPE_BOOLEAN, options.ordered, nullptr));
  if (options.max_retransmits)
    gst_structure_set(init.get(), "max-retransmits", G_TYPE_INT, int(*options.max_retransmits), nullptr);
  if (options.max_packet_life_time_ms)
    gst_structure_set(init.get(), "max-packet-lifetime", G_TYPE_INT, int(*options.max_packet_life_time_ms), nullptr);
  if (!options.protocol.empty())
    gst_structure_set(init.get(), "protocol", G_TYPE_STRING, options.protocol.c_str(), nullptr);
  if (options.negotiated_id)
    gst_structure_set(init.get(), "negotiated", G_TYPE_BOOLEAN, TRUE, "id", G_TYPE_INT, int(*options.negotiated_id),
                      nullptr);
  GstWebRTCDataChannel* raw = nullptr;
  g_signal_emit_by_name(state_->webrtcbin.get(), "create-data-channel", label.c_str(), init.get(), &raw);
  if (raw == nullptr) return fail("webrtcbin refused the data channel");
  auto channel = GstDataChannel::wrap(raw);
  g_object_unref(raw);
  std::lock_guard lock(state_->mutex);
  state_->channels.push_back(channel);
  return channel;
}

void GstPeerConnection::create_offer(Completion<SessionDescription> done) {
  auto shared_done = std::make_shared<Completion<SessionDescription>>(std::move(done));
  auto on_failure = [shared_done](std::string text) { (*shared_done)(fail(std::move(text))); };
  auto on_offer = [shared_done](const std::shared_ptr<PeerState>& peer, const GstStructure* reply) {
    GstWebRTCSessionDescription* offer = nullptr;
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
    if (!stream_id.empty()) sdp = sdp_with_video_msid(sdp, stream_id, track_id);
    (*shared_done)(SessionDescription{SdpType::offer, std::move(sdp)});
  };
  g_signal_emit_by_name(state_->webrtcbin.get(), "create-offer", nullptr, make_promise(state_, on_offer, on_failure));
}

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
  if (!gst_description) return done(fail(gst_description.error()));
  {
    std::lock_guard lock(state_->mutex);
    state_->local_mids = sdp_media_ids(description.sdp);
  }
  auto shared_done = std::make_shared<Completion<void>>(std::move(done));
  g_signal_emit_by_name(state_->webrtcbin.get(), "set-local-description", gst_description->get(),
                        make_promise(
                            state_,
                            [shared_done](const std::shared_ptr<PeerState>& peer, const GstStructure*) {
                              hook_rtcp(peer);
                              (*shared_done)({});
                            },
                            [shared_done](std::string text) { (*shared_done)(fail(std::move(text))); }));
}

void GstPeerConnection::set_remote_description(SessionDescription description, Completion<void> done) {
  auto gst_description = to_gst(description);
  if (!gst_description) return done(fail(gst_description.error()));
  {
    std::lock_guard lock(state_->mutex);
    state_->remote_mids = sdp_media_ids(description.sdp);
  }
  const auto payload_type =
      description.type == SdpType::answer ? sdp_first_video_payload_type(description.sdp) : std::nullopt;
  bool receives_video = false;
  {
    std::lock_guard lock(state_->mutex);
    receives_video = description.type == SdpType::offer && state_->senders.empty() && !state_->receiving_video &&
                     description.sdp.find("m=video") != std::string::npos;
    state_->receiving_video = state_->receiving_video || receives_video;
  }
  if (receives_video) {
    // webrtcbin answers an offered video section only with a matching transceiver of its own.
    auto preferences = codec_preference_caps(state_->settings->video_codecs);
    if (gst_caps_is_empty(preferences.get()))
      preferences.reset(gst_caps_from_string("application/x-rtp,media=video,encoding-name=H264,clock-rate=90000"));
    GstWebRTCRTPTransceiver* transceiver = nullptr;
    g_signal_emit_by_name(state_->webrtcbin.get(), "add-transceiver", GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_RECVONLY,
                          preferences.get(), &transceiver);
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
  description.sdp = sdp_with_candidates(description.sdp, gathered);
  return description;
}

void GstPeerConnection::add_remote_candidate(IceCandidateInit candidate, Completion<void> done) {
  std::string text = candidate.candidate;
  if (text.rfind("a=", 0) == 0) text.erase(0, 2);
  if (text.empty()) return done({});  // end of candidates: nothing to hand over
  if (text.rfind("candidate:", 0) != 0) return done(fail("candidate text does not begin with candidate:"));
  std::optional<unsigned> mline;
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
    if (!state_->gathering_complete) {
      state_->gathering_waiters.push_back(std::move(handler));
      return;
    }
  }
  handler();
}

PeerConnectionState GstPeerConnection::connection_state() const { return state_->connection_state(); }

IceConnectionState GstPeerConnection::ice_connection_state() const {
  return map_state(read_enum_property<GstWebRTCICEConnectionState>(state_->webrtcbin.get(), "ice-connection-state"));
}

SignalingState GstPeerConnection::signaling_state() const {
  return map_state(read_enum_property<GstWebRTCSignalingState>(state_->webrtcbin.get(), "signaling-state"));
}

void GstPeerConnection::get_stats(Completion<StatsReport> done) {
  auto shared_done = std::make_shared<Completion<StatsReport>>(std::move(done));
  g_signal_emit_by_name(state_->webrtcbin.get(), "get-stats", nullptr,
                        make_promise(
                            state_,
                            [shared_done](const std::shared_ptr<PeerState>&, const GstStructure* reply) {
                              (*shared_done)(reply ? map_stats(reply) : StatsReport{});
                            },
                            [shared_done](std::string text) { (*shared_done)(fail(std::move(text))); }));
}

std::optional<CandidatePairIds> GstPeerConnection::selected_candidate_pair() const {
  return std::nullopt;  // webrtcbin does not expose its ICE streams' selected pair
}

namespace {

struct CandidateStatsFree {
  void operator()(GstWebRTCICECandidateStats* stats) const {
    if (stats) gst_webrtc_ice_candidate_stats_free(stats);
  }
};
using CandidateStatsPtr = std::unique_ptr<GstWebRTCICECandidateStats, CandidateStatsFree>;

SelectedCandidate selected_candidate(const GstWebRTCICECandidateStats& stats) {
  return {stats.ipaddr ? stats.ipaddr : "", static_cast<std::uint16_t>(stats.port), stats.proto ? stats.proto : "",
          stats.type ? stats.type : "", stats.prio};
}

}  // namespace

DropCounters GstPeerConnection::drop_counters() const {
  return {state_->drops->send_queue_drops.load(), state_->drops->bus_errors.load()};
}

// webrtcbin keeps no selected pair of its own; the ICE agent has one per stream. The stream is the one under the
// data channels' transport (SCTP over DTLS over ICE), so a connection without data channels gives none.
std::optional<SelectedCandidates> GstPeerConnection::selected_candidates() const {
  GstElement* bin = nullptr;
  {
    std::lock_guard lock(state_->mutex);
    if (state_->closed || !state_->webrtcbin) return std::nullopt;
    bin = state_->webrtcbin.get();
  }
  GstWebRTCSCTPTransport* sctp_raw = nullptr;
  GstWebRTCICE* agent_raw = nullptr;
  g_object_get(bin, "sctp-transport", &sctp_raw, "ice-agent", &agent_raw, nullptr);
  GstPtr<GstWebRTCSCTPTransport> sctp(sctp_raw);
  GstPtr<GstWebRTCICE> agent(agent_raw);
  if (!sctp || !agent) return std::nullopt;
  GstWebRTCDTLSTransport* dtls_raw = nullptr;
  g_object_get(sctp.get(), "transport", &dtls_raw, nullptr);
  GstPtr<GstWebRTCDTLSTransport> dtls(dtls_raw);
  if (!dtls) return std::nullopt;
  GstWebRTCICETransport* ice_raw = nullptr;
  g_object_get(dtls.get(), "transport", &ice_raw, nullptr);
  GstPtr<GstWebRTCICETransport> ice(ice_raw);
  if (!ice || !GST_IS_WEBRTC_NICE_TRANSPORT(ice.get())) return std::nullopt;
  auto* stream = GST_WEBRTC_ICE_STREAM(GST_WEBRTC_NICE_TRANSPORT(ice.get())->stream);
  if (stream == nullptr) return std::nullopt;
  GstWebRTCICECandidateStats* local_raw = nullptr;
  GstWebRTCICECandidateStats* remote_raw = nullptr;
  if (!gst_webrtc_ice_get_selected_pair(agent.get(), stream, &local_raw, &remote_raw)) return std::nullopt;
  CandidateStatsPtr local(local_raw);
  CandidateStatsPtr remote(remote_raw);
  if (!local || !remote) return std::nullopt;
  return SelectedCandidates{selected_candidate(*local), selected_candidate(*remote)};
}

void GstPeerConnection::close() {
  std::vector<std::shared_ptr<SenderState>> senders;
  std::vector<std::weak_ptr<GstDataChannel>> channels;
  std::vector<std::function<void()>> waiters;
  std::vector<SignalConnection> connections;
  {
    std::lock_guard lock(state_->mutex);
    if (state_->closed) return;
    state_->closed = true;
    state_->on_connection_state = nullptr;
    state_->on_ice_state = nullptr;
    state_->on_signaling_state = nullptr;
    state_->on_local_candidate = nullptr;
    state_->on_data_channel = nullptr;
    state_->on_received_video = nullptr;
    senders = state_->senders;
    channels = state_->channels;
    waiters = std::move(state_->gathering_waiters);
    connections = std::move(state_->connections);
  }
  for (auto& sender : senders) stop_sender(*sender);
  for (auto& weak : channels)
    if (auto channel = weak.lock()) channel->detach();
  disconnect_all(connections);
  // Waits for the streaming threads; never called from one of them.
  gst_element_set_state(state_->pipeline.get(), GST_STATE_NULL);
}

}  // namespace tovanta::platform::webrtc::gst
