// The capture commands through the IPC dispatcher on test doubles: the capture worker, the student thumbnails, the
// window and display lists and the one-shot thumbnail.

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "commands/capture.h"
#include "core/base64.h"
#include "fakes/capture_sink.h"
#include "fakes/process_threads.h"
#include "ipc/ipc_fixture.h"
#include "screenshare/capture/thumbnail_jpeg.h"
#include "thumbnail_jpeg_check.h"
#include "thumbnail_support.h"

namespace tovanta::thumbnail_test {
namespace {

using namespace std::chrono_literals;
namespace cap = screenshare::capture;

// Waits (for real, yielding) until `done` holds; false after 10 s.
template <class Pred>
bool eventually(Pred done) {
  // Measured on the real clock, because the work waited for runs on other threads and does not
  // depend on the fake clock.
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::yield();
  }
  return true;
}

// Undoes both layers of an emitted thumbnail. Bad base64 is returned as an error, like a bad JPEG,
// so a test can print the reason.
Result<DecodedJpeg> decode_base64_jpeg(std::string_view base64) {
  auto bytes = base64_decode(base64);
  if (!bytes) return fail(bytes.error());
  // The span only points into `bytes`, which lives until the decoder has returned.
  return decode_jpeg(std::span(reinterpret_cast<const std::uint8_t*>(bytes->data()), bytes->size()));
}

// Sends commands through the dispatcher as the application would, and keeps the worker and the
// thumbnails at hand so that a test can also shut them down or ask for a status directly.
class CaptureCommands : public ipc::testing::IpcTest {
 protected:
  // Declared before the worker and the thumbnails, which are built from its services; members are
  // destroyed in reverse order, so the doubles outlive them.
  Doubles doubles;
  std::shared_ptr<cap::CaptureWorker> worker = std::make_shared<cap::CaptureWorker>(doubles.services());
  std::shared_ptr<cap::StudentThumbnails> thumbnails = std::make_shared<cap::StudentThumbnails>(doubles.services());

  // The commands get the same worker and thumbnails that the fixture holds, so direct calls and
  // commands act on the same sessions.
  void SetUp() override { commands::register_capture_commands(commands, {doubles.services(), worker, thumbnails}); }
  // Ends sessions a test left running before the base fixture is taken down. The shutdown test has
  // already called this, so a second call has to be harmless.
  void TearDown() override {
    thumbnails->shut_down();
    IpcTest::TearDown();
  }

  // Copies the matching events in the order they were emitted. The name must match exactly,
  // including the session part of a thumbnail event.
  std::vector<ipc::testing::TestAppHandle::Emitted> events(std::string_view name) const {
    std::vector<ipc::testing::TestAppHandle::Emitted> found;
    for (auto& event : app.emitted())
      if (event.name == name) found.push_back(event);
    return found;
  }
  // Waits for at least `count` events, since frames are handled on other threads and more may have
  // arrived by the time of the check.
  bool wait_for_events(std::string_view name, std::size_t count) const {
    return eventually([&] { return events(name).size() >= count; });
  }
};

TEST_F(CaptureCommands, RegistrationsMatchTheCommandTable) { EXPECT_TRUE(commands.validate(states)); }

// The end of the process: the worker's cleanup and the thumbnails' shut-down join every thread they started and
// close every capture, whatever was still running.
TEST_F(CaptureCommands, ProcessShutdownLeavesNoThreadOrCapture) {
  // Taken before any capture is started, as the list that must be restored at the end.
  const auto threads_before = fakes::process_thread_names();
  ASSERT_EQ(answer("wgc_capture_init", Json{{"config", Json::object()}}), "null");
  ASSERT_EQ(answer("wgc_capture_start", Json::object()), "null");
  for (const char* id : {"a", "b"})
    ASSERT_EQ(answer("student_thumbnail_start", Json{{"options", {{"session_id", id}}}}), "null");
  // Three streams: one of the worker and one for each thumbnail session. They may open after the
  // start commands have replied, so the test waits for them.
  ASSERT_TRUE(eventually([&] { return doubles.capture->streams().size() == 3; }));
  for (const auto& stream : doubles.capture->streams()) stream->push_frame(picture(64, 36));
  // Guards the final comparison: without extra threads at this point, equal lists at the end would
  // prove nothing.
  EXPECT_GT(fakes::process_thread_names().size(), threads_before.size());

  worker->shut_down();
  thumbnails->shut_down();
  // No waiting here: both shutdown calls must have closed their captures by the time they return.
  for (const auto& stream : doubles.capture->streams()) EXPECT_TRUE(stream->closed());
  EXPECT_EQ(fakes::process_thread_names(), threads_before);
  // A command after the shutdown is answered with an error at once; it must not wait for a worker
  // that has ended.
  EXPECT_EQ(answer("wgc_capture_is_running", Json::object()), "rejected: Send error: sending on a closed channel");
}

// Walks through one capture's life. Stop and cleanup are accepted when there is nothing to stop,
// while start needs an earlier init.
TEST_F(CaptureCommands, WorkerLifecycleAndFrameEvents) {
  EXPECT_EQ(answer("wgc_capture_is_running", Json::object()), "false");
  EXPECT_EQ(answer("wgc_capture_stop", Json::object()), "null");
  EXPECT_EQ(answer("wgc_capture_cleanup", Json::object()), "null");
  EXPECT_EQ(answer("wgc_capture_start", Json::object()), "rejected: Capture not initialized");

  // The log line checked next lists the defaults that fill an empty config, screen 0 and 30 frames
  // per second among them.
  fakes::ScopedCapture logs;
  EXPECT_EQ(answer("wgc_capture_init", Json{{"config", Json::object()}}), "null");
  EXPECT_TRUE(logs.sink().contains(
      "[WGC] Initializing capture with config: WgcCaptureConfigInput { target_window: None, target_width: 1920, "
      "target_height: 1080, frame_rate: 30, capture_entire_screen: true, screen_index: 0, use_coordinates: false, "
      "monitor_x: 0, monitor_y: 0 }"));
  // A failed init keeps the capture made before it.
  EXPECT_EQ(
      answer("wgc_capture_init", Json{{"config", {{"capture_entire_screen", false}, {"target_window", nullptr}}}}),
      "rejected: Failed to create capture item: Error { code: 0, message: \"No capture target specified\" }");
  // Works although the last init was refused, and the monitor checked below is the one of the
  // first init.
  EXPECT_EQ(answer("wgc_capture_start", Json::object()), "null");
  auto stream = wait_for_stream(*doubles.capture);
  ASSERT_TRUE(stream);
  EXPECT_EQ(stream->target.monitor, kLeft);
  // The stream is opened with a limit of 60 frames per second, although the config's frame_rate is
  // 30.
  EXPECT_EQ(stream->options.max_fps, 60u);
  EXPECT_EQ(answer("wgc_capture_is_running", Json::object()), "true");
  // A second start must not open another stream beside the running one.
  EXPECT_EQ(answer("wgc_capture_start", Json::object()), "rejected: Capture already started");

  stream->push_frame(picture(640, 360));  // 921,600 bytes: carried
  ASSERT_TRUE(wait_for_events("wgc-frame-captured", 1));
  doubles.clock.advance(1s);
  stream->push_frame(picture(1920, 1080));  // 8,294,400 bytes: only its size
  ASSERT_TRUE(wait_for_events("wgc-frame-captured", 2));
  const auto carried = parse_json(events("wgc-frame-captured")[0].payload).value();
  EXPECT_EQ(carried["width"], 640);
  // Frames are numbered from 0, so the large frame that follows is number 1.
  EXPECT_EQ(carried["frame_number"], 0);
  EXPECT_EQ(carried["data_size"], 921600);
  // The decoded length equals data_size, 640 x 360 x 4 bytes: the event carries the raw picture,
  // not a compressed one.
  EXPECT_EQ(base64_decode(carried["data_base64"].get<std::string>())->size(), 921600u);
  const auto large = events("wgc-frame-captured")[1].payload;
  // Both ends of the text are compared, which leaves out the timestamp but still fixes the key
  // order. The empty data_base64 beside the full data_size tells the receiver that the picture was
  // left out.
  EXPECT_TRUE(large.starts_with(R"({"width":1920,"height":1080,"timestamp":)")) << large.substr(0, 80);
  EXPECT_TRUE(large.ends_with(R"(,"frame_number":1,"data_base64":"","data_size":8294400})")) << large;

  EXPECT_EQ(answer("wgc_capture_stop", Json::object()), "null");
  EXPECT_TRUE(stream->closed());
  EXPECT_EQ(answer("wgc_capture_is_running", Json::object()), "false");
  // A stopped capture cannot be started again: it is still there, so the error is not the "not
  // initialized" one, but its frame handler can no longer be set. Only after cleanup does start
  // report a missing init.
  EXPECT_TRUE(answer("wgc_capture_start", Json::object()).starts_with("rejected: Failed to set frame handler: "));
  EXPECT_EQ(answer("wgc_capture_cleanup", Json::object()), "null");
  EXPECT_EQ(answer("wgc_capture_start", Json::object()), "rejected: Capture not initialized");

  // Refused while the arguments are read, so the request does not get as far as creating a
  // capture.
  EXPECT_EQ(
      answer("wgc_capture_init", Json{{"config", {{"frame_rate", -1}}}}),
      "rejected: invalid args `config` for command `wgc_capture_init`: invalid value: integer `-1`, expected u32");
}

// A record sent as an array carries every field: a short one is refused although the missing fields have defaults.
TEST_F(CaptureCommands, ShortRecordArraysAreRefused) {
  // Each case sends an array with too few elements where an object with missing fields would be
  // filled from defaults, as the empty config object in the other tests is. The reply names both
  // the length received and the length expected.
  struct Case {
    std::string command;
    Json args;
    std::string reply;
  };
  const std::vector<Case> cases = {
      {"wgc_capture_init", Json{{"config", Json::array()}},
       "rejected: invalid args `config` for command `wgc_capture_init`: invalid length 0, expected struct "
       "WgcCaptureConfigInput with 9 elements"},
      {"wgc_capture_thumbnail", Json{{"options", Json::array()}},
       "rejected: invalid args `options` for command `wgc_capture_thumbnail`: invalid length 0, expected struct "
       "WgcThumbnailOptions with 5 elements"},
      {"student_thumbnail_start", Json{{"options", {"s"}}},
       "rejected: invalid args `options` for command `student_thumbnail_start`: invalid length 1, expected struct "
       "StudentThumbnailStartOptions with 7 elements"},
  };
  for (const auto& c : cases) EXPECT_EQ(answer(c.command, c.args), c.reply);
  // None of the refused requests may have opened a stream, and the worker still answers
  // afterwards.
  EXPECT_TRUE(doubles.capture->streams().empty());
  EXPECT_EQ(answer("wgc_capture_is_running", Json::object()), "false");
}

// A request that throws on the worker answers its error; the worker is gone after it, so the next call fails at
// once with the closed channel instead of waiting for ever, and the running capture is released.
TEST_F(CaptureCommands, AThrowingRequestEndsTheWorkerAndLaterCallsFailAtOnce) {
  EXPECT_EQ(answer("wgc_capture_init", Json{{"config", Json::object()}}), "null");
  EXPECT_EQ(answer("wgc_capture_start", Json::object()), "null");
  auto stream = wait_for_stream(*doubles.capture);
  ASSERT_TRUE(stream);

  // Init looks up the monitors on the worker, so the exception is thrown inside the worker while
  // it handles the request.
  doubles.layout->throw_from_monitors("layout exploded");
  // "Recv error" means that the request was taken but its handling failed. The later calls get
  // "Send error" because nobody is left to take them.
  EXPECT_EQ(answer("wgc_capture_init", Json{{"config", Json::object()}}),
            "rejected: Recv error: the worker failed: layout exploded");
  // The stream may be closed slightly after the reply, so this waits instead of checking once.
  EXPECT_TRUE(eventually([&] { return stream->closed(); }));
  for (const char* command : {"wgc_capture_is_running", "wgc_capture_stop", "wgc_capture_init"}) {
    // All three commands get the same arguments; the two that take no config must still give the
    // closed-channel error.
    EXPECT_EQ(answer(command, Json{{"config", Json::object()}}), "rejected: Send error: sending on a closed channel")
        << command;
  }
}

// Dots in the session id become underscores in the event name only: room.1.a is sent as room_1_a,
// while the payload and the status command keep the id as given.
TEST_F(CaptureCommands, ThumbnailFramesUnderADottedSessionId) {
  EXPECT_EQ(answer("student_thumbnail_start", Json{{"options", {{"session_id", "room.1.a"}}}}), "null");
  auto stream = wait_for_stream(*doubles.capture);
  ASSERT_TRUE(stream);
  EXPECT_EQ(stream->target.monitor, kLeft);
  // A thumbnail stream is limited to 2 frames per second, against 60 for the worker's capture.
  EXPECT_EQ(stream->options.max_fps, 2u);
  stream->push_frame(picture(1920, 1080));
  ASSERT_TRUE(wait_for_events("student-thumbnail-frame:room_1_a", 1));
  const auto event = events("student-thumbnail-frame:room_1_a")[0];
  EXPECT_TRUE(event.payload.starts_with(R"({"session_id":"room.1.a","data":")")) << event.payload.substr(0, 60);
  const auto payload = parse_json(event.payload).value();
  EXPECT_EQ(payload["width"], 426);
  // 426 x 1080 / 1920 is 239.625, and the fraction is cut off, not rounded up to 240.
  EXPECT_EQ(payload["height"], 239);
  EXPECT_EQ(payload["timestamp"], doubles.clock.unix_time_ms());
  const auto jpeg = decode_base64_jpeg(payload["data"].get<std::string>());
  ASSERT_TRUE(jpeg) << jpeg.error();
  EXPECT_EQ(jpeg->width, 426);
  // The limit applies to the JPEG itself, not to the longer base64 text.
  EXPECT_LE(base64_decode(payload["data"].get<std::string>())->size(), cap::kThumbnailMaxBytes);

  // The event can be seen before the session has counted its frame. Waiting for the count makes
  // sure that the frame is recorded before the clock moves; otherwise the age below might not be
  // 5000.
  ASSERT_TRUE(eventually([&] { return thumbnails->status("room.1.a")["frames_emitted"] == 1; }));
  // The clock has stood still since the start, so both the age of the last frame and the time
  // since the start become 5000 ms.
  doubles.clock.advance(5s);
  EXPECT_EQ(
      answer("student_thumbnail_status", Json{{"sessionId", "room.1.a"}}),
      R"({"alive":true,"frames_emitted":1,"last_frame_age_ms":5000,"since_start_ms":5000,"start_failed":false,"known":true})");

  fakes::ScopedCapture logs;
  EXPECT_EQ(answer("student_thumbnail_stop", Json{{"sessionId", "room.1.a"}}), "null");
  EXPECT_TRUE(stream->closed());
  EXPECT_TRUE(logs.sink().contains("[StudentThumbnail] capture stopped for session: room.1.a"));
  // Stopping forgets the session: the status of a stopped id has known set to false and its
  // counters back at zero.
  EXPECT_EQ(
      answer("student_thumbnail_status", Json{{"sessionId", "room.1.a"}}),
      R"({"alive":false,"frames_emitted":0,"last_frame_age_ms":null,"since_start_ms":0,"start_failed":false,"known":false})");
}

// A requested size of 10 is raised to a width of 32, which for a 2560 x 1440 picture gives a
// height of 18. A monitor is picked by point only when both coordinates are given: monitor_x 2000
// alone would lie on the right monitor, yet the left one is used.
TEST_F(CaptureCommands, ThumbnailCaptureSettingsFromTheOptions) {
  struct Case {
    Json options;
    platform::CaptureMonitorId monitor;
    std::uint32_t jpeg_width, jpeg_height;
  };
  const Case cases[] = {
      {{{"session_id", "tiny"}, {"width", 10}, {"height", 10}}, kLeft, 32, 18},
      {{{"session_id", "one-coordinate"}, {"monitor_x", 2000}}, kLeft, 426, 239},
      {{{"session_id", "point"}, {"monitor_x", 1920}, {"monitor_y", 0}, {"quality", 255}}, kRight, 426, 239},
  };
  // The sessions of earlier cases keep running, so each case waits for the next stream by number
  // instead of taking the first.
  std::size_t opened = 0;
  for (const auto& c : cases) {
    const auto id = c.options["session_id"].get<std::string>();
    ASSERT_EQ(answer("student_thumbnail_start", Json{{"options", c.options}}), "null") << id;
    auto stream = wait_for_stream(*doubles.capture, ++opened);
    ASSERT_TRUE(stream);
    EXPECT_EQ(stream->target.monitor, c.monitor) << id;
    stream->push_frame(picture(2560, 1440));
    ASSERT_TRUE(wait_for_events("student-thumbnail-frame:" + id, 1)) << id;
    const auto payload = parse_json(events("student-thumbnail-frame:" + id)[0].payload).value();
    EXPECT_EQ(payload["width"], c.jpeg_width) << id;
    EXPECT_EQ(payload["height"], c.jpeg_height) << id;
  }

  // Quality is an eight-bit number: 255 was accepted above, and 256 is refused instead of wrapping
  // to 0.
  EXPECT_EQ(answer("student_thumbnail_start", Json{{"options", {{"session_id", "q"}, {"quality", 256}}}}),
            "rejected: invalid args `options` for command `student_thumbnail_start`: invalid value: integer `256`, "
            "expected u8");
  // The session id is the one field without a default here; every other option may be left out.
  EXPECT_EQ(answer("student_thumbnail_start", Json{{"options", {{"width", 100}}}}),
            "rejected: invalid args `options` for command `student_thumbnail_start`: missing field `session_id`");
}

// Starting an id that is already running replaces its session. Two captures under one id would
// send their frames to the same event.
TEST_F(CaptureCommands, RestartingAnIdStopsAndJoinsTheOldSessionFirst) {
  fakes::ScopedCapture logs;
  ASSERT_EQ(answer("student_thumbnail_start", Json{{"options", {{"session_id", "s"}}}}), "null");
  auto first = wait_for_stream(*doubles.capture, 1);
  ASSERT_TRUE(first);
  ASSERT_EQ(answer("student_thumbnail_start", Json{{"options", {{"session_id", "s"}}}}), "null");
  // The old capture was stopped before the reply, so it was gone before the new one opened.
  EXPECT_TRUE(first->closed());
  EXPECT_TRUE(logs.sink().contains("[StudentThumbnail] replaced existing capture session before start: s"));
  auto second = wait_for_stream(*doubles.capture, 2);
  ASSERT_TRUE(second);
  EXPECT_FALSE(second->closed());
  EXPECT_EQ(answer("student_thumbnail_stop", Json{{"sessionId", "s"}}), "null");
  // Stop acts on the second session, which shows that the id now belongs to the replacement.
  EXPECT_TRUE(second->closed());
}

// Two starts of one id racing: the later insertion displaces the session the other start inserted meanwhile, and
// that session's capture is stopped too instead of running on with nothing to stop it.
TEST_F(CaptureCommands, ConcurrentStartsLeaveNoCaptureBehind) {
  // Holds the first start at its next clock read, before it has inserted its session. This has to
  // be set before the call is made, and it holds one read only, so the second start below can
  // pass.
  doubles.test_clock->hold_next_read();
  // Does not wait for the reply, which cannot come until the clock is released.
  auto held = call("student_thumbnail_start", Json{{"options", {{"session_id", "race"}}}});
  // Without this wait the second start might read the clock first and be held in place of the
  // first, which would block the test.
  ASSERT_TRUE(doubles.test_clock->wait_until_held());
  ASSERT_EQ(answer("student_thumbnail_start", Json{{"options", {{"session_id", "race"}}}}), "null");
  auto meanwhile = wait_for_stream(*doubles.capture, 1);
  ASSERT_TRUE(meanwhile);
  // The held start now goes on and inserts its session over the one made meanwhile.
  doubles.test_clock->release();
  ASSERT_EQ(held.wait(), "null");
  // Checked right after the reply: the displaced session must be stopped by then, since no later
  // command could reach it under this id.
  EXPECT_TRUE(meanwhile->closed());
  auto kept = wait_for_stream(*doubles.capture, 2);
  ASSERT_TRUE(kept);
  EXPECT_FALSE(kept->closed());
  EXPECT_EQ(answer("student_thumbnail_stop", Json{{"sessionId", "race"}}), "null");
  EXPECT_TRUE(kept->closed());
}

// Stopping an unknown id succeeds without a log line. A start that fails is not an error of the
// command either: the reply is null, because the capture is opened afterwards, and the failure
// shows only in the status.
TEST_F(CaptureCommands, UnknownSessionsAndFailedStarts) {
  fakes::ScopedCapture logs;
  EXPECT_EQ(answer("student_thumbnail_stop", Json{{"sessionId", "nobody"}}), "null");
  EXPECT_FALSE(logs.sink().contains("[StudentThumbnail]"));

  // With no monitors left, there is nothing for the session to capture.
  doubles.layout->set_monitors({});
  ASSERT_EQ(answer("student_thumbnail_start", Json{{"options", {{"session_id", "dark"}}}}), "null");
  ASSERT_TRUE(eventually([&] { return thumbnails->status("dark")["start_failed"] == true; }));
  const auto status = parse_json(answer("student_thumbnail_status", Json{{"sessionId", "dark"}})).value();
  EXPECT_EQ(status["alive"], false);
  // The failed session stays known until it is stopped, so a caller can tell a failed start from
  // an id that was never started.
  EXPECT_EQ(status["known"], true);
  EXPECT_TRUE(logs.sink().contains("[StudentThumbnail] init failed: Failed to create capture item: "));
}

// Width and height come from the edges of the rectangle: 4480 - 1920 = 2560. The index counts from
// 0 but the name from 1, and the layout's own monitor ids 5 and 6 do not appear.
TEST_F(CaptureCommands, DisplayList) {
  doubles.layout->set_monitors({{5, {0, 0, 1920, 1080}, false}, {6, {1920, 0, 4480, 1440}, true}});
  EXPECT_EQ(answer("wgc_get_displays", Json::object()),
            R"([{"index":0,"name":"Display 1 - 1920x1080","x":0,"y":0,"width":1920,"height":1080,"is_primary":false},)"
            R"({"index":1,"name":"Display 2 (Primary) - 2560x1440","x":1920,"y":0,"width":2560,"height":1440,)"
            R"("is_primary":true}])");
  // If the desktop cannot be read, both lists come back empty instead of rejecting the call.
  doubles.layout->set_failure("cannot open the X display");
  EXPECT_EQ(answer("wgc_get_displays", Json::object()), "[]");
  EXPECT_EQ(answer("wgc_get_windows", Json::object()), "[]");
}

// Each window but the first tests one rule. Dropped are hidden, minimised, untitled, unplaced and
// off-screen windows, those narrower than 100, and the exact title "Program Manager"; a title that
// only begins with it stays. Exactly 100 x 100 is still large enough. Window 11 starts on the
// first monitor, but its centre, x = 2000, lies on the second, and it is kept.
TEST_F(CaptureCommands, WindowListFilters) {
  using platform::DesktopRect;
  doubles.layout->set_windows({
      {1, "Worksheet", true, false, DesktopRect{100, 100, 900, 700}},
      {2, "Hidden", false, false, DesktopRect{100, 100, 900, 700}},
      {3, "Minimised", true, true, DesktopRect{100, 100, 900, 700}},
      {4, "", true, false, DesktopRect{100, 100, 900, 700}},
      {5, "Program Manager", true, false, DesktopRect{100, 100, 900, 700}},
      {6, "Program Manager notes", true, false, DesktopRect{100, 100, 900, 700}},
      {7, "Narrow", true, false, DesktopRect{0, 0, 99, 400}},
      {8, "Square", true, false, DesktopRect{0, 0, 100, 100}},
      {9, "Off screen", true, false, DesktopRect{5000, 0, 5400, 400}},
      {10, "No place", true, false, std::nullopt},
      {11, "Centre on the second monitor", true, false, DesktopRect{1800, 0, 2200, 400}},
  });
  EXPECT_EQ(answer("wgc_get_windows", Json::object()),
            R"([{"hwnd":1,"title":"Worksheet","width":800,"height":600},)"
            R"({"hwnd":6,"title":"Program Manager notes","width":800,"height":600},)"
            R"({"hwnd":8,"title":"Square","width":100,"height":100},)"
            R"({"hwnd":11,"title":"Centre on the second monitor","width":400,"height":400}])");
}

// Captures a single frame and returns it in the reply. The default limit turns 2560 x 1440 into
// 320 x 180, and a max_dim of 10 is raised to 32, giving 32 x 18. Without a source_kind, the left
// screen is captured.
TEST_F(CaptureCommands, OneShotThumbnailIsAJpegDataUrl) {
  struct Case {
    Json options;
    platform::CaptureMonitorId monitor;
    std::uint32_t width, height;  // of the picture pushed
    int jpeg_width, jpeg_height;
  };
  const Case cases[] = {
      {{{"source_kind", "screen"}}, kLeft, 2560, 1440, 320, 180},
      {{{"source_kind", "screen"}, {"monitor_x", 1920}, {"monitor_y", 0}, {"max_dim", 10}}, kRight, 2560, 1440, 32, 18},
      {Json::object(), kLeft, 200, 100, 200, 100},  // smaller than the limit: kept
  };
  std::size_t opened = 0;
  for (const auto& c : cases) {
    // The command replies only after a frame has arrived, so it runs on another thread while this
    // one finds the stream and pushes the picture.
    auto reply = std::async(std::launch::async, [&] {
      return answer("wgc_capture_thumbnail", Json{{"options", c.options}});
    });
    auto stream = wait_for_stream(*doubles.capture, ++opened);
    ASSERT_TRUE(stream);
    EXPECT_EQ(stream->target.monitor, c.monitor);
    stream->push_frame(picture(c.width, c.height));
    const auto url = reply.get();
    ASSERT_TRUE(url.starts_with("\"data:image/jpeg;base64,")) << url.substr(0, 60);
    // The reply is a JSON string. Its opening quote and the 23 characters of the prefix make 24 to
    // skip, and taking 25 off the length also drops the closing quote.
    const auto jpeg = decode_base64_jpeg(url.substr(24, url.size() - 25));
    ASSERT_TRUE(jpeg) << jpeg.error();
    EXPECT_EQ(jpeg->width, c.jpeg_width);
    EXPECT_EQ(jpeg->height, c.jpeg_height);
    // The capture is closed before the reply is sent, so no wait is needed.
    EXPECT_TRUE(stream->closed());
  }

  // Without a window handle the request is refused with its own message; a handle that names no
  // window fails later, when the capture item is created.
  EXPECT_EQ(answer("wgc_capture_thumbnail", Json{{"options", {{"source_kind", "window"}}}}),
            "rejected: window thumbnail requires hwnd");
  EXPECT_EQ(answer("wgc_capture_thumbnail", Json{{"options", {{"source_kind", "window"}, {"hwnd", 77}}}}),
            "rejected: init: Failed to create capture item: Error { code: 3, message: \"BadWindow (invalid Window "
            "parameter)\" }");
  // Neither refused window request may have opened a stream.
  EXPECT_EQ(doubles.capture->streams().size(), opened);
  // Null is not the same as a missing field: leaving max_dim out selects the default, while null
  // is a type error.
  EXPECT_EQ(answer("wgc_capture_thumbnail", Json{{"options", {{"max_dim", nullptr}}}}),
            "rejected: invalid args `options` for command `wgc_capture_thumbnail`: invalid type: null, expected u32");
}

TEST_F(CaptureCommands, OneShotThumbnailTimesOutAfter800Ms) {
  fakes::ScopedCapture logs;
  auto reply = std::async(std::launch::async, [&] {
    return answer("wgc_capture_thumbnail", Json{{"options", {{"source_kind", "screen"}}}});
  });
  auto stream = wait_for_stream(*doubles.capture);
  ASSERT_TRUE(stream);
  // The command's timeout must be waiting on the fake clock before time moves; otherwise the 800
  // ms would be counted from a later moment.
  doubles.clock.wait_for_pending(1);
  doubles.clock.advance(799ms);
  // At 799 ms there must be no reply yet; the next millisecond brings the timeout.
  EXPECT_EQ(reply.wait_for(0s), std::future_status::timeout);
  doubles.clock.advance(1ms);
  EXPECT_EQ(reply.get(), "rejected: thumbnail capture timed out");
  // The timeout path must release the stream too, although no frame ever arrived.
  EXPECT_TRUE(stream->closed());
  EXPECT_TRUE(logs.sink().contains("[WGC] thumbnail capture failed: thumbnail capture timed out"));
}

}  // namespace
}  // namespace tovanta::thumbnail_test
