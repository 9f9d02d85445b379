/*
 * Provides the WebRTC engine built on GStreamer, in a form that initialises on the calling thread
 * and one that does so on its own thread. Both share one initialisation per process, whose result
 * is kept. The background engine wraps the plain one: calls that need GStreamer wait for the
 * result, and a log handler set early is held until then. A created API hands its settings to its
 * connections and accepts only H.264 video.
 */
#include <condition_variable>
#include <mutex>
#include <optional>

#include "core/log.h"
#include "core/thread.h"
#include "platform/linux/webrtc/certificate.h"
#include "platform/linux/webrtc/gst_internal.h"
#include "platform/linux/webrtc/gst_webrtc_engine.h"
#include "platform/webrtc_h264.h"

namespace tovanta::platform::webrtc {

namespace {

class GstApi final : public Api {
 public:
  explicit GstApi(ApiSettings settings) : settings_(std::make_shared<const ApiSettings>(std::move(settings))) {}

  Result<std::shared_ptr<PeerConnection>> create_peer_connection(const PeerConnectionConfig& config) override {
    // webrtcbin 1.22 keeps the certificate it made for each connection: a PEM handed to its DTLS transport breaks
    // the handshake, so the configured certificates are not used (EngineCapabilities::session_certificate).
    auto connection = gst::GstPeerConnection::create(settings_, config);
    if (!connection) return fail(connection.error());
    return std::shared_ptr<PeerConnection>(std::move(*connection));
  }

  Result<std::shared_ptr<VideoSource>> create_video_source(VideoTrackInfo info) override {
    // The MIME type is compared exactly, including case.
    if (info.codec.mime_type != "video/H264") return fail("only H264 video is supported");
    return std::make_shared<gst::GstVideoSource>(std::move(info));
  }

  std::vector<SrtpProfile> srtp_profiles() const override {
    // webrtcbin's DTLS offers AES128_CM_HMAC_SHA1_80 (and _32) only.
    return {SrtpProfile::aes128_cm_hmac_sha1_80};
  }

 private:
  // Shared and const, so connections can keep using the settings without copying them.
  std::shared_ptr<const ApiSettings> settings_;
};

class GstEngine final : public Engine {
 public:
  EngineCapabilities capabilities() const override {
    EngineCapabilities absent;
    absent.candidate_pair_state = false;
    absent.selected_candidate_pair = false;
    absent.transport_bytes = false;
    absent.multiple_stun_servers = false;
    absent.sctp_tuning = false;
    absent.candidate_add_error = false;
    absent.aes_gcm_srtp = false;
    absent.session_certificate = false;
    return absent;
  }

  Result<std::shared_ptr<Api>> create_api(ApiSettings settings) override {
    // One unsupported codec refuses the whole API; an empty list passes.
    for (const auto& codec : settings.video_codecs)
      if (codec.mime_type != "video/H264") return fail("unsupported video codec " + codec.mime_type);
    return std::make_shared<GstApi>(std::move(settings));
  }

  Result<Certificate> generate_certificate() override { return gst::generate_ecdsa_certificate(); }

  void set_log_handler(std::optional<EngineLogLevel> max_level,
                       std::function<void(EngineLogLevel, std::string)> handler) override {
    gst::set_log_handler(max_level, std::move(handler));
  }

  Result<std::vector<std::size_t>> h264_payload_sizes(std::span<const std::uint8_t> access_unit,
                                                      std::size_t max_payload_size) const override {
    // The payloaders run with aggregation off, so their packets follow packetization mode 1 exactly.
    return h264_mode1_payload_sizes(access_unit, max_payload_size);
  }
};

// The first call does the work, and callers arriving meanwhile block until it ends. Later calls
// get the stored result, so a failure is not retried within the process.
Status init_gstreamer() {
  static std::once_flag once;
  static Status result;
  std::call_once(once, [] {
    GError* raw = nullptr;
    if (!gst_init_check(nullptr, nullptr, &raw)) {
      gst::GErrorPtr error(raw);
      result = fail("GStreamer initialisation failed: " + gst::error_text(error.get(), "unknown"));
      return;
    }
    // Looks for the needed elements up front, so a missing plug-in is reported by name here
    // instead of when a pipeline is built. The search stops at the first one missing.
    for (const char* name :
         {"webrtcbin", "rtph264pay", "rtph264depay", "appsrc", "appsink", "nicesrc", "dtlssrtpenc", "sctpenc"}) {
      gst::GstPtr<GstElementFactory> factory(gst_element_factory_find(name));
      if (!factory) {
        result = fail(std::string("GStreamer element missing: ") + name);
        return;
      }
    }
  });
  return result;
}

// The engine whose GStreamer initialisation (a plug-in registry scan of seconds when the registry cache is cold) runs
// on a thread of its own. Whatever needs GStreamer waits for it; a log handler set before it ends is applied after.
class BackgroundGstEngine final : public Engine {
 public:
  BackgroundGstEngine() {
    // The thread uses this object, which is possible because all members are constructed before
    // the constructor body runs.
    auto thread = spawn_thread("gst init", kDefaultStackSize, [this] { finish(init_gstreamer()); });
    if (thread) {
      thread_ = std::move(*thread);
    } else {
      // Without a thread the work is done here, so ready_ is still set and wait cannot block
      // forever.
      finish(init_gstreamer());
    }
  }

  ~BackgroundGstEngine() override {
    // finish uses the mutex, the condition variable and the inner engine, so the thread must end
    // before they are destroyed.
    if (thread_.joinable()) thread_.join();
  }

  void set_log_handler(std::optional<EngineLogLevel> max_level,
                       std::function<void(EngineLogLevel, std::string)> handler) override {
    // Before initialisation ends the handler is stored, replacing one stored earlier; after
    // success it goes straight to the engine; after a failure it is dropped. Holding the lock
    // throughout keeps finish from installing an older handler over a newer one.
    std::lock_guard lock(mutex_);
    // This asks whether a result exists; *ready_ below asks whether it was a success.
    if (!ready_) {
      pending_log_ = PendingLog{max_level, std::move(handler)};
    } else if (*ready_) {
      engine_.set_log_handler(max_level, std::move(handler));
    }
  }

  // The answer is a fixed set of flags, so it does not wait for the initialisation.
  EngineCapabilities capabilities() const override { return engine_.capabilities(); }

  Result<std::shared_ptr<Api>> create_api(ApiSettings settings) override {
    if (auto ready = wait(); !ready) return fail(ready.error());
    return engine_.create_api(std::move(settings));
  }

  Result<Certificate> generate_certificate() override {
    if (auto ready = wait(); !ready) return fail(ready.error());
    return engine_.generate_certificate();
  }

  Result<std::vector<std::size_t>> h264_payload_sizes(std::span<const std::uint8_t> access_unit,
                                                      std::size_t max_payload_size) const override {
    return engine_.h264_payload_sizes(access_unit, max_payload_size);
  }

 private:
  struct PendingLog {
    std::optional<EngineLogLevel> max_level;
    std::function<void(EngineLogLevel, std::string)> handler;
  };

  // Publishes the result, on whichever thread ran the initialisation. The stored handler is
  // installed before ready_ is set and under the same lock, so a caller released from wait finds
  // logging in place.
  void finish(Status result) {
    if (!result) log::warn("Tovanta::platform::webrtc", "[webrtc] engine unavailable: {}", result.error());
    {
      std::lock_guard lock(mutex_);
      if (result && pending_log_) engine_.set_log_handler(pending_log_->max_level, std::move(pending_log_->handler));
      pending_log_.reset();
      ready_ = std::move(result);
    }
    changed_.notify_all();
  }

  // Blocks until finish has run, and returns at once from then on. The caller gets a copy of the
  // result, success or failure.
  Status wait() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return ready_.has_value(); });
    return *ready_;
  }

  GstEngine engine_;
  std::mutex mutex_;
  std::condition_variable changed_;
  // Empty while the initialisation runs, then set once and not changed again.
  std::optional<Status> ready_;
  std::optional<PendingLog> pending_log_;
  NamedThread thread_;
};

}  // namespace

// Initialises on the calling thread, so the first call can take as long as the plug-in scan.
Result<std::unique_ptr<Engine>> make_gst_webrtc_engine() {
  if (auto ready = init_gstreamer(); !ready) return fail(ready.error());
  return std::unique_ptr<Engine>(std::make_unique<GstEngine>());
}

// Returns without waiting when the thread starts. A failed initialisation then shows up as the
// error of create_api and generate_certificate.
std::unique_ptr<Engine> make_gst_webrtc_engine_in_background() { return std::make_unique<BackgroundGstEngine>(); }

// The cast checks the real type, so a connection of another engine gives an error and its handler
// is not installed.
Status gst_on_received_video(PeerConnection& connection, std::function<void(std::vector<std::uint8_t>)> handler) {
  auto* gst_connection = dynamic_cast<gst::GstPeerConnection*>(&connection);
  if (gst_connection == nullptr) return fail("not a connection of the GStreamer engine");
  gst_connection->on_received_video(std::move(handler));
  return {};
}

Status gst_request_keyframe(PeerConnection& connection) {
  auto* gst_connection = dynamic_cast<gst::GstPeerConnection*>(&connection);
  if (gst_connection == nullptr) return fail("not a connection of the GStreamer engine");
  return gst_connection->request_keyframe();
}

}  // namespace tovanta::platform::webrtc
