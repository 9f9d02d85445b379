// The native side of the browser interop test: offers a broadcast video to one peer and streams a test pattern.
// Signalling is one JSON object per line: the offer on stdout, the answer on stdin, then {"type":"streaming"}.

#include <gst/app/gstappsink.h>
#include <gst/gst.h>

#include <chrono>
#include <condition_variable>
#include <iostream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>

#include "platform/linux/webrtc/gst_webrtc_engine.h"
#include "platform/linux/webrtc/rtc_test_support.h"

namespace rtc = tovanta::platform::webrtc;
using namespace std::chrono_literals;

namespace {

// Runs the offering peer as a process of its own, steered over stdin and stdout. The order is
// fixed: create the offer, apply it locally, gather candidates, print it, read the answer, wait
// for the connection, then stream. Completion callbacks are turned into blocking calls so that
// main reads from top to bottom. Errors go to stderr, which keeps stdout to the JSON lines, and a
// failed signalling step ends the process with status 1.
int die(const std::string& text) {
  std::cerr << "interop sender: " << text << std::endl;
  return 1;
}

// The mutex is not yet held while start runs, so a callback that fires at once, on this same
// thread, can take it. The predicate then finds the result already there and the wait returns
// without needing a notification.
template <class T>
tovanta::Result<T> wait_for(const std::function<void(rtc::Completion<T>)>& start) {
  std::mutex mutex;
  std::condition_variable done;
  std::optional<tovanta::Result<T>> result;
  start([&](tovanta::Result<T> r) {
    std::lock_guard lock(mutex);
    result = std::move(r);
    done.notify_all();
  });
  std::unique_lock lock(mutex);
  if (!done.wait_for(lock, 20s, [&] { return result.has_value(); })) return tovanta::fail("timed out");
  return std::move(*result);
}

}  // namespace

int main(int argc, char** argv) {
  gst_init(&argc, &argv);
  // gst_init has removed GStreamer's own options by now, so the remaining arguments are width and
  // height.
  const int width = argc > 1 ? std::stoi(argv[1]) : 640;
  const int height = argc > 2 ? std::stoi(argv[2]) : 480;
  auto engine = rtc::make_gst_webrtc_engine();
  if (!engine) return die(engine.error());
  auto settings = tovanta::rtc_test::broadcast_settings();
  settings.network_types = {rtc::NetworkType::udp4};
  auto api = (*engine)->create_api(settings).value();
  auto source = api->create_video_source(tovanta::rtc_test::broadcast_track("interop")).value();
  auto pc = api->create_peer_connection({}).value();
  auto sender = pc->add_video(source).value();

  auto offer = wait_for<rtc::SessionDescription>([&](auto done) { pc->create_offer(done); });
  if (!offer) return die("offer: " + offer.error());
  std::mutex mutex;
  std::condition_variable changed;
  bool gathered = false;
  // Registered before the local description is set, because setting it starts the gathering.
  pc->when_gathering_complete([&] {
    std::lock_guard lock(mutex);
    gathered = true;
    changed.notify_all();
  });
  if (auto set = wait_for<void>([&](auto done) { pc->set_local_description(*offer, done); }); !set)
    return die("local description: " + set.error());
  {
    std::unique_lock lock(mutex);
    // The outcome is not checked: after 10 s the offer goes out with the candidates found so far.
    changed.wait_for(lock, 10s, [&] { return gathered; });
  }
  // The description is read back from the connection, since the offer created earlier predates
  // gathering. std::endl flushes, without which a reader on a pipe could wait for a buffered line.
  std::cout << nlohmann::json{{"type", "offer"}, {"sdp", pc->local_description()->sdp}}.dump() << std::endl;

  std::string line;
  if (!std::getline(std::cin, line)) return die("no answer on stdin");
  const auto answer = nlohmann::json::parse(line);
  rtc::SessionDescription remote{rtc::SdpType::answer, answer.at("sdp").get<std::string>()};
  if (auto set = wait_for<void>([&](auto done) { pc->set_remote_description(remote, done); }); !set)
    return die("remote description: " + set.error());
  // 400 rounds of 50 ms give the connection about 20 s.
  for (int i = 0; i < 400 && pc->connection_state() != rtc::PeerConnectionState::connected; ++i)
    std::this_thread::sleep_for(50ms);
  if (pc->connection_state() != rtc::PeerConnectionState::connected) return die("not connected");
  std::cout << nlohmann::json{{"type", "streaming"}}.dump() << std::endl;

  // alignment=au makes each sample one whole access unit, and key-int-max=30 at 30 frames per
  // second brings a keyframe at least once a second.
  const auto description = "videotestsrc is-live=true pattern=ball ! video/x-raw,width=" + std::to_string(width) +
                           ",height=" + std::to_string(height) +
                           ",framerate=30/1 ! x264enc tune=zerolatency speed-preset=ultrafast key-int-max=30 ! "
                           "video/x-h264,profile=constrained-baseline,stream-format=byte-stream,alignment=au ! "
                           "appsink name=out sync=false";
  GstElement* encoder = gst_parse_launch(description.c_str(), nullptr);
  GstElement* sink = gst_bin_get_by_name(GST_BIN(encoder), "out");
  gst_element_set_state(encoder, GST_STATE_PLAYING);
  const std::vector<std::shared_ptr<rtc::VideoSender>> targets{sender};
  for (int frame = 0; frame < 600; ++frame) {  // at most 20 s; the test ends us earlier
    GstSample* sample = gst_app_sink_pull_sample(GST_APP_SINK(sink));
    // A null sample means the stream has ended or the sink has stopped.
    if (sample == nullptr) break;
    GstBuffer* buffer = gst_sample_get_buffer(sample);
    GstMapInfo map;
    if (gst_buffer_map(buffer, &map, GST_MAP_READ)) {
      const auto written = source->write_sample({{map.data, map.data + map.size}, 33'333}, targets);
      // A failed write is reported and streaming goes on with the next frame.
      if (!written) std::cerr << "interop sender: write: " << written.error() << std::endl;
      gst_buffer_unmap(buffer, &map);
    }
    gst_sample_unref(sample);
  }
  gst_element_set_state(encoder, GST_STATE_NULL);
  // gst_bin_get_by_name returned a reference of its own, so the sink is released apart from the
  // pipeline that contains it.
  gst_object_unref(sink);
  gst_object_unref(encoder);
  pc->close();
  return 0;
}
