// The forwarder's drain and keyframe rules, its end-of-pipeline event, and the source-window watch, on a scripted
// broadcast push and fake time.

#include "screenshare/pipeline/frame_forwarder.h"

#include <gtest/gtest.h>

#include <future>

#include "core/async/sync.h"
#include "fakes/fake_shell.h"
#include "fakes/run_task.h"
#include "screenshare/pipeline/pipeline_support.h"

namespace tovanta::pipeline_test {
namespace {

// Sends small numbered frames through a frame queue to the forwarder and compares which of them
// reach a scripted push, and whether the keyframe request is set at the end. ForwarderTest owns
// both ends of the queue, the two flags, the fake clock and the runtime. A test sends frames,
// starts the forwarder and calls finish(), which closes the queue and waits, before it reads the
// final results. WatcherTest adds the watch on the source window, moved along by advancing the
// clock; it shares the stop flag with the forwarder, and that flag decides whether the end of a
// session is still to be reported.
EncodedFrame key(std::uint8_t id) { return {{0, 0, 0, 1, 0x65, id}, static_cast<std::int64_t>(id) * 1000, true}; }
// The id is the last byte, which the scripted push reads back for its label, and a thousandth of
// the second field: delta(3) carries 3000 and appears as "D3".
EncodedFrame delta(std::uint8_t id) { return {{0, 0, 0, 1, 0x41, id}, static_cast<std::int64_t>(id) * 1000, false}; }

// What the forwarder pushed, as "K1", "D3", ...; pushes wait for a gate when one is armed.
class ScriptedBroadcast {
 public:
  // When both are set, fail wins, because the push tests it first.
  struct Answer {
    bool fail = false;
    bool force_keyframe = false;
  };

  std::vector<Answer> answers;  // one per push, in order; missing ones answer "no keyframe needed"

  // The returned function holds this, so the object must outlive the forwarder; tests with a local
  // one call finish() before it goes out of scope.
  pl::PushFrame push() {
    return [this](EncodedFrame frame) -> async::Task<Result<bool>> {
      std::size_t index;
      {
        // The frame is recorded before the wait at the gate, so a test can see that a push has
        // begun while it is still held. The lock ends with this block: a std::mutex must not be
        // held across co_await, where the coroutine may resume on another thread, and pushed()
        // would block meanwhile.
        std::lock_guard lock(mutex_);
        index = pushed_.size();
        pushed_.push_back((frame.is_keyframe ? "K" : "D") + std::to_string(frame.data.back()));
      }
      if (gated_) co_await gate_.notified();
      const Answer answer = index < answers.size() ? answers[index] : Answer{};
      if (answer.fail) co_return fail("Failed to fan out native broadcast sample: no track");
      co_return answer.force_keyframe;
    };
  }
  // The next pushes wait until open_gate() lets one through.
  void arm_gate() { gated_ = true; }
  void open_gate() { gate_.notify_one(); }
  std::vector<std::string> pushed() const {
    std::lock_guard lock(mutex_);
    return pushed_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> pushed_;
  std::atomic<bool> gated_{false};
  async::Notify gate_;
};

class ForwarderTest : public ::testing::Test {
 protected:
  fakes::ScopedCapture log;
  fakes::FakeClock clock;
  fakes::FakeAppHandle app;
  ScriptedBroadcast broadcast;
  pl::SharedFlag keyframe_request = pl::make_flag(false);
  pl::SharedFlag stop_requested = pl::make_flag(false);
  // Optional so that finish() can destroy the sending end, which closes the queue, and so that
  // SetUp can put a new pair in place.
  std::optional<pl::FrameSender> sender;
  std::optional<pl::FrameReceiver> receiver;
  std::future<void> forwarder;
  // Declared last and so destroyed first, ahead of the clock, flags and broadcast that its tasks
  // use.
  async::Runtime runtime{clock, {.worker_threads = 2, .blocking_threads = 1}};

  void SetUp() override {
    auto [out, in] = pl::make_frame_queue();
    sender.emplace(std::move(out));
    receiver.emplace(std::move(in));
  }
  void TearDown() override { runtime.shutdown(); }

  // Does not wait for room: a full or closed queue fails the test here instead of quietly losing a
  // frame.
  void send(EncodedFrame frame) { ASSERT_EQ(sender->try_send(std::move(frame)), async::TrySend::sent); }
  // Moves the receiver away, so it can be called once per SetUp. Frames sent earlier are waiting
  // when the forwarder first looks.
  void start() {
    forwarder =
        fakes::start_task(runtime, pl::forward_pipeline_frames(app, "room.1", std::move(*receiver), keyframe_request,
                                                               broadcast.push(), stop_requested));
  }
  // Closes the queue (the pipeline thread ended) and waits for the forwarder's end.
  void finish() {
    sender.reset();
    ASSERT_EQ(forwarder.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  }
  std::vector<std::string> ended_events() {
    std::vector<std::string> payloads;
    for (const auto& event : app.emitted())
      if (event.name == "wgc-pipeline-ended") payloads.push_back(event.payload);
    return payloads;
  }
};

// Frames waiting before the forwarder first looks: the drain decides what one push carries.
TEST_F(ForwarderTest, DrainOfWaitingFrames) {
  struct Case {
    std::string name;
    std::vector<EncodedFrame> waiting;
    std::vector<std::string> pushed;
    bool keyframe_request;
  };
  // With only deltas waiting, the newest stands for all: 1, 2, 3 gives D3. As long as no keyframe
  // has been delivered, the first one is kept and what waits behind it is dropped, even a newer
  // keyframe: K1, D2, D3, K4 gives K1 alone, and no new keyframe is requested.
  const std::vector<Case> cases = {
      {"three deltas: the newest", {delta(1), delta(2), delta(3)}, {"D3"}, false},
      {"first keyframe held before later frames", {key(1), delta(2), delta(3), key(4)}, {"K1"}, false},
      {"a lone frame", {delta(1)}, {"D1"}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Run again for each case because the previous one moved the receiver away and closed the
    // sender; this makes a fresh queue.
    ForwarderTest::SetUp();
    ScriptedBroadcast scripted;
    keyframe_request->store(false);
    for (auto frame : c.waiting) send(std::move(frame));
    forwarder =
        fakes::start_task(runtime, pl::forward_pipeline_frames(app, "room.1", std::move(*receiver), keyframe_request,
                                                               scripted.push(), stop_requested));
    finish();
    EXPECT_EQ(scripted.pushed(), c.pushed);
    EXPECT_EQ(keyframe_request->load(), c.keyframe_request);
  }
}

TEST_F(ForwarderTest, AfterADeliveredKeyframeASupersededKeyframeIsRequestedAgain) {
  broadcast.arm_gate();
  send(key(1));
  start();
  // K1 must be out of the queue before more is sent; otherwise the four frames would be drained
  // together and K1 would be the only push.
  ASSERT_TRUE(eventually([&] { return broadcast.pushed().size() == 1; }));
  send(key(2));
  send(delta(3));
  send(delta(4));
  broadcast.open_gate();
  ASSERT_TRUE(eventually([&] { return broadcast.pushed().size() == 2; }));
  broadcast.open_gate();
  finish();
  // While K1 is held, K2, D3 and D4 pile up. A keyframe has been delivered by then, so the newest
  // frame wins and K2 is dropped. D4 may build on the lost K2, hence the request for another
  // keyframe.
  EXPECT_EQ(broadcast.pushed(), (std::vector<std::string>{"K1", "D4"}));
  EXPECT_TRUE(keyframe_request->load());
}

TEST_F(ForwarderTest, AFailedFirstKeyframeLeavesTheNextKeyframeProtected) {
  broadcast.answers = {{.fail = true}};
  broadcast.arm_gate();
  send(key(1));
  start();
  ASSERT_TRUE(eventually([&] { return broadcast.pushed().size() == 1; }));
  send(key(2));
  send(delta(3));
  broadcast.open_gate();
  ASSERT_TRUE(eventually([&] { return broadcast.pushed().size() == 2; }));
  broadcast.open_gate();
  finish();
  // The failed push does not count as a delivered keyframe, so K2 is still protected and D3 gives
  // way to it. With no failure the same queue would have ended in D3.
  EXPECT_EQ(broadcast.pushed(), (std::vector<std::string>{"K1", "K2"}));
  EXPECT_FALSE(keyframe_request->load());
  EXPECT_EQ(logged(log.sink(), "push_frame failed"),
            std::vector<std::string>{"[WGC] push_frame failed: Failed to fan out native broadcast sample: no track"});
}

TEST_F(ForwarderTest, AForcedKeyframeAnswerSetsTheRequestForAnyFrameType) {
  for (auto frame : {key(1), delta(2)}) {
    SCOPED_TRACE(frame.is_keyframe ? "keyframe" : "delta");
    ForwarderTest::SetUp();
    ScriptedBroadcast scripted;
    scripted.answers = {{.force_keyframe = true}};
    keyframe_request->store(false);
    send(frame);
    forwarder =
        fakes::start_task(runtime, pl::forward_pipeline_frames(app, "room.1", std::move(*receiver), keyframe_request,
                                                               scripted.push(), stop_requested));
    finish();
    EXPECT_TRUE(keyframe_request->load());
  }
}

TEST_F(ForwarderTest, APipelineThatEndsByItselfIsReportedExactlyOnce) {
  send(delta(1));
  start();
  finish();
  EXPECT_EQ(ended_events(), std::vector<std::string>{"\"room.1\""});
  EXPECT_EQ(logged(log.sink(), "ended unexpectedly"),
            std::vector<std::string>{"[WGC] pipeline ended unexpectedly for session: room.1"});
}

TEST_F(ForwarderTest, AStoppedPipelineIsNotReported) {
  start();
  // Must be set before finish() closes the queue, since that is when the forwarder decides whether
  // the end was expected.
  stop_requested->store(true);
  finish();
  EXPECT_TRUE(ended_events().empty());
}

class WatcherTest : public ForwarderTest {
 protected:
  std::shared_ptr<FakeLayout> layout = std::make_shared<FakeLayout>();

  std::future<void> watch(pl::CaptureSource source) {
    auto watching = fakes::start_task(
        runtime, pl::watch_pipeline_source_window(app, runtime, layout, "room.1", source, stop_requested));
    // Returns only when the watcher is asleep on the fake clock. Advancing the time before its
    // timer exists would not wake it, and the test would wait for nothing.
    clock.wait_for_pending(1);
    return watching;
  }
};

TEST_F(WatcherTest, AClosedWindowIsReportedOnceAndMarksThePipelineStopped) {
  add_window(*layout, kWindow);
  auto watching = watch(pl::Window{kWindow});
  clock.advance(100ms);
  clock.wait_for_pending(1);  // checked, still there, asleep again
  remove_window(*layout);
  clock.advance(100ms);
  ASSERT_EQ(watching.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  // The watcher sets the flag itself when it reports, and this is what keeps the forwarder below
  // from reporting the same end again.
  EXPECT_TRUE(stop_requested->load());
  EXPECT_EQ(ended_events(), std::vector<std::string>{"\"room.1\""});
  EXPECT_EQ(logged(log.sink(), "source window ended"),
            std::vector<std::string>{"[WGC] source window ended for session: room.1"});

  // The forwarder, ending after the watcher, stays silent.
  start();
  finish();
  EXPECT_EQ(ended_events().size(), 1u);
}

TEST_F(WatcherTest, EndsSilentlyOnceTheStopIsRequested) {
  auto watching = watch(pl::Window{kWindow});  // the window never existed: the stop wins all the same
  stop_requested->store(true);
  clock.advance(100ms);
  ASSERT_EQ(watching.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_TRUE(ended_events().empty());
}

TEST_F(WatcherTest, AForwarderThatEndsFirstAndTheWatcherBothReport) {
  add_window(*layout, kWindow);
  auto watching = watch(pl::Window{kWindow});
  start();
  finish();  // the pipeline thread noticed the closed window first
  remove_window(*layout);
  clock.advance(100ms);
  ASSERT_EQ(watching.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  // The forwarder reports without setting the stop flag. The watcher then finds the window gone
  // and the flag still clear, so it reports too: two events for one session, which receivers of
  // the event must expect.
  EXPECT_EQ(ended_events(), (std::vector<std::string>{"\"room.1\"", "\"room.1\""}));
}

}  // namespace
}  // namespace tovanta::pipeline_test
