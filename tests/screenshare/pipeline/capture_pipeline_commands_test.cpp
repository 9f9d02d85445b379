// The capture-pipeline commands through the IPC dispatcher: fake capture, scripted encoder, in-memory broadcast
// engine. The pipeline threads run on the real clock here (their passes are not what these tests look at).

#include <gtest/gtest.h>

#include <iostream>

#include "commands/capture_pipeline.h"
#include "fakes/fake_environment.h"
#include "fakes/fake_network_adapters.h"
#include "fakes/fake_webrtc.h"
#include "fakes/process_threads.h"
#include "fakes/run_task.h"
#include "ipc/ipc_fixture.h"
#include "platform/linux/system_clock.h"
#include "screenshare/pipeline/pipeline_support.h"
#include "screenshare/screenshare_state.h"

namespace tovanta::pipeline_test {
namespace {

using screenshare::ScreenShareState;

// Sends the capture-pipeline commands as JSON through the dispatcher and compares the reply text,
// then reads what the commands changed. The pipeline registry, the broadcast sessions, the
// capture's streams and the layout are shared objects: the fixture hands them to the commands in
// SetUp and keeps its own pointers, so a test can look at them between two commands. start_options
// wraps the arguments, a field given by a test replacing the default of the same name. Work on the
// pipelines' own threads is awaited with eventually(), while effects that must be complete when
// the reply arrives are checked at once. The last two tests need no fixture and check the choice
// of a source and the reading of the options.
Json start_options(Json fields) {
  Json options = {{"session_id", "room.1"}, {"source_kind", "screen"}, {"width", 1280}, {"height", 720}, {"fps", 30},
                  {"bitrate", 3'000'000}};
  // A call with {} passes a null Json, not an empty object, and update() throws when its argument
  // is not an object; the check makes {} mean "the defaults".
  if (fields.is_object()) options.update(fields);
  // The command takes a single parameter named options, so the fields sit one level down in the
  // arguments.
  return {{"options", options}};
}

class CapturePipelineCommandsTest : public ipc::testing::IpcTest {
 protected:
  fakes::ScopedCapture log;
  std::shared_ptr<ScreenShareState> state;
  std::shared_ptr<pl::WgcPipelineRegistry> pipelines = std::make_shared<pl::WgcPipelineRegistry>();
  std::shared_ptr<fakes::FakeScreenCapture> capture = std::make_shared<fakes::FakeScreenCapture>();
  std::shared_ptr<FakeLayout> layout = std::make_shared<FakeLayout>();
  // One script is shared by the encoders of the pipelines a test starts, since the factory in
  // SetUp hands the same pointer to each candidate.
  std::shared_ptr<EncoderScript> script = std::make_shared<EncoderScript>();

  void SetUp() override {
    auto adapters = std::make_shared<fakes::FakeNetworkAdapters>();
    adapters->add("Ethernet", 3, {"192.168.1.20"});
    // Matches the index 3 given to the adapter above, so the route leads to an adapter that
    // exists.
    adapters->route_index = 3;
    state = std::make_shared<ScreenShareState>(screenshare::broadcast::BroadcastServices{
        std::make_shared<fakes::FakeWebrtcEngine>(), std::make_shared<fakes::FakeEnvironment>(), adapters});
    ASSERT_TRUE(states.manage(state));
    // Two monitors of equal size side by side. The rectangles hold left, top, right and bottom, so
    // the second one, id 8, begins at x 1920 where the primary ends.
    layout->set_monitors({{kPrimary, {0, 0, 1920, 1080}, true}, {8, {1920, 0, 3840, 1080}, false}});
    // The layout says where monitors and windows are, the capture how large their pictures are.
    // The two fakes know nothing of each other, so each source has to be entered in both under the
    // same id.
    capture->set_monitor(kPrimary, {1920, 1080});
    capture->set_monitor(8, {1920, 1080});
    add_window(*layout, kWindow);
    capture->set_window(kWindow, {800, 600});
    // The last member is a factory that builds a fresh candidate list when called. It captures its
    // own copy of the script pointer rather than the fixture, so it stays valid wherever the
    // services are moved.
    pl::PipelineServices machine{capture, layout, platform::make_system_clock(), [script = script] {
                                   screenshare::EncoderCandidates candidates;
                                   // The only candidate is in the hardware list, which is why the
                                   // encoder identity below reads "hardware":true with a null
                                   // fallbackReason.
                                   candidates.hardware.push_back(std::make_unique<ScriptedCandidate>(script));
                                   return candidates;
                                 }};
    // The registry goes in as a shared pointer, so the entries the commands add or remove are the
    // ones the tests see through pipelines. The services are moved and must not be used here
    // afterwards.
    commands::register_capture_pipeline_commands(commands, {pipelines, std::move(machine)});
  }

  // Pipelines and broadcast sessions end before the runtime.
  void TearDown() override {
    // Printed ahead of the shutdown, so the output ends with the records of the test itself and
    // not with those of the teardown.
    if (HasFailure())
      for (const auto& record : log.sink().records()) std::cerr << record.target << ": " << record.message << "\n";
    // Pipelines go first because their forwarders feed the broadcast sessions cleared on the next
    // line.
    commands::shut_down_wgc_pipelines(*pipelines);
    state->broadcast_sessions.clear();
    IpcTest::TearDown();
  }

  // Payloads are JSON text, so a session id comes back with its quotes: room.1 is compared as
  // "\"room.1\"".
  std::vector<std::string> ended_events() {
    std::vector<std::string> payloads;
    for (const auto& event : app.emitted())
      if (event.name == "wgc-pipeline-ended") payloads.push_back(event.payload);
    return payloads;
  }
  // Returns a borrowed pointer, or null for an id that is not listed. It reads the map without
  // taking the registry's lock, so call it only while no start or stop is under way, and do not
  // keep the pointer past the stop of that session.
  pl::WgcPipelineSession* entry(const std::string& id) {
    auto found = pipelines->sessions.find(id);
    return found == pipelines->sessions.end() ? nullptr : found->second.get();
  }
  std::vector<std::string> lines(std::string_view part) { return logged(log.sink(), part); }
};

TEST_F(CapturePipelineCommandsTest, RegistrationsMatchTheCommandTable) { EXPECT_TRUE(commands.validate(states)); }

// The end of the process: the pipelines' threads are joined and their captures closed, the broadcast sessions they
// fed answer their shutdown, and once the runtime's tasks are aborted none of their forwarders is left.
TEST_F(CapturePipelineCommandsTest, ProcessShutdownLeavesNoThreadTaskOrCapture) {
  // The services' real clock keeps a timer thread of its own from its first timer on; it is not the pipelines'.
  const auto threads = [] {
    auto names = fakes::process_thread_names();
    std::erase(names, "clock-timers");
    return names;
  };
  // Taken after SetUp and before the first start, so the fixture's own threads are part of the
  // baseline.
  const auto threads_before = threads();
  ASSERT_EQ(answer("wgc_pipeline_start", start_options({})), "null");
  ASSERT_EQ(answer("wgc_pipeline_start",
                   start_options({{"session_id", "room.2"}, {"source_kind", "window"}, {"hwnd", kWindow}})),
            "null");
  ASSERT_EQ(pipelines->sessions.size(), 2u);
  // Shows that the thread listing does see the pipelines' threads; without this the check for
  // leftovers at the end could pass while seeing nothing.
  EXPECT_GT(threads().size(), threads_before.size());

  commands::shut_down_wgc_pipelines(*pipelines);
  EXPECT_TRUE(pipelines->sessions.empty());
  // The shutdown is a task on the runtime, so it has to finish before abort_tasks below ends what
  // is still there. The limit of ten seconds turns a session that never answers into a failure
  // instead of a hang.
  ASSERT_TRUE(runtime.block_on(
      screenshare::broadcast::shut_down_broadcast_sessions(state->broadcast_sessions_lock, state->broadcast_sessions),
      std::chrono::seconds(10)));
  EXPECT_TRUE(state->broadcast_sessions.empty());
  EXPECT_EQ(runtime.abort_tasks(std::chrono::seconds(10)), 0u);
  EXPECT_EQ(clock.pending_timers(), 0u);
  // The fake keeps its streams after the pipelines are gone, so a capture that was dropped without
  // being closed would still show here.
  for (const auto& stream : capture->streams()) EXPECT_TRUE(stream->closed());
  // No capture thread is left and nothing was added (a thread of the fixture still starting may have ended).
  const auto after = threads();
  EXPECT_LE(after.size(), threads_before.size());
  // The count alone can hide a leak: if one fixture thread ended and one capture thread stayed,
  // the totals would be equal. The name prefix tells them apart.
  for (const auto& name : after) EXPECT_FALSE(name.starts_with("wgc-")) << name;
}

TEST_F(CapturePipelineCommandsTest, StartSteerAndStopAScreenPipeline) {
  EXPECT_EQ(answer("wgc_pipeline_start", start_options({{"monitor_x", 2000}, {"monitor_y", 10}})), "null");
  EXPECT_EQ(lines("pipeline start requested"),
            std::vector<std::string>{"[WGC] pipeline start requested session=room.1 source=MonitorAt { x: 2000, y: "
                                     "10 } target=1280x720 fps=30 bitrate=3000000"});
  EXPECT_EQ(lines("pipeline started"),
            std::vector<std::string>{
                "[WGC] pipeline started session=room.1 target=1280x720 requested_fps=30 bitrate=3000000"});
  // The point (2000, 10) lies between x 1920 and 3840, thus on monitor 8 and not on the primary,
  // which shows that both coordinates of the options reached the capture.
  EXPECT_EQ(capture->latest_stream()->target.monitor, 8u);
  EXPECT_TRUE(state->broadcast_sessions.contains("room.1"));
  EXPECT_EQ(answer("wgc_pipeline_is_running", Json{{"sessionId", "room.1"}}), "true");
  EXPECT_EQ(answer("screenshare_encoder_identity", Json::object()),
            R"({"hardware":true,"name":"scripted","fallbackReason":null,"effectiveFps":30,"width":1280,"height":720})");

  // Cleared first, so that a request already pending since the start cannot make the check after
  // the command pass.
  entry("room.1")->keyframe_request->store(false);
  EXPECT_EQ(answer("wgc_pipeline_request_keyframe", Json{{"sessionId", "room.1"}}), "true");
  EXPECT_TRUE(entry("room.1")->keyframe_request->load());

  struct Clamp {
    std::uint32_t asked, stored;
  };
  // Rates are held between 150'000 and 20'000'000, and the cases sit on and next to those limits:
  // 0 is raised to 150'000, 150'001 is kept, 20'000'001 is lowered to 20'000'000. The reply is
  // "true" in all of them, so it tells that the session was found, not that the rate was taken
  // unchanged.
  for (const Clamp c : {Clamp{0, 150'000}, Clamp{150'000, 150'000}, Clamp{150'001, 150'001},
                        Clamp{4'000'000, 4'000'000}, Clamp{20'000'001, 20'000'000}, Clamp{50'000'000, 20'000'000}}) {
    EXPECT_EQ(answer("wgc_pipeline_set_bitrate", Json{{"sessionId", "room.1"}, {"bitrateBps", c.asked}}), "true");
    EXPECT_EQ(entry("room.1")->target_bitrate_bps->load(), c.stored) << c.asked;
  }

  EXPECT_EQ(answer("wgc_pipeline_stop", Json{{"sessionId", "room.1"}}), "null");
  EXPECT_EQ(lines("pipeline stopped"), std::vector<std::string>{"[WGC] pipeline stopped for session: room.1"});
  // Checked without waiting: the stop answers only once the capture thread has written its exit
  // line.
  EXPECT_EQ(lines("WGC_CAPTURE_THREAD_EXIT").size(), 1u);
  EXPECT_EQ(answer("wgc_pipeline_is_running", Json{{"sessionId", "room.1"}}), "false");
  EXPECT_EQ(answer("screenshare_encoder_identity", Json::object()), "null");
  // The ended event is for pipelines that end without being asked; a requested stop must not send
  // it.
  EXPECT_TRUE(ended_events().empty());
}

// Stopping an unknown id gives the same "null" as stopping a known one, so callers may stop twice.
// The other three answer "false", and none of the four writes a log record.
TEST_F(CapturePipelineCommandsTest, UnknownSessionsAnswerWithoutSideEffects) {
  EXPECT_EQ(answer("wgc_pipeline_stop", Json{{"sessionId", "nobody"}}), "null");
  EXPECT_EQ(answer("wgc_pipeline_is_running", Json{{"sessionId", "nobody"}}), "false");
  EXPECT_EQ(answer("wgc_pipeline_request_keyframe", Json{{"sessionId", "nobody"}}), "false");
  EXPECT_EQ(answer("wgc_pipeline_set_bitrate", Json{{"sessionId", "nobody"}, {"bitrateBps", 1}}), "false");
  EXPECT_TRUE(log.sink().records().empty());
}

TEST_F(CapturePipelineCommandsTest, StartFailures) {
  EXPECT_EQ(answer("wgc_pipeline_start", start_options({{"source_kind", "window"}})),
            "rejected: window source requires hwnd");
  // The missing hwnd is found before a broadcast session is made, unlike the failing capture
  // further down, which leaves one behind.
  EXPECT_TRUE(state->broadcast_sessions.empty());
  // A null is not the same as an absent field: width has a default, but it applies only when the
  // field is left out.
  EXPECT_EQ(answer("wgc_pipeline_start", start_options({{"width", nullptr}})),
            "rejected: invalid args `options` for command `wgc_pipeline_start`: invalid type: null, expected u32");

  // Only the next open fails, so the later start in this test gets a working capture.
  capture->fail_opens(1, "no shm");
  EXPECT_EQ(answer("wgc_pipeline_start", start_options({})), "rejected: StartCapture: no shm");
  EXPECT_TRUE(state->broadcast_sessions.contains("room.1"));  // the broadcast session stays
  EXPECT_EQ(answer("wgc_pipeline_is_running", Json{{"sessionId", "room.1"}}), "false");

  // The same id starts after the failure, which shows that the failed start left no entry in the
  // registry and that the remaining broadcast session is no obstacle.
  ASSERT_EQ(answer("wgc_pipeline_start", start_options({})), "null");
  // The unchanged count after the second start shows that a duplicate is turned away before a
  // capture is opened.
  const auto streams = capture->streams().size();
  EXPECT_EQ(answer("wgc_pipeline_start", start_options({})), "rejected: WGC pipeline room.1 already running");
  EXPECT_EQ(capture->streams().size(), streams);
}

TEST_F(CapturePipelineCommandsTest, AClosedSourceWindowEndsThePipelineButItStaysListedUntilStopped) {
  ASSERT_EQ(answer("wgc_pipeline_start", start_options({{"source_kind", "window"}, {"hwnd", kWindow}})), "null");
  remove_window(*layout);
  // The pipelines run on the real clock here, so the closing is noticed some time later and has to
  // be polled for.
  ASSERT_TRUE(eventually([&] { return !ended_events().empty(); }));
  EXPECT_EQ(ended_events(), std::vector<std::string>{"\"room.1\""});
  EXPECT_EQ(lines("WGC_CAPTURE_THREAD_EXIT reason=source_window_closed").size(), 1u);
  // "Running" means listed in the registry, not that the capture thread is alive: the thread's
  // exit line is already in the log at this point.
  EXPECT_EQ(answer("wgc_pipeline_is_running", Json{{"sessionId", "room.1"}}), "true");
  EXPECT_EQ(answer("wgc_pipeline_stop", Json{{"sessionId", "room.1"}}), "null");
  EXPECT_EQ(answer("wgc_pipeline_is_running", Json{{"sessionId", "room.1"}}), "false");
  EXPECT_EQ(ended_events().size(), 1u);
}

TEST_F(CapturePipelineCommandsTest, TheEncoderRecordLastsUntilTheLastPipelineStops) {
  ASSERT_EQ(answer("wgc_pipeline_start", start_options({})), "null");
  ASSERT_EQ(answer("wgc_pipeline_start", start_options({{"session_id", "room.2"}})), "null");
  EXPECT_EQ(answer("wgc_pipeline_stop", Json{{"sessionId", "room.1"}}), "null");
  // The identity command takes no session id; there is one record for all pipelines. With room.1
  // stopped and room.2 still running it must remain, and it goes only with the second stop.
  EXPECT_NE(answer("screenshare_encoder_identity", Json::object()), "null");
  EXPECT_EQ(answer("wgc_pipeline_stop", Json{{"sessionId", "room.2"}}), "null");
  EXPECT_EQ(answer("screenshare_encoder_identity", Json::object()), "null");
}

TEST_F(CapturePipelineCommandsTest, CleanupStopsEveryPipelineAndLeavesBroadcastSessions) {
  ASSERT_EQ(answer("wgc_pipeline_start", start_options({})), "null");
  ASSERT_EQ(answer("wgc_pipeline_start", start_options({{"session_id", "room.2"}})), "null");
  EXPECT_EQ(answer("screenshare_cleanup_all", Json::object()), "null");
  // Called on the spot, so cleanup is a snapshot of the log and the second cleanup at the end of
  // the test cannot change the counts.
  const auto cleanup = [&] {
    std::vector<std::string> out;
    for (const auto& record : log.sink().records())
      if (record.target == "Tovanta::commands::screenshare") out.push_back(record.message);
    return out;
  }();
  // The opening and closing lines plus two more with two pipelines running: 2 + 2 = 4.
  ASSERT_EQ(cleanup.size(), 4u);
  EXPECT_EQ(cleanup.front(), "[ScreenShare] Cleaning up all sessions");
  EXPECT_EQ(cleanup.back(), "[ScreenShare] Cleanup complete");
  EXPECT_TRUE(pipelines->sessions.empty());
  EXPECT_EQ(state->broadcast_sessions.size(), 2u);
  EXPECT_EQ(answer("screenshare_encoder_identity", Json::object()), "null");
  EXPECT_TRUE(ended_events().empty());

  EXPECT_EQ(answer("screenshare_cleanup_all", Json::object()), "null");  // nothing to stop: the two lines only
}

// Two starts of one id that overlap: both pass the check before either inserts, and the later insertion wins. The
// replaced pipeline is joined as its entry drops; its forwarder then runs out and must not tell the pages that the
// session (which now runs the other pipeline) ended.
TEST_F(CapturePipelineCommandsTest, AReplacedPipelineDoesNotReportTheSessionEnded) {
  std::promise<void> gates[2];
  std::shared_future<void> opened[2] = {gates[0].get_future().share(), gates[1].get_future().share()};
  std::atomic<int> opens{0};
  // The hook holds an open until its gate is set. fetch_add numbers the opens in order, 0 for the
  // first start and 1 for the second, and the bound keeps a further open from reading past the two
  // gates.
  capture->on_open([&] {
    const int index = opens.fetch_add(1);
    if (index < 2) opened[index].wait();
  });
  auto first = call("wgc_pipeline_start", start_options({}));
  // The first start is now held inside its open: it is past the check for a running pipeline but
  // has not yet been inserted.
  ASSERT_TRUE(eventually([&] { return opens.load() == 1; }));
  auto second = call("wgc_pipeline_start", start_options({}));
  // The second start must be under way before the first gate opens; if it arrived after the first
  // insertion it would be rejected as already running.
  ASSERT_TRUE(eventually([&] { return lines("pipeline start requested").size() == 2; }));
  gates[0].set_value();
  ASSERT_EQ(first.wait(), "null");
  ASSERT_TRUE(eventually([&] { return opens.load() == 2; }));
  // The handle has to be fetched in this gap, with the first pipeline listed and the second held
  // in its open. Once the second gate opens, the entry that holds it is replaced. The registry's
  // lock is awaited, hence the small coroutine.
  const auto replaced_forwarder =
      fakes::run_task(runtime, [](pl::WgcPipelineRegistry& registry) -> async::Task<async::TaskHandle> {
        auto guard = co_await registry.lock.lock();
        co_return registry.sessions.at("room.1")->forwarder;
      }(*pipelines));
  gates[1].set_value();
  ASSERT_EQ(second.wait(), "null");
  // Without this wait the check for no event could run before the replaced forwarder had its
  // chance to send one.
  ASSERT_TRUE(eventually([&] { return replaced_forwarder.finished(); }));
  EXPECT_EQ(lines("pipeline started").size(), 2u);
  // Only the replaced pipeline has ended; the other still runs and has written no exit line.
  EXPECT_EQ(lines("WGC_CAPTURE_THREAD_EXIT").size(), 1u);
  EXPECT_TRUE(lines("ended unexpectedly").empty());
  EXPECT_TRUE(ended_events().empty());
  EXPECT_EQ(answer("wgc_pipeline_is_running", Json{{"sessionId", "room.1"}}), "true");
}

TEST(CaptureSourceChoice, FromTheStartOptions) {
  struct Case {
    std::string name;
    std::string kind;
    std::optional<std::int32_t> x, y;
    std::optional<std::int64_t> hwnd;
    pl::CaptureSource expected;
  };
  // Only the exact text "window" selects a window; other kinds, "Window" and the empty text among
  // them, are treated as a screen and their hwnd is ignored. A monitor point needs both
  // coordinates, and a negative x is valid, as for a monitor left of the primary: -1920 with 0
  // gives MonitorAt, 100 alone gives the primary.
  const std::vector<Case> cases = {
      {"window", "window", {}, {}, 5, pl::Window{5}},
      {"Window is not window", "Window", {}, {}, 5, pl::PrimaryMonitor{}},
      {"one coordinate", "screen", 100, {}, {}, pl::PrimaryMonitor{}},
      {"both coordinates", "", -1920, 0, {}, pl::MonitorAt{-1920, 0}},
      {"hwnd on a screen source", "screen", {}, {}, 5, pl::PrimaryMonitor{}},
  };
  for (const auto& c : cases) {
    commands::WgcPipelineStartOptions options;
    options.source_kind = c.kind;
    options.monitor_x = c.x;
    options.monitor_y = c.y;
    options.hwnd = c.hwnd;
    auto chosen = commands::choose_capture_source(options);
    ASSERT_TRUE(chosen) << c.name;
    EXPECT_EQ(*chosen, c.expected) << c.name;
  }
  EXPECT_EQ(pl::capture_source_text(pl::MonitorAt{0, 0}), "MonitorAt { x: 0, y: 0 }");
  EXPECT_EQ(pl::capture_source_text(pl::Window{132456}), "Window { hwnd: 132456 }");
  EXPECT_EQ(pl::capture_source_text(pl::PrimaryMonitor{}), "PrimaryMonitor");
}

TEST(StartOptionsReader, DefaultsNullsAndMismatches) {
  // The unknown field extra is ignored rather than refused; session_id is the only field without a
  // default.
  auto defaults = json::read<commands::WgcPipelineStartOptions>(Json{{"session_id", "a"}, {"extra", 1}});
  ASSERT_TRUE(defaults);
  EXPECT_EQ(defaults->source_kind, "");
  EXPECT_EQ(defaults->width, 1920u);
  EXPECT_EQ(defaults->height, 1080u);
  EXPECT_EQ(defaults->fps, 30u);
  EXPECT_EQ(defaults->bitrate, 4'000'000u);
  EXPECT_FALSE(defaults->hwnd);

  struct Case {
    Json value;
    std::string error;  // empty: accepted
  };
  // Null counts as absent for the optional fields hwnd and monitor_x but is an error for fields
  // with a plain default, such as fps. 3'000'000'000 exceeds the i32 maximum of 2'147'483'647. In
  // the array form the fields are positional and all nine are needed: eight fail, and the same
  // list with a bitrate added is accepted.
  const std::vector<Case> cases = {
      {Json{{"session_id", "a"}, {"hwnd", nullptr}, {"monitor_x", nullptr}}, ""},
      {Json::object(), "missing field `session_id`"},
      {Json{{"session_id", "a"}, {"fps", nullptr}}, "invalid type: null, expected u32"},
      {Json{{"session_id", "a"}, {"source_kind", nullptr}}, "invalid type: null, expected a string"},
      {Json{{"session_id", "a"}, {"monitor_x", 3'000'000'000LL}}, "invalid value: integer `3000000000`, expected i32"},
      {Json("a"), "invalid type: string \"a\", expected struct WgcPipelineStartOptions"},
      // An array holds every field, even those with defaults.
      {Json{"x"}, "invalid length 1, expected struct WgcPipelineStartOptions with 9 elements"},
      {Json{"x", "screen", 0, 0, nullptr, 1280, 720, 30},
       "invalid length 8, expected struct WgcPipelineStartOptions "
       "with 9 elements"},
      {Json{"x", "screen", 0, 0, nullptr, 1280, 720, 30, 2'000'000}, ""},
  };
  for (const auto& c : cases) {
    auto read = json::read<commands::WgcPipelineStartOptions>(c.value);
    // A successful read is turned into the empty text, so one comparison covers both outcomes and
    // error() is only called on a failure.
    EXPECT_EQ(read ? std::string() : read.error(), c.error) << c.value.dump();
  }
}

}  // namespace
}  // namespace tovanta::pipeline_test
