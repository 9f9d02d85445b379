// One peer connection: a pipeline of its own around one webrtcbin. Its video arrives through an appsrc branch fed
// by the shared source, so each peer has its own payloader, payload type and timeline. Here: creation, ICE set-up,
// the state notifications, data channels and close; negotiation, the video branch and statistics have translation
// units of their own (gst_peer_negotiation.cpp, gst_peer_video.cpp, gst_peer_stats.cpp).

#include <fmt/format.h>
#include <gst/app/gstappsink.h>
#include <gst/webrtc/nice/nice.h>
#include <nice/agent.h>

#include <atomic>

#include "core/log.h"
#include "platform/linux/webrtc/gst_internal.h"
#include "platform/linux/webrtc/local_addresses.h"

namespace tovanta::platform::webrtc::gst {

namespace {

// Numbers the pipelines of the whole process. fetch_add returns the value before the increment, so
// the first peer becomes webrtc-peer-0 and the next webrtc-peer-1, and two threads creating peers
// at once still get different names.
std::atomic<std::uint64_t> peer_sequence{0};

// E must be the C enum type that belongs to the property, because g_object_get writes through the
// bare pointer without a type check. The value starts at zero, so a property GObject can't find
// yields the enum's zero value and not garbage.
template <class E>
E read_enum_property(GstElement* element, const char* name) {
  E value{};
  g_object_get(element, name, &value, nullptr);
  return value;
}

// The overloads of map_state are chosen by the GStreamer enum type, which callers fix through the
// template argument of read_enum_property. The switch has no default label, so a value that a
// newer GStreamer adds falls out of it and is reported as unspecified.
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

// Runs from create() before the pipeline goes to PLAYING, so the servers and local addresses are
// in place before gathering can begin. The STUN and TURN part works on webrtcbin itself, while the
// address part needs the libnice agent behind it and is left out when there is none.
void configure_ice(PeerState& peer, const PeerConnectionConfig& config) {
  GstWebRTCICE* ice = nullptr;
  g_object_get(peer.webrtcbin.get(), "ice-agent", &ice, nullptr);
  GstPtr<GstWebRTCICE> owned(ice);
  bool stun_set = false;
  for (const auto& server : config.ice_servers) {
    for (const auto& url : server.urls) {
      if (url.rfind("stun:", 0) == 0) {
        // The flag spans all servers of the configuration, not the URLs of one entry: the first
        // STUN URL found wins, since the property holds a single value and a second set would
        // replace it.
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
  // The ICE implementation behind webrtcbin can be replaced, and the properties used below belong
  // to the libnice one. `owned` releases the reference that g_object_get handed out on this early
  // return as well.
  if (ice == nullptr || !GST_IS_WEBRTC_NICE(ice)) return;
  // What counts here is whether the list is empty: with entries in it, ICE is held to UDP; without
  // any, both properties keep the values the stack gave them.
  if (!peer.settings->network_types.empty()) g_object_set(ice, "ice-tcp", FALSE, "ice-udp", TRUE, nullptr);
  NiceAgent* agent = nullptr;
  g_object_get(ice, "agent", &agent, nullptr);
  GObjectPtr<NiceAgent> owned_agent(agent);
  if (agent == nullptr) return;
  // libnice looks up the interfaces by itself as long as no local address has been added. From the
  // first nice_agent_add_local_address on, it gathers host candidates on the added addresses
  // alone, which is how the filters in the settings take effect.
  const auto addresses = select_local_addresses(*peer.settings, enumerate_host_interfaces());
  if (addresses.empty())
    log::warn(kLogTarget, "no local address passes the filters; the ICE agent gathers on its own interfaces");
  for (const auto& address : addresses) {
    NiceAddress nice{};
    nice_address_init(&nice);
    // An address that libnice can't parse is skipped, and the remaining ones are still added.
    if (nice_address_set_from_string(&nice, address.c_str())) nice_agent_add_local_address(agent, &nice);
  }
}

// Handles pad-added of webrtcbin. That signal also fires for the sink pads that carry sent video,
// so anything but a source pad is ignored. An H264 stream gets a depayloader and an appsink; other
// streams end in a fakesink.
void on_incoming_pad(GstElement*, GstPad* pad, gpointer data) {
  auto peer = lock_owner<PeerState>(data);
  if (!peer || GST_PAD_DIRECTION(pad) != GST_PAD_SRC) return;
  // A new pad may have no negotiated caps yet; the query then tells what it could carry. `s` and
  // `encoding` point into these caps, so `caps` has to outlive their use. Without a structure or
  // an encoding name the stream takes the fakesink path.
  CapsPtr caps(gst_pad_get_current_caps(pad));
  if (!caps) caps.reset(gst_pad_query_caps(pad, nullptr));
  const GstStructure* s = caps && gst_caps_get_size(caps.get()) > 0 ? gst_caps_get_structure(caps.get(), 0) : nullptr;
  const gchar* encoding = s ? gst_structure_get_string(s, "encoding-name") : nullptr;
  GstBin* pipeline = GST_BIN(peer->pipeline.get());
  if (encoding != nullptr && g_str_equal(encoding, "H264")) {
    GstElement* depay = gst_element_factory_make("rtph264depay", nullptr);
    GstElement* filter = gst_element_factory_make("capsfilter", nullptr);
    GstElement* sink = gst_element_factory_make("appsink", nullptr);
    // These caps make the depayloader put out start codes and whole access units, so that one
    // appsink sample is one complete coded picture, not a single NAL unit.
    CapsPtr au(gst_caps_from_string("video/x-h264,stream-format=byte-stream,alignment=au"));
    g_object_set(filter, "caps", au.get(), nullptr);
    // With sync off, a frame is delivered as soon as it arrives and doesn't wait for its clock
    // time. Signals stay off because the callbacks below do their work at less cost.
    g_object_set(sink, "sync", FALSE, "emit-signals", FALSE, nullptr);
    GstAppSinkCallbacks callbacks{};
    // Runs on the streaming thread for each access unit. The sample is pulled even when no handler
    // is set, since it would otherwise stay queued in the appsink. A null sample means end of
    // stream or a stopping sink and isn't treated as an error.
    callbacks.new_sample = [](GstAppSink* appsink, gpointer user) -> GstFlowReturn {
      GstSample* sample = gst_app_sink_pull_sample(appsink);
      if (sample == nullptr) return GST_FLOW_OK;
      auto self = lock_owner<PeerState>(user);
      std::function<void(std::vector<std::uint8_t>)> handler;
      if (self) {
        std::lock_guard lock(self->mutex);
        // The handler is copied under the mutex and called after it is released, so it may call
        // methods of the connection that take the same mutex.
        handler = self->on_received_video;
      }
      GstMapInfo map;
      GstBuffer* buffer = gst_sample_get_buffer(sample);
      if (handler && buffer && gst_buffer_map(buffer, &map, GST_MAP_READ)) {
        // The bytes are copied out because the mapping ends before the handler runs, and the
        // handler may keep the vector for as long as it likes.
        std::vector<std::uint8_t> bytes(map.data, map.data + map.size);
        gst_buffer_unmap(buffer, &map);
        handler(std::move(bytes));
      }
      gst_sample_unref(sample);
      return GST_FLOW_OK;
    };
    // The callback data is a weak pointer on the heap, deleted by the destroy notify. A strong one
    // would close a cycle from PeerState through the pipeline and the appsink back to PeerState,
    // and none of them would be freed.
    gst_app_sink_set_callbacks(GST_APP_SINK(sink), &callbacks, new std::weak_ptr<PeerState>(peer),
                               [](gpointer d) { delete static_cast<std::weak_ptr<PeerState>*>(d); });
    gst_bin_add_many(pipeline, depay, filter, sink, nullptr);
    gst_element_link_many(depay, filter, sink, nullptr);
    GstPtr<GstPad> sinkpad(gst_element_get_static_pad(depay, "sink"));
    gst_pad_link(pad, sinkpad.get());
    // Elements added to a running pipeline stay in NULL until told otherwise. Going from the sink
    // backwards means that an element can take data before the one feeding it starts.
    for (auto* element : {sink, filter, depay}) gst_element_sync_state_with_parent(element);
    std::lock_guard lock(peer->mutex);
    // The bin owns the sink; this extra reference is for request_keyframe(), which fails until it
    // is set. A later H264 pad replaces it, so keyframe requests go to the newest video stream.
    peer->video_sink.reset(GST_ELEMENT(gst_object_ref(sink)));
    return;
  }
  // An unlinked source pad would return a not-linked flow error, which can stop the receiving
  // side, so unwanted streams are drained here. async=false keeps the new sink from making the
  // running pipeline wait for a preroll buffer.
  GstElement* sink = gst_element_factory_make("fakesink", nullptr);
  g_object_set(sink, "sync", FALSE, "async", FALSE, nullptr);
  gst_bin_add(pipeline, sink);
  GstPtr<GstPad> sinkpad(gst_element_get_static_pad(sink, "sink"));
  gst_pad_link(pad, sinkpad.get());
  gst_element_sync_state_with_parent(sink);
}

// A sync handler, called on whichever thread posts the message, so it has to be quick. Errors are
// counted and logged, warnings just logged. Its user data is a shared DropTally, not the
// PeerState, so it can count without locking the peer.
GstBusSyncReply log_bus_message(GstBus*, GstMessage* message, gpointer tally) {
  if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_ERROR) tally_of(tally).bus_errors.fetch_add(1);
  if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_ERROR || GST_MESSAGE_TYPE(message) == GST_MESSAGE_WARNING) {
    GError* error = nullptr;
    gchar* debug = nullptr;
    if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_ERROR)
      gst_message_parse_error(message, &error, &debug);
    else
      gst_message_parse_warning(message, &error, &debug);
    // The parse functions hand over newly allocated copies of the error and the debug text; the
    // two owners free them after logging.
    GErrorPtr owned(error);
    GCharPtr owned_debug(debug);
    log::warn(kLogTarget, "{} from {}: {}", GST_MESSAGE_TYPE_NAME(message), GST_OBJECT_NAME(message->src),
              error_text(error, "unknown"));
  }
  return GST_BUS_DROP;  // nobody polls this bus
}

}  // namespace

// A shared tally handed to GStreamer as user data; freed with the bus handler or the signal it was given to.
gpointer tally_data(const std::shared_ptr<DropTally>& tally) { return new std::shared_ptr<DropTally>(tally); }
// The unused second parameter gives this the shape of a GClosureNotify, so it can be passed for
// signal connections. The bus wants a one-argument destroy function, which is why create() wraps
// it in a lambda.
void free_tally_data(gpointer data, GClosure*) { delete static_cast<std::shared_ptr<DropTally>*>(data); }
// The reference stays valid for as long as the user data exists, that is until free_tally_data
// runs for it.
DropTally& tally_of(gpointer data) { return **static_cast<std::shared_ptr<DropTally>*>(data); }

// Asks webrtcbin for its present state and keeps no copy of the last notification, so the answer
// doesn't depend on a handler being installed.
PeerConnectionState PeerState::connection_state() const {
  return map_state(read_enum_property<GstWebRTCPeerConnectionState>(webrtcbin.get(), "connection-state"));
}

namespace {

// The three state notifications of webrtcbin, each handed to its handler unless the connection is closed.
void watch_states(const std::shared_ptr<PeerState>& state, GstElement* webrtcbin) {
  // The connections are collected in the state so that close(), or create() on failure, can
  // disconnect them in one go.
  auto& c = state->connections;
  // The unary plus turns the captureless lambda into a plain C function pointer, so the state
  // can't be captured and comes in through `data`. The two watchers below follow the same pattern:
  // lock the owner, read the property, copy the handler under the mutex, call it outside.
  connect_weak(c, webrtcbin, "notify::connection-state", as_callback(+[](GstElement* e, GParamSpec*, gpointer data) {
                 auto self = lock_owner<PeerState>(data);
                 if (!self) return;
                 const auto value = map_state(read_enum_property<GstWebRTCPeerConnectionState>(e, "connection-state"));
                 std::function<void(PeerConnectionState)> handler;
                 {
                   std::lock_guard lock(self->mutex);
                   // The closed flag and the handler are read in the same critical section in
                   // which close() changes them. A copy taken just before close() can still run
                   // while close() goes on.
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
                 // Gathering also reports its other states through this notification; nothing
                 // happens until it is complete.
                 if (read_enum_property<GstWebRTCICEGatheringState>(e, "ice-gathering-state") !=
                     GST_WEBRTC_ICE_GATHERING_STATE_COMPLETE)
                   return;
                 std::vector<std::function<void()>> waiters;
                 std::function<void(std::optional<IceCandidateInit>)> handler;
                 {
                   std::lock_guard lock(self->mutex);
                   // A repeated notification stops here, so the end-of-candidates marker and the
                   // waiters are delivered once. Setting the flag and taking the waiters under one
                   // lock pairs with when_gathering_complete(): a waiter is either in the list
                   // taken here or sees the flag set.
                   if (self->gathering_complete || self->closed) return;
                   self->gathering_complete = true;
                   waiters = std::move(self->gathering_waiters);
                   self->gathering_waiters.clear();
                   handler = self->on_local_candidate;
                 }
                 // An empty optional tells the candidate handler that no more will follow. It goes
                 // out before the waiters run, so code waiting for completion finds the candidate
                 // stream already ended.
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
                   // The media id is filled in when the local description had one for that
                   // section: with ids {"v", "d"}, index 1 gives "d". Otherwise the candidate goes
                   // out with its index alone. set_local_description() stores the ids before
                   // webrtcbin gets the description, so they are there when candidates begin.
                   if (mline < self->local_mids.size() && !self->local_mids[mline].empty())
                     init.sdp_mid = self->local_mids[mline];
                   // Recorded whether or not a handler is set, because local_description() adds
                   // these candidates to an SDP that lacks them.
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
                   // The list holds weak pointers: it lets close() detach the channels still in
                   // use without keeping any alive.
                   self->channels.push_back(channel);
                   handler = self->on_data_channel;
                 }
                 if (handler) handler(channel);
               }),
               state);
  connect_weak(c, webrtcbin, "pad-added", G_CALLBACK(on_incoming_pad), state);
}

}  // namespace

// Builds the peer in a fixed order: pipeline and webrtcbin, bundle policy, bus handler, ICE,
// signal handlers, then PLAYING. Whatever must see the first state change or candidate has to be
// connected before that last step.
Result<std::shared_ptr<GstPeerConnection>> GstPeerConnection::create(std::shared_ptr<const ApiSettings> settings,
                                                                     const PeerConnectionConfig& config) {
  auto state = std::make_shared<PeerState>();
  state->settings = std::move(settings);
  const auto name = fmt::format("webrtc-peer-{}", peer_sequence.fetch_add(1));
  state->pipeline.reset(GST_ELEMENT(gst_object_ref_sink(gst_pipeline_new(name.c_str()))));
  GstElement* webrtcbin = gst_element_factory_make("webrtcbin", nullptr);
  if (!state->pipeline || webrtcbin == nullptr) return fail("webrtcbin is not available (gstreamer1.0-plugins-bad)");
  // The factory returns a floating reference, which gst_bin_add claims for the pipeline. The one
  // added here belongs to the state, so webrtcbin can be reached through it independently of the
  // bin.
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
    // Handlers are disconnected first so that none of them runs during the teardown. The pipeline
    // must be back in NULL before its last reference goes, which happens when `state` is released
    // on return.
    disconnect_all(state->connections);
    gst_element_set_state(state->pipeline.get(), GST_STATE_NULL);
    return fail("webrtcbin pipeline did not start");
  }
  return std::shared_ptr<GstPeerConnection>(new GstPeerConnection(std::move(state)));
}

// close() does nothing the second time, so an explicit close before destruction is fine. Since it
// waits for the streaming threads, the last reference must not be dropped on one of them, for
// instance inside the received-video handler.
GstPeerConnection::~GstPeerConnection() { close(); }

// Replaces the previous handler. A state reached earlier isn't replayed, so a caller that needs it
// reads connection_state() after installing the handler.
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

// Candidates found before the handler was set are not repeated to it. An empty optional marks the
// end of gathering.
void GstPeerConnection::on_local_candidate(std::function<void(std::optional<IceCandidateInit>)> handler) {
  std::lock_guard lock(state_->mutex);
  state_->on_local_candidate = std::move(handler);
}

void GstPeerConnection::on_data_channel(std::function<void(std::shared_ptr<DataChannel>)> handler) {
  std::lock_guard lock(state_->mutex);
  state_->on_data_channel = std::move(handler);
}

// The handler gets one access unit per call on GStreamer's streaming thread, so slow work in it
// holds back the frames behind it.
void GstPeerConnection::on_received_video(std::function<void(std::vector<std::uint8_t>)> handler) {
  std::lock_guard lock(state_->mutex);
  state_->on_received_video = std::move(handler);
}

Status GstPeerConnection::request_keyframe() {
  GstPtr<GstElement> sink;
  {
    std::lock_guard lock(state_->mutex);
    // Takes a reference of its own under the lock, so the sink survives while the event travels
    // upstream with the mutex released.
    if (state_->video_sink) sink.reset(GST_ELEMENT(gst_object_ref(state_->video_sink.get())));
  }
  if (!sink) return fail("no incoming video");
  // Upstream GstForceKeyUnit reaches the RTP session, which turns it into a PLI to the sender.
  GstEvent* event = gst_event_new_custom(
      GST_EVENT_CUSTOM_UPSTREAM, gst_structure_new("GstForceKeyUnit", "all-headers", G_TYPE_BOOLEAN, FALSE, nullptr));
  // gst_element_send_event takes ownership of the event whatever the outcome, so there is nothing
  // to free on failure.
  if (!gst_element_send_event(sink.get(), event)) return fail("keyframe request was not handled");
  return {};
}

Result<std::shared_ptr<DataChannel>> GstPeerConnection::create_data_channel(const std::string& label,
                                                                            const DataChannelOptions& options) {
  {
    std::lock_guard lock(state_->mutex);
    if (state_->closed) return fail("peer connection is closed");
  }
  StructurePtr init(gst_structure_new("data-channel-options", "ordered", G_TYPE_BOOLEAN, options.ordered, nullptr));
  // Optional settings are put in the structure when the caller gave them; for a field that is
  // absent webrtcbin applies its own default.
  if (options.max_retransmits)
    gst_structure_set(init.get(), "max-retransmits", G_TYPE_INT, int(*options.max_retransmits), nullptr);
  if (options.max_packet_life_time_ms)
    gst_structure_set(init.get(), "max-packet-lifetime", G_TYPE_INT, int(*options.max_packet_life_time_ms), nullptr);
  if (!options.protocol.empty())
    gst_structure_set(init.get(), "protocol", G_TYPE_STRING, options.protocol.c_str(), nullptr);
  // A negotiated channel isn't announced in-band: both ends must create it with the same id, so
  // the flag and the id are set together.
  if (options.negotiated_id)
    gst_structure_set(init.get(), "negotiated", G_TYPE_BOOLEAN, TRUE, "id", G_TYPE_INT, int(*options.negotiated_id),
                      nullptr);
  GstWebRTCDataChannel* raw = nullptr;
  g_signal_emit_by_name(state_->webrtcbin.get(), "create-data-channel", label.c_str(), init.get(), &raw);
  if (raw == nullptr) return fail("webrtcbin refused the data channel");
  auto channel = GstDataChannel::wrap(raw);
  // The signal returned a reference that belongs to the caller. The wrapper holds what it needs,
  // so this one is given back.
  g_object_unref(raw);
  std::lock_guard lock(state_->mutex);
  state_->channels.push_back(channel);
  return channel;
}

PeerConnectionState GstPeerConnection::connection_state() const { return state_->connection_state(); }

IceConnectionState GstPeerConnection::ice_connection_state() const {
  return map_state(read_enum_property<GstWebRTCICEConnectionState>(state_->webrtcbin.get(), "ice-connection-state"));
}

SignalingState GstPeerConnection::signaling_state() const {
  return map_state(read_enum_property<GstWebRTCSignalingState>(state_->webrtcbin.get(), "signaling-state"));
}

// Shuts down in two steps: mark the state closed and take over its contents under the mutex, then
// stop things with the mutex released. Callbacks on other threads take that mutex, so holding it
// while waiting for them could deadlock.
void GstPeerConnection::close() {
  std::vector<std::shared_ptr<SenderState>> senders;
  std::vector<std::weak_ptr<GstDataChannel>> channels;
  std::vector<std::function<void()>> waiters;
  std::vector<SignalConnection> connections;
  {
    std::lock_guard lock(state_->mutex);
    // The first call does the work; a later or concurrent one returns at once, possibly before the
    // first has finished.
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
  // Senders stop and channels are detached before the signals are disconnected and the pipeline
  // goes to NULL, so they are no longer in use when webrtcbin shuts down. A channel that has
  // already been released is skipped.
  for (auto& sender : senders) stop_sender(*sender);
  for (auto& weak : channels)
    if (auto channel = weak.lock()) channel->detach();
  disconnect_all(connections);
  // Waits for the streaming threads; never called from one of them.
  gst_element_set_state(state_->pipeline.get(), GST_STATE_NULL);
}

}  // namespace tovanta::platform::webrtc::gst
