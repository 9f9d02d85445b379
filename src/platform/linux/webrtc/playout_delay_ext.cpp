/*
 * Packs a playout delay into three bytes and back, and wraps that codec in a GObject type derived
 * from GStreamer's RTP header extension. The factory creates an instance and stores its delay and
 * id; the write callback then encodes the stored delay for the payloader. The type is registered
 * the first time it is asked for, and its class initialiser installs the callbacks.
 */
#include "platform/linux/webrtc/playout_delay_ext.h"

#include <algorithm>

namespace tovanta::platform::webrtc::gst {
namespace {

constexpr unsigned kStepMs = 10;
constexpr unsigned kMaxSteps = 0xfff;

// Adding 9 before the division rounds up, so 15 ms becomes 2 steps, while 0 stays 0.
unsigned to_steps(std::uint32_t ms) { return std::min<unsigned>((ms + kStepMs - 1) / kStepMs, kMaxSteps); }

}  // namespace

std::array<std::uint8_t, 3> playout_delay_bytes(const PlayoutDelay& delay) {
  const unsigned min = to_steps(delay.min_ms), max = to_steps(delay.max_ms);
  // The middle byte is shared: low four bits of the minimum on top, high four bits of the maximum
  // below. For 100 and 400 ms the steps are 0x00a and 0x028, giving 00 a0 28.
  return {static_cast<std::uint8_t>(min >> 4), static_cast<std::uint8_t>(((min & 0xf) << 4) | (max >> 8)),
          static_cast<std::uint8_t>(max & 0xff)};
}

std::optional<PlayoutDelay> parse_playout_delay(const std::uint8_t* data, std::size_t size) {
  if (data == nullptr || size < 3) return std::nullopt;
  // The bytes 00 a0 28 give 10 and 40 steps, so 100 and 400 ms. A delay that was rounded up stays
  // so: 15 ms comes back as 20.
  const unsigned min = (unsigned{data[0]} << 4) | (data[1] >> 4);
  const unsigned max = ((unsigned{data[1]} & 0xf) << 8) | data[2];
  return PlayoutDelay{min * kStepMs, max * kStepMs};
}

}  // namespace tovanta::platform::webrtc::gst

// ---- the GObject type, in plain C form

namespace {

using tovanta::platform::webrtc::PlayoutDelay;

// The parent must stay the first member, since GObject treats a pointer to the instance as a
// pointer to its parent type.
struct PlayoutDelayExtension {
  GstRTPHeaderExtension parent;
  PlayoutDelay delay;
};
struct PlayoutDelayExtensionClass {
  GstRTPHeaderExtensionClass parent_class;
};

GType playout_delay_extension_get_type();

PlayoutDelayExtension* as_self(GstRTPHeaderExtension* ext) {
  return G_TYPE_CHECK_INSTANCE_CAST(ext, playout_delay_extension_get_type(), PlayoutDelayExtension);
}

GstRTPHeaderExtensionFlags playout_delay_flags(GstRTPHeaderExtension*) {
  return static_cast<GstRTPHeaderExtensionFlags>(GST_RTP_HEADER_EXTENSION_ONE_BYTE | GST_RTP_HEADER_EXTENSION_TWO_BYTE);
}

gsize playout_delay_max_size(GstRTPHeaderExtension*, const GstBuffer*) { return 3; }

gssize playout_delay_write(GstRTPHeaderExtension* ext, const GstBuffer*, GstRTPHeaderExtensionFlags, GstBuffer*,
                           guint8* data, gsize size) {
  // A negative result tells the base class that writing failed; otherwise the result is the number
  // of bytes written.
  if (size < 3) return -1;
  const auto bytes = tovanta::platform::webrtc::gst::playout_delay_bytes(as_self(ext)->delay);
  std::copy(bytes.begin(), bytes.end(), data);
  return 3;
}

// Only checks that the data is long enough to parse; the decoded delay is not kept.
gboolean playout_delay_read(GstRTPHeaderExtension*, GstRTPHeaderExtensionFlags, const guint8* data, gsize size,
                            GstBuffer*) {
  return tovanta::platform::webrtc::gst::parse_playout_delay(data, size).has_value();
}

void playout_delay_class_init(gpointer klass, gpointer) {
  auto* element_class = GST_ELEMENT_CLASS(klass);
  auto* ext_class = GST_RTP_HEADER_EXTENSION_CLASS(klass);
  ext_class->get_supported_flags = playout_delay_flags;
  ext_class->get_max_size = playout_delay_max_size;
  ext_class->write = playout_delay_write;
  ext_class->read = playout_delay_read;
  gst_element_class_set_static_metadata(element_class, "Playout delay RTP header extension",
                                        GST_RTP_HDREXT_ELEMENT_CLASS, "Asks the receiver for a playout delay range",
                                        "Tovanta");
  gst_rtp_header_extension_class_set_uri(ext_class, tovanta::platform::webrtc::gst::kPlayoutDelayUri);
}

// GObject allocates the instance without running C++ constructors, so the delay gets its default
// value here.
void playout_delay_instance_init(GTypeInstance* instance, gpointer) {
  reinterpret_cast<PlayoutDelayExtension*>(instance)->delay = PlayoutDelay{};
}

// The static local makes registration happen once, even with several threads calling, because
// GObject refuses a second type of the same name.
GType playout_delay_extension_get_type() {
  static const GType type = [] {
    const GTypeInfo info{sizeof(PlayoutDelayExtensionClass),
                         nullptr,
                         nullptr,
                         playout_delay_class_init,
                         nullptr,
                         nullptr,
                         sizeof(PlayoutDelayExtension),
                         0,
                         playout_delay_instance_init,
                         nullptr};
    return g_type_register_static(GST_TYPE_RTP_HEADER_EXTENSION, "TovantaRtpHdrExtPlayoutDelay", &info, GTypeFlags(0));
  }();
  return type;
}

}  // namespace

namespace tovanta::platform::webrtc::gst {

GstRTPHeaderExtension* make_playout_delay_extension(unsigned id, const PlayoutDelay& delay) {
  auto* ext = GST_RTP_HEADER_EXTENSION(g_object_new(playout_delay_extension_get_type(), nullptr));
  // Stored before the element is handed out, because the write callback reads the delay without a
  // lock.
  as_self(ext)->delay = delay;
  gst_rtp_header_extension_set_id(ext, id);
  return ext;
}

}  // namespace tovanta::platform::webrtc::gst
