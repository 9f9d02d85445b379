// A peer connection's video: the sending branch (appsrc ! queue ! rtph264pay) fed by the shared source and linked
// to a send-only transceiver of webrtcbin.

#include <gst/app/gstappsrc.h>

#include "platform/linux/webrtc/gst_internal.h"
#include "platform/linux/webrtc/playout_delay_ext.h"

namespace tovanta::platform::webrtc::gst {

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

}  // namespace tovanta::platform::webrtc::gst
