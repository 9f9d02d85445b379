// GStreamer's transport log categories (webrtc*, nice*, dtls*, sctp*) handed to one process-wide handler.
// GStreamer's debug system is process-wide, so the bridge is too; its log function runs on streaming threads and
// only formats the line and calls the handler. The DTLS connection reports its finished handshake at info level on
// every packet it receives afterwards; the bridge passes that line on once per connection.

#include <fmt/format.h>
#include <gst/gst.h>

#include <array>
#include <memory>
#include <mutex>
#include <string_view>

#include "platform/linux/webrtc/gst_internal.h"

namespace tovanta::platform::webrtc::gst {

namespace {

using Handler = std::function<void(EngineLogLevel, std::string)>;

constexpr std::array<const char*, 4> kCategoryPatterns = {"webrtc*", "nice*", "dtls*", "sctp*"};

std::mutex g_mutex;
std::shared_ptr<const Handler> g_handler;
bool g_installed = false;

constexpr std::string_view kHandshakeCompleted = "handshake is completed";

// True the first time an object reports its completed handshake. The mark lives on the object, so it goes with it
// and a later connection at the same address is told again.
bool first_handshake_report(GObject* object) {
  static const GQuark mark = g_quark_from_static_string("tovanta-dtls-handshake-logged");
  if (object == nullptr) return true;
  if (g_object_get_qdata(object, mark) != nullptr) return false;
  g_object_set_qdata(object, mark, GINT_TO_POINTER(1));
  return true;
}

bool is_transport_category(std::string_view name) {
  return name.starts_with("webrtc") || name.starts_with("nice") || name.starts_with("dtls") || name.starts_with("sctp");
}

EngineLogLevel engine_level(GstDebugLevel level) {
  switch (level) {
    case GST_LEVEL_ERROR:
      return EngineLogLevel::error;
    case GST_LEVEL_WARNING:
    case GST_LEVEL_FIXME:
      return EngineLogLevel::warning;
    case GST_LEVEL_INFO:
      return EngineLogLevel::info;
    case GST_LEVEL_DEBUG:
      return EngineLogLevel::debug;
    default:
      return EngineLogLevel::verbose;
  }
}

GstDebugLevel gst_level(std::optional<EngineLogLevel> level) {
  if (!level) return GST_LEVEL_NONE;
  switch (*level) {
    case EngineLogLevel::error:
      return GST_LEVEL_ERROR;
    case EngineLogLevel::warning:
      return GST_LEVEL_WARNING;
    case EngineLogLevel::info:
      return GST_LEVEL_INFO;
    case EngineLogLevel::debug:
      return GST_LEVEL_DEBUG;
    case EngineLogLevel::verbose:
      return GST_LEVEL_LOG;
  }
  return GST_LEVEL_NONE;
}

void log_function(GstDebugCategory* category, GstDebugLevel level, const gchar*, const gchar*, gint, GObject* object,
                  GstDebugMessage* message, gpointer) {
  const char* name = gst_debug_category_get_name(category);
  if (name == nullptr || !is_transport_category(name)) return;
  std::shared_ptr<const Handler> handler;
  {
    std::lock_guard lock(g_mutex);
    handler = g_handler;
  }
  if (!handler) return;
  const gchar* text = gst_debug_message_get(message);
  const std::string_view body = text ? text : "";
  if (std::string_view(name).starts_with("dtls") && body == kHandshakeCompleted && !first_handshake_report(object))
    return;
  (*handler)(engine_level(level), fmt::format("{}: {}", name, body));
}

}  // namespace

void set_log_handler(std::optional<EngineLogLevel> max_level, Handler handler) {
  std::lock_guard lock(g_mutex);
  if (!handler) max_level.reset();
  g_handler = max_level ? std::make_shared<const Handler>(std::move(handler)) : nullptr;
  if (!g_installed && max_level) {
    gst_debug_add_log_function(log_function, nullptr, nullptr);
    // The default function would print the same categories to standard error.
    gst_debug_remove_log_function(gst_debug_log_default);
    gst_debug_set_active(TRUE);
    g_installed = true;
  }
  if (!g_installed) return;
  for (const char* pattern : kCategoryPatterns) gst_debug_set_threshold_for_name(pattern, gst_level(max_level));
}

}  // namespace tovanta::platform::webrtc::gst
