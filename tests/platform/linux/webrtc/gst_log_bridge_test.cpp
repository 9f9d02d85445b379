// The bridge of GStreamer's transport log lines: a DTLS connection's finished handshake is told once per
// connection, not on every packet that follows.

#include <gmock/gmock.h>
#include <gst/gst.h>
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "platform/linux/webrtc/gst_internal.h"

namespace tovanta::platform::webrtc::gst {
namespace {

using ::testing::ElementsAre;

// Feeds hand-made log lines to GStreamer's logger and checks what the bridge passes to its
// handler. Two plain GObjects stand in for two connections, and two debug categories named after
// elements are the sources. The handler collects the lines in a vector, which is compared after
// logging ends. A repeated line is dropped by category, text and object together, so the test
// varies each of them.
GST_DEBUG_CATEGORY_STATIC(dtls_category);
GST_DEBUG_CATEGORY_STATIC(other_category);

TEST(GstLogBridge, TellsACompletedDtlsHandshakeOncePerConnection) {
  gst_init(nullptr, nullptr);
  GST_DEBUG_CATEGORY_INIT(dtls_category, "dtlsconnection", 0, "test");
  GST_DEBUG_CATEGORY_INIT(other_category, "webrtcbin", 0, "test");
  std::mutex mutex;
  std::vector<std::string> lines;
  set_log_handler(EngineLogLevel::info, [&](EngineLogLevel, std::string line) {
    std::lock_guard lock(mutex);
    lines.push_back(std::move(line));
  });
  GObject* first = G_OBJECT(g_object_new(G_TYPE_OBJECT, nullptr));
  GObject* second = G_OBJECT(g_object_new(G_TYPE_OBJECT, nullptr));
  const auto log = [](GstDebugCategory* category, GObject* object, const char* text) {
    gst_debug_log(category, GST_LEVEL_INFO, __FILE__, "test", __LINE__, object, "%s", text);
  };
  // Eight calls give five lines: three handshakes on the first object and two on the second shrink
  // to one each, while the two other dtlsconnection lines and the webrtcbin line pass.
  for (int packet = 0; packet < 3; ++packet) log(dtls_category, first, "handshake is completed");
  log(dtls_category, second, "handshake is completed");
  log(dtls_category, second, "handshake is completed");
  log(dtls_category, first, "other news");
  log(dtls_category, first, "other news");
  log(other_category, first, "handshake is completed");  // not the DTLS element's line
  // The handler refers to the mutex and vector on this stack, so it is removed before they go.
  set_log_handler(std::nullopt, {});
  g_object_unref(first);
  g_object_unref(second);
  EXPECT_THAT(lines, ElementsAre("dtlsconnection: handshake is completed", "dtlsconnection: handshake is completed",
                                 "dtlsconnection: other news", "dtlsconnection: other news",
                                 "webrtcbin: handshake is completed"));
}

}  // namespace
}  // namespace tovanta::platform::webrtc::gst
