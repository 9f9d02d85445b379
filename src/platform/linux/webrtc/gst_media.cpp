// Video fan-out, RTCP feedback and codec caps of the webrtcbin engine.

#include <fmt/format.h>
#include <gst/app/gstappsrc.h>
#include <gst/rtp/gstrtcpbuffer.h>

#include <algorithm>

#include "core/log.h"
#include "platform/linux/webrtc/gst_internal.h"
#include "platform/linux/webrtc/playout_delay_ext.h"

namespace tovanta::platform::webrtc::gst {

// The fallback serves both when no error was set and when the error has no message. The text is
// copied, so the caller still owns and frees the error.
std::string error_text(const GError* error, std::string_view fallback) {
  return error != nullptr && error->message != nullptr ? std::string(error->message) : std::string(fallback);
}

// Disconnecting drops the closure, whose notify from connect_weak deletes the weak reference. The
// check avoids GLib's warning about a handler id that is already gone. Clearing the list then
// releases the references that kept the instances alive for this, and a second call finds nothing
// to do.
void disconnect_all(std::vector<SignalConnection>& connections) {
  for (auto& connection : connections)
    if (connection.instance && g_signal_handler_is_connected(connection.instance.get(), connection.id))
      g_signal_handler_disconnect(connection.instance.get(), connection.id);
  connections.clear();
}

// ---- senders

void GstVideoSender::read_rtcp(Completion<std::vector<RtcpFeedbackKind>> done) {
  // Each path below unlocks before it calls `done`: a completion that starts the next read at once
  // would otherwise lock the same mutex again and hang.
  std::unique_lock lock(state_->mutex);
  if (state_->stopped) {
    lock.unlock();
    done(fail("RTP sender stopped"));
    return;
  }
  // Stored batches are served in arrival order, one per read, so three queued batches answer three
  // reads without waiting.
  if (!state_->queued.empty()) {
    auto batch = std::move(state_->queued.front());
    state_->queued.erase(state_->queued.begin());
    lock.unlock();
    done(std::move(batch));
    return;
  }
  // Only one read may wait. Storing a second completion would overwrite the first, which would
  // then never be called.
  if (state_->pending) {
    lock.unlock();
    done(fail("an RTCP read is already pending"));
    return;
  }
  // Parked until deliver_feedback or stop_sender moves it out under the lock, so it is called by
  // one of them and not by both.
  state_->pending = std::move(done);
}

void GstVideoSender::stop() { stop_sender(*state_); }

// Stopping is final: the flag is not reset here, queued batches are dropped and a waiting read
// fails instead of hanging. Later calls return at the flag, so the completion fails once.
void stop_sender(SenderState& sender) {
  Completion<std::vector<RtcpFeedbackKind>> pending;
  {
    std::lock_guard lock(sender.mutex);
    if (sender.stopped) return;
    sender.stopped = true;
    pending = std::move(sender.pending);
    // Set to null explicitly, because a move alone need not leave the source empty and read_rtcp
    // tests it.
    sender.pending = nullptr;
    sender.queued.clear();
  }
  if (pending) pending(fail("RTP sender stopped"));
}

// Gives the batch to the waiting read or keeps it for the next one. A parked read and queued
// batches do not exist together: read_rtcp parks only when the queue is empty, and a batch is
// queued only when nothing is parked.
void deliver_feedback(SenderState& sender, std::vector<RtcpFeedbackKind> batch) {
  Completion<std::vector<RtcpFeedbackKind>> pending;
  {
    std::lock_guard lock(sender.mutex);
    if (sender.stopped) return;
    // With 256 batches waiting, the new one is dropped and the older ones stay.
    if (!sender.pending) {
      // A reader that stopped reading must not make the queue grow without bound.
      if (sender.queued.size() < 256) sender.queued.push_back(std::move(batch));
      return;
    }
    pending = std::move(sender.pending);
    sender.pending = nullptr;
  }
  pending(std::move(batch));
}

// Notes PLI, FIR and NACK in packet order, one entry per RTCP packet, so a NACK that names several
// lost packets still counts once. Other packets are skipped, and a buffer that cannot be mapped
// gives an empty list.
std::vector<RtcpFeedbackKind> parse_rtcp_feedback(GstBuffer* buffer) {
  std::vector<RtcpFeedbackKind> kinds;
  GstRTCPBuffer rtcp = GST_RTCP_BUFFER_INIT;
  if (!gst_rtcp_buffer_map(buffer, GST_MAP_READ, &rtcp)) return kinds;
  GstRTCPPacket packet;
  for (gboolean more = gst_rtcp_buffer_get_first_packet(&rtcp, &packet); more;
       more = gst_rtcp_packet_move_to_next(&packet)) {
    const auto type = gst_rtcp_packet_get_type(&packet);
    // The packet type must be tested before the feedback type, since the two families reuse the
    // same numbers: 1 is PLI in payload-specific feedback and NACK in transport feedback.
    if (type == GST_RTCP_TYPE_PSFB) {
      const auto fb = gst_rtcp_packet_fb_get_type(&packet);
      if (fb == GST_RTCP_PSFB_TYPE_PLI) kinds.push_back(RtcpFeedbackKind::pli);
      if (fb == GST_RTCP_PSFB_TYPE_FIR) kinds.push_back(RtcpFeedbackKind::fir);
    } else if (type == GST_RTCP_TYPE_RTPFB && gst_rtcp_packet_fb_get_type(&packet) == GST_RTCP_RTPFB_TYPE_NACK) {
      kinds.push_back(RtcpFeedbackKind::nack);
    }
  }
  gst_rtcp_buffer_unmap(&rtcp);
  return kinds;
}

// The structures keep the order of `codecs`, which in caps is the order of preference. An empty
// list gives empty caps, not null.
CapsPtr codec_preference_caps(const std::vector<VideoCodec>& codecs, bool with_playout_delay) {
  CapsPtr caps(gst_caps_new_empty());
  for (const auto& codec : codecs) {
    const auto slash = codec.mime_type.find('/');
    std::string media = codec.mime_type.substr(0, slash);
    std::string encoding = slash == std::string::npos ? codec.mime_type : codec.mime_type.substr(slash + 1);
    // Caps compare strings by case, so both parts get one spelling: "Video/vp8" becomes media
    // "video" and encoding-name "VP8". The unsigned char parameter matters, as the C case
    // functions are undefined for negative values.
    std::ranges::transform(media, media.begin(), [](unsigned char c) { return std::tolower(c); });
    std::ranges::transform(encoding, encoding.begin(), [](unsigned char c) { return std::toupper(c); });
    GstStructure* s =
        gst_structure_new("application/x-rtp", "media", G_TYPE_STRING, media.c_str(), "encoding-name", G_TYPE_STRING,
                          encoding.c_str(), "clock-rate", G_TYPE_INT, static_cast<int>(codec.clock_rate), "payload",
                          G_TYPE_INT, static_cast<int>(codec.payload_type), nullptr);
    // fmtp parameters become caps fields, as webrtcbin writes them back into the a=fmtp line.
    std::string_view rest = codec.fmtp_line;
    // "profile-id=0;max-fr=30" is cut at the semicolon into two string fields, profile-id with "0"
    // and max-fr with "30". Only the first equals sign splits a pair, so a value may contain more
    // of them. A piece without one adds no field.
    while (!rest.empty()) {
      const auto end = rest.find(';');
      const auto pair = rest.substr(0, end);
      const auto eq = pair.find('=');
      if (eq != std::string_view::npos)
        gst_structure_set(s, std::string(pair.substr(0, eq)).c_str(), G_TYPE_STRING,
                          std::string(pair.substr(eq + 1)).c_str(), nullptr);
      if (end == std::string_view::npos) break;
      rest.remove_prefix(end + 1);
    }
    // Type "nack" with parameter "pli" gives the field "rtcp-fb-nack-pli"; "nack" without a
    // parameter gives "rtcp-fb-nack".
    for (const auto& fb : codec.feedback) {
      const auto field = fb.parameter.empty() ? "rtcp-fb-" + fb.type : "rtcp-fb-" + fb.type + "-" + fb.parameter;
      gst_structure_set(s, field.c_str(), G_TYPE_BOOLEAN, TRUE, nullptr);
    }
    // extmap fields become a=extmap lines of the offer.
    if (with_playout_delay)
      gst_structure_set(s, ("extmap-" + std::to_string(kPlayoutDelayExtensionId)).c_str(), G_TYPE_STRING,
                        kPlayoutDelayUri, nullptr);
    // The caps take ownership of the structure here, so it is not freed in this function.
    gst_caps_append_structure(caps.get(), s);
  }
  return caps;
}

// ---- the shared source

Status GstVideoSource::write_sample(const VideoSample& sample, std::span<const std::shared_ptr<VideoSender>> targets) {
  // The targets are all checked before a buffer is made. One bad target therefore fails the call
  // with nothing pushed and no sender's timestamp moved.
  std::vector<std::shared_ptr<SenderState>> senders;
  for (const auto& target : targets) {
    // The cast gives null for an empty pointer as well as for a sender of another class, so both
    // end in the same failure.
    auto* sender = dynamic_cast<GstVideoSender*>(target.get());
    if (sender == nullptr || sender->state()->source != this) return fail("sender is not bound to this video source");
    auto state = sender->state();
    auto peer = state->peer.lock();
    bool stopped;
    {
      std::lock_guard lock(state->mutex);
      stopped = state->stopped;
    }
    if (stopped || !peer || peer->connection_state() != PeerConnectionState::connected)
      return fail("peer transport not connected: DataChannel is not opened");
    // A sender listed twice gets the sample once; a second push would repeat the frame and advance
    // its timestamps twice.
    if (std::ranges::find(senders, state) == senders.end()) senders.push_back(std::move(state));
  }
  if (senders.empty()) return {};
  // The sample is copied once, however many senders there are, and the caller may reuse its bytes
  // after the call.
  GstBuffer* shared = gst_buffer_new_memdup(sample.data.data(), sample.data.size());
  // GST_USECOND is 1000 ns, so a sample of 33333 us lasts 33333000 ns.
  const GstClockTime duration = sample.duration_us * GST_USECOND;
  std::string failures;
  for (const auto& sender : senders) {
    GstBuffer* buffer = gst_buffer_copy(shared);  // shares the memory, own timestamps
    GstElement* appsrc = nullptr;
    {
      // Every sender has its own timeline, starting at 0 and advanced by each sample's duration:
      // samples of 33333 us get 0, 33333000 and 66666000 ns. Reading and advancing under one lock
      // keeps two concurrent writes from using the same timestamp. The time moves on even if the
      // push below fails.
      std::lock_guard lock(sender->mutex);
      GST_BUFFER_PTS(buffer) = sender->next_pts;
      GST_BUFFER_DTS(buffer) = sender->next_pts;
      GST_BUFFER_DURATION(buffer) = duration;
      sender->next_pts += duration;
      // The extra reference keeps the element alive for the push, which runs without the lock.
      appsrc = GST_ELEMENT(gst_object_ref(sender->appsrc.get()));
    }
    // The push takes ownership of `buffer` whatever it returns, so only the element and `shared`
    // are released here.
    const GstFlowReturn flow = gst_app_src_push_buffer(GST_APP_SRC(appsrc), buffer);
    gst_object_unref(appsrc);
    // One failing sender does not keep the sample from the others. The reasons are joined, as in
    // "push: flushing; push: eos".
    if (flow != GST_FLOW_OK)
      failures += fmt::format("{}push: {}", failures.empty() ? "" : "; ", gst_flow_get_name(flow));
  }
  gst_buffer_unref(shared);
  if (!failures.empty()) return fail(failures);
  return {};
}

// ---- data channels

std::shared_ptr<GstDataChannel> GstDataChannel::wrap(GstWebRTCDataChannel* raw) {
  auto channel = std::shared_ptr<GstDataChannel>(new GstDataChannel());
  auto& state = channel->state_;
  // Takes a reference of its own, so the caller keeps the one it had.
  state->channel.reset(GST_WEBRTC_DATA_CHANNEL(g_object_ref(raw)));
  // The callbacks get the state weakly and not the wrapper, so a signal that arrives after both
  // are gone finds nothing to lock and returns. The handler is copied under the lock and run after
  // it, because it may well call send, which takes the same mutex.
  connect_weak(state->connections, raw, "on-open", as_callback(+[](GstWebRTCDataChannel*, gpointer data) {
                 auto self = lock_owner<ChannelState>(data);
                 if (!self) return;
                 std::function<void()> handler;
                 {
                   std::lock_guard lock(self->mutex);
                   if (self->opened || self->closed) return;
                   self->opened = true;
                   handler = self->on_open;
                 }
                 if (handler) handler();
               }),
               state);
  // Closing is final. Clearing `opened` makes later sends fail, and with `closed` set the on-open
  // callback cannot raise it again.
  connect_weak(state->connections, raw, "on-close", as_callback(+[](GstWebRTCDataChannel*, gpointer data) {
                 auto self = lock_owner<ChannelState>(data);
                 if (!self) return;
                 std::function<void()> handler;
                 {
                   std::lock_guard lock(self->mutex);
                   if (self->closed) return;
                   self->closed = true;
                   self->opened = false;
                   handler = self->on_closed;
                 }
                 if (handler) handler();
               }),
               state);
  // A typed handler takes precedence over the plain one, so a message reaches one of them and not
  // both. Without either it is dropped, not stored.
  connect_weak(state->connections, raw, "on-message-data",
               as_callback(+[](GstWebRTCDataChannel*, GBytes* bytes, gpointer data) {
                 auto self = lock_owner<ChannelState>(data);
                 if (!self || bytes == nullptr) return;
                 std::function<void(std::vector<std::uint8_t>)> handler;
                 std::function<void(std::vector<std::uint8_t>, bool)> typed;
                 {
                   std::lock_guard lock(self->mutex);
                   handler = self->on_message;
                   typed = self->on_typed_message;
                 }
                 // For empty data GLib may return a null pointer with size 0, which makes an empty
                 // vector.
                 gsize size = 0;
                 const auto* bytes_data = static_cast<const std::uint8_t*>(g_bytes_get_data(bytes, &size));
                 std::vector<std::uint8_t> message(bytes_data, bytes_data + size);
                 if (typed)
                   typed(std::move(message), false);
                 else if (handler)
                   handler(std::move(message));
               }),
               state);
  // Text goes to the typed handler alone, marked true; a user of only on_message does not see it.
  // The bytes are passed on without the terminating zero.
  connect_weak(state->connections, raw, "on-message-string",
               as_callback(+[](GstWebRTCDataChannel*, const gchar* text, gpointer data) {
                 auto self = lock_owner<ChannelState>(data);
                 if (!self || text == nullptr) return;
                 std::function<void(std::vector<std::uint8_t>, bool)> typed;
                 {
                   std::lock_guard lock(self->mutex);
                   typed = self->on_typed_message;
                 }
                 const std::string_view view(text);
                 if (typed) typed(std::vector<std::uint8_t>(view.begin(), view.end()), true);
               }),
               state);
  connect_weak(state->connections, raw, "on-error",
               as_callback(+[](GstWebRTCDataChannel*, GError* error, gpointer data) {
                 auto self = lock_owner<ChannelState>(data);
                 if (!self) return;
                 std::function<void(std::string)> handler;
                 {
                   std::lock_guard lock(self->mutex);
                   handler = self->on_error;
                 }
                 if (handler) handler(error_text(error, "data channel error"));
               }),
               state);
  // A channel announced by the remote peer is already open when it is handed over.
  GstWebRTCDataChannelState ready{};
  // Read after the signals are connected, so a channel that opens in between is noticed by the
  // callback or by this check.
  g_object_get(raw, "ready-state", &ready, nullptr);
  if (ready == GST_WEBRTC_DATA_CHANNEL_STATE_OPEN) {
    std::lock_guard lock(state->mutex);
    // Only the flag is set. No handler can be registered yet, and a later on-open signal returns
    // early because of the flag, so on_open does not run for this channel.
    state->opened = true;
  }
  return channel;
}

GstDataChannel::~GstDataChannel() { detach(); }

// Leaves the channel itself open and only cuts it off from its handlers. A callback that has
// already copied its handler may still run it after this returns. The destructor calls this too,
// and after an earlier detach it finds nothing left to cut.
void GstDataChannel::detach() {
  std::vector<SignalConnection> connections;
  {
    std::lock_guard lock(state_->mutex);
    connections = std::move(state_->connections);
    state_->on_open = nullptr;
    state_->on_closed = nullptr;
    state_->on_message = nullptr;
    state_->on_typed_message = nullptr;
    state_->on_error = nullptr;
  }
  disconnect_all(connections);
}

std::string GstDataChannel::label() const {
  gchar* label = nullptr;
  g_object_get(state_->channel.get(), "label", &label, nullptr);
  // g_object_get returns a newly allocated string. The result is built from it before `owned`
  // frees it.
  GCharPtr owned(label);
  return label ? label : "";
}

// Asks the GStreamer object instead of the two flags, which cannot tell connecting or closing
// apart.
DataChannelState GstDataChannel::ready_state() const {
  GstWebRTCDataChannelState ready{};
  g_object_get(state_->channel.get(), "ready-state", &ready, nullptr);
  switch (ready) {
    case GST_WEBRTC_DATA_CHANNEL_STATE_CONNECTING:
      return DataChannelState::connecting;
    case GST_WEBRTC_DATA_CHANNEL_STATE_OPEN:
      return DataChannelState::open;
    case GST_WEBRTC_DATA_CHANNEL_STATE_CLOSING:
      return DataChannelState::closing;
    case GST_WEBRTC_DATA_CHANNEL_STATE_CLOSED:
      return DataChannelState::closed;
    default:
      return DataChannelState::unspecified;
  }
}

// The variable must be 64 bits wide, as g_object_get writes the property straight through the
// pointer.
std::uint64_t GstDataChannel::buffered_amount() const {
  guint64 amount = 0;
  g_object_get(state_->channel.get(), "buffered-amount", &amount, nullptr);
  return amount;
}

Status GstDataChannel::send(std::span<const std::uint8_t> bytes) {
  {
    std::lock_guard lock(state_->mutex);
    // webrtcbin crashes on sends before on-open: refuse them here.
    if (!state_->opened || state_->closed) return fail("DataChannel is not opened");
  }
  // The flags change only with the signals. This second check also refuses a channel that is
  // already closing but has not reported on-close.
  if (ready_state() != DataChannelState::open) return fail("DataChannel is not opened");
  // g_bytes_new copies, so the caller's bytes need to last only for this call.
  GBytes* data = g_bytes_new(bytes.data(), bytes.size());
  GError* raw_error = nullptr;
  const gboolean sent = gst_webrtc_data_channel_send_data_full(state_->channel.get(), data, &raw_error);
  g_bytes_unref(data);
  GErrorPtr error(raw_error);
  if (!sent) return fail(error_text(error.get(), "send failed"));
  return {};
}

// Replaces the earlier handler; an empty one turns the notice off. It is not called back for an
// opening that has already happened, so ready_state tells whether the channel is open.
void GstDataChannel::on_open(std::function<void()> handler) {
  std::lock_guard lock(state_->mutex);
  state_->on_open = std::move(handler);
}

void GstDataChannel::on_closed(std::function<void()> handler) {
  std::lock_guard lock(state_->mutex);
  state_->on_closed = std::move(handler);
}

// Receives binary messages only, and only while no typed handler is set.
void GstDataChannel::on_message(std::function<void(std::vector<std::uint8_t>)> handler) {
  std::lock_guard lock(state_->mutex);
  state_->on_message = std::move(handler);
}

DataChannelParameters GstDataChannel::parameters() const {
  gchar* protocol = nullptr;
  gboolean ordered = TRUE;
  gint max_retransmits = -1;
  gint max_packet_lifetime = -1;
  gint id = -1;
  g_object_get(state_->channel.get(), "protocol", &protocol, "ordered", &ordered, "max-retransmits", &max_retransmits,
               "max-packet-lifetime", &max_packet_lifetime, "id", &id, nullptr);
  GCharPtr owned(protocol);
  DataChannelParameters parameters;
  parameters.protocol = protocol ? protocol : "";
  parameters.ordered = ordered;
  // An unset limit is -1 and becomes nullopt, as does anything above 65535. Zero stays a real
  // value: a max-retransmits of 0 means that nothing is sent again, which differs from having no
  // limit.
  const auto as_u16 = [](gint value) -> std::optional<std::uint16_t> {
    if (value < 0 || value > 65535) return std::nullopt;
    return static_cast<std::uint16_t>(value);
  };
  parameters.max_retransmits = as_u16(max_retransmits);
  parameters.max_packet_life_time_ms = as_u16(max_packet_lifetime);
  parameters.stream_id = as_u16(id);
  return parameters;
}

// Setting this diverts binary messages from on_message; clearing it sends them there again.
void GstDataChannel::on_typed_message(std::function<void(std::vector<std::uint8_t>, bool)> handler) {
  std::lock_guard lock(state_->mutex);
  state_->on_typed_message = std::move(handler);
}

void GstDataChannel::on_error(std::function<void(std::string)> handler) {
  std::lock_guard lock(state_->mutex);
  state_->on_error = std::move(handler);
}

Status GstDataChannel::send_text(std::string_view text) {
  {
    std::lock_guard lock(state_->mutex);
    // As for binary sends: never before on-open.
    if (!state_->opened || state_->closed) return fail("DataChannel is not opened");
  }
  if (ready_state() != DataChannelState::open) return fail("DataChannel is not opened");
  // The C function needs a terminated string, which a string_view does not promise.
  const std::string owned(text);
  GError* raw_error = nullptr;
  const gboolean sent = gst_webrtc_data_channel_send_string_full(state_->channel.get(), owned.c_str(), &raw_error);
  GErrorPtr error(raw_error);
  if (!sent) return fail(error_text(error.get(), "send failed"));
  return {};
}

// Only requests the close. The `closed` flag and the on_closed handler follow when the on-close
// signal arrives, so until then a second call makes the request again. The lock is released first
// because that signal's callback takes the same mutex.
void GstDataChannel::close() {
  {
    std::lock_guard lock(state_->mutex);
    if (state_->closed) return;
  }
  gst_webrtc_data_channel_close(state_->channel.get());
}

// ---- statistics

namespace {

// The typed getters fail on a field of another width, so both are tried. Nullopt means the field
// is missing, which callers can tell from a real 0.
std::optional<std::uint64_t> u64_field(const GstStructure* s, const char* name) {
  guint64 u64 = 0;
  guint u32 = 0;
  if (gst_structure_get_uint64(s, name, &u64)) return u64;
  if (gst_structure_get_uint(s, name, &u32)) return u32;
  return std::nullopt;
}

std::optional<double> double_field(const GstStructure* s, const char* name) {
  double value = 0;
  if (gst_structure_get_double(s, name, &value)) return value;
  return std::nullopt;
}

// A missing field and an empty one look the same to the callers, which treat both as not reported.
std::string string_field(const GstStructure* s, const char* name) {
  const gchar* value = gst_structure_get_string(s, name);
  return value ? value : "";
}

struct StatsWalk {
  StatsReport report;
  std::vector<std::pair<std::string, std::string>> codec_kinds;  // codec id, media kind
};

// Takes the entry's own kind first, then that of the codec it names. An entry without "kind" whose
// codec-id belongs to a "video/H264" codec gives "video".
std::string kind_of(const GstStructure* s, const StatsWalk& walk) {
  if (auto kind = string_field(s, "kind"); !kind.empty()) return kind;
  const auto codec = string_field(s, "codec-id");
  for (const auto& [id, kind] : walk.codec_kinds)
    if (id == codec) return kind;
  return "video";  // the engine carries video only
}

}  // namespace

// Runs over the entries twice, since a stream's entry may come before the codec it refers to: the
// first pass collects the codecs, the second builds the report. The entries are borrowed from
// `stats`, while the report holds its own copies of the strings.
StatsReport map_stats(const GstStructure* stats) {
  StatsWalk walk;
  std::vector<const GstStructure*> entries;
  const int fields = gst_structure_n_fields(stats);
  for (int i = 0; i < fields; ++i) {
    const GValue* value = gst_structure_get_value(stats, gst_structure_nth_field_name(stats, i));
    if (value != nullptr && GST_VALUE_HOLDS_STRUCTURE(value)) entries.push_back(gst_value_get_structure(value));
  }
  for (const auto* s : entries) {
    GstWebRTCStatsType type{};
    if (gst_structure_get_enum(s, "type", GST_TYPE_WEBRTC_STATS_TYPE, reinterpret_cast<gint*>(&type)) &&
        type == GST_WEBRTC_STATS_CODEC) {
      // Only the part before the slash is kept, so "video/VP8" is stored as "video".
      const auto mime = string_field(s, "mime-type");
      walk.codec_kinds.emplace_back(string_field(s, "id"), mime.substr(0, mime.find('/')));
    }
  }
  for (const auto* s : entries) {
    GstWebRTCStatsType type{};
    if (!gst_structure_get_enum(s, "type", GST_TYPE_WEBRTC_STATS_TYPE, reinterpret_cast<gint*>(&type))) continue;
    const auto id = string_field(s, "id");
    switch (type) {
      // Missing packet, byte and NACK counts are reported as 0, while missing PLI and FIR counts
      // stay absent.
      case GST_WEBRTC_STATS_OUTBOUND_RTP:
        walk.report.outbound_rtp.push_back(
            {id, kind_of(s, walk), u64_field(s, "packets-sent").value_or(0), u64_field(s, "bytes-sent").value_or(0),
             u64_field(s, "nack-count").value_or(0), u64_field(s, "pli-count"), u64_field(s, "fir-count")});
        break;
      case GST_WEBRTC_STATS_REMOTE_INBOUND_RTP: {
        // Signed, because RTCP's count of lost packets goes below zero when duplicates arrive.
        gint lost = 0;
        gst_structure_get_int(s, "packets-lost", &lost);
        auto rtt = double_field(s, "round-trip-time");  // seconds in webrtcbin
        // The report holds milliseconds: 0.025 s becomes 25. A missing time stays absent and does
        // not turn into 0.
        if (rtt) *rtt *= 1000.0;
        walk.report.remote_inbound_rtp.push_back({id, kind_of(s, walk), lost, double_field(s, "fraction-lost"), rtt});
        break;
      }
      case GST_WEBRTC_STATS_TRANSPORT:
        walk.report.transports.push_back({id, u64_field(s, "bytes-sent"), u64_field(s, "bytes-received")});
        break;
      case GST_WEBRTC_STATS_LOCAL_CANDIDATE:
      case GST_WEBRTC_STATS_REMOTE_CANDIDATE: {
        CandidateStats candidate{id,
                                 type == GST_WEBRTC_STATS_LOCAL_CANDIDATE,
                                 string_field(s, "candidate-type"),
                                 std::nullopt,
                                 std::nullopt,
                                 std::nullopt};
        // Address, port and protocol are set only when present, so an unreported one stays nullopt
        // and is not an empty string or port 0.
        if (auto address = string_field(s, "address"); !address.empty()) candidate.address = address;
        if (auto port = u64_field(s, "port")) candidate.port = static_cast<std::uint16_t>(*port);
        if (auto protocol = string_field(s, "protocol"); !protocol.empty()) candidate.protocol = protocol;
        walk.report.candidates.push_back(std::move(candidate));
        break;
      }
      case GST_WEBRTC_STATS_CANDIDATE_PAIR: {
        CandidatePairStats pair;
        pair.id = id;
        pair.local_candidate_id = string_field(s, "local-candidate-id");
        pair.remote_candidate_id = string_field(s, "remote-candidate-id");
        walk.report.candidate_pairs.push_back(std::move(pair));  // no state, bytes or RTT in webrtcbin
        break;
      }
      default:
        break;
    }
  }
  // A member of a local object is not moved implicitly on return; without std::move the whole
  // report would be copied.
  return std::move(walk.report);
}

}  // namespace tovanta::platform::webrtc::gst
