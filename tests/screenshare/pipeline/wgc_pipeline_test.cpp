// The capture pipeline thread on a fake capture, a scripted encoder and fake time.

#include "screenshare/pipeline/wgc_pipeline.h"

#include <gtest/gtest.h>

#include "screenshare/pipeline/pipeline_support.h"
#include "screenshare/wgc_encoder.h"

namespace tovanta::pipeline_test {
namespace {

// Each side first drops to a multiple of eight: 1366 becomes 1360, and 15 becomes 8. A request of
// 1 would round to 0 and is raised to 8. Only a request of 0 stays 0 before the last minimum,
// which then makes it 2. The height of 768 is already a multiple of eight and has to come through
// unchanged.
TEST(EncodedSize, EachSideRoundedDownToEightWithItsMinimums) {
  struct Case {
    std::uint32_t requested, before_minimum, final;
  };
  for (const Case& c : {Case{1366, 1360, 1360}, Case{1080, 1080, 1080}, Case{10, 8, 8}, Case{15, 8, 8}, Case{1, 8, 8},
                        Case{16, 16, 16}, Case{0, 0, 2}}) {
    const auto size = pl::encoded_size_for(c.requested, 768);
    EXPECT_EQ(size.before_minimum.width, c.before_minimum) << c.requested;
    EXPECT_EQ(size.final.width, c.final) << c.requested;
    EXPECT_EQ(size.final.height, 768u);
  }
}

// start() returns once the pipeline thread waits on its wake timer, so the encoder identity, the
// log line and the capture stream can be read at once. The 1366 asked for reaches the encoder as
// 1360, while the logged input stays the monitor's own 1920x1080.
TEST(WgcPipeline, StartUpOpensTheEncoderAtTheRoundedSizeAndReportsReady) {
  PipelineHarness h;
  ASSERT_TRUE(h.start({pl::PrimaryMonitor{}, 1366, 768, 30, 2'500'000}));
  const auto identity = screenshare::current_encoder_identity();
  ASSERT_TRUE(identity);
  EXPECT_EQ(identity->width, 1360u);
  EXPECT_EQ(identity->height, 768u);
  EXPECT_EQ(h.lines("capture pacing active"),
            std::vector<std::string>{
                "[WGC] capture pacing active input=1920x1080 output=1360x768 effective_fps=30 bitrate=2500000"});
  auto stream = h.capture->latest_stream();
  EXPECT_EQ(stream->target.monitor, kPrimary);
  EXPECT_EQ(stream->options.max_fps, 30u);

  // push() comes back only when the thread has handled the picture and is idle again, so the
  // script and the queue can be checked without further waiting.
  h.push(1920, 1080);
  const auto inputs = h.script->seen();
  ASSERT_EQ(inputs.size(), 1u);
  EXPECT_EQ(inputs[0].width, 1360u);
  EXPECT_EQ(inputs[0].height, 768u);
  EXPECT_TRUE(inputs[0].forced);             // a new pipeline starts with a keyframe request
  EXPECT_FALSE(h.keyframe_request->load());  // cleared as its keyframe was queued
  const auto queued = h.drain();
  ASSERT_EQ(queued.size(), 1u);
  EXPECT_TRUE(queued[0].is_keyframe);
  // Capture times count units of 100 ns and the queue counts microseconds: the harness starts at
  // 10'000'000, which must arrive as 1'000'000.
  EXPECT_EQ(queued[0].timestamp_us, h.next_time_100ns / 10);
  // Fake time has not moved since the start, hence exactly 0 ms.
  EXPECT_EQ(h.lines("WGC_FIRST_FRAME"), std::vector<std::string>{"[WGC] WGC_FIRST_FRAME afterMs=0"});
}

// Each case breaks a different step of the start, and the same text has to come back from start()
// and appear in the log behind a fixed prefix. The texts are compared whole, so rewording an error
// in the pipeline breaks this test.
TEST(WgcPipeline, StartUpFailuresAreReportedAfterTheThreadHasEnded) {
  struct Case {
    std::string name;
    pl::CaptureSource source;
    std::function<void(PipelineHarness&)> arrange;
    std::string expected;
  };
  // "unreadable size" leaves the window in the layout and removes it only from the capture, so the
  // lookup passes and the size query fails. "no encoder" shows that a candidate's own reason
  // ("busy") is not part of the error the caller gets.
  const std::vector<Case> cases = {
      {"closed window", pl::Window{42}, [](PipelineHarness&) {},
       "CreateForWindow: Error { code: 3, message: \"BadWindow (invalid Window parameter)\" }"},
      {"no monitor", pl::PrimaryMonitor{}, [](PipelineHarness& h) { h.layout->set_monitors({}); },
       "CreateForMonitor(primary): Error { code: 0, message: \"no monitor\" }"},
      {"no monitor at a point", pl::MonitorAt{5000, 5000}, [](PipelineHarness& h) { h.layout->set_monitors({}); },
       "CreateForMonitor: Error { code: 0, message: \"no monitor\" }"},
      {"unreadable size", pl::Window{kWindow}, [](PipelineHarness& h) { h.capture->remove_window(kWindow); },
       "GraphicsCaptureItem::Size: no such window"},
      {"capture refused", pl::PrimaryMonitor{}, [](PipelineHarness& h) { h.capture->fail_opens(1, "no shm"); },
       "StartCapture: no shm"},
      {"no encoder", pl::PrimaryMonitor{}, [](PipelineHarness& h) { h.script->open_failure = "busy"; },
       "No H.264 encoder MFT found"},
  };
  for (const auto& c : cases) {
    // A fresh harness for each case keeps one arrangement from leaking into the next. After a
    // failed start its handle stays empty, so the destructor's stop() returns without waiting for
    // a thread.
    PipelineHarness h;
    c.arrange(h);
    const auto started = h.start({c.source});
    ASSERT_FALSE(started) << c.name;
    EXPECT_EQ(started.error(), c.expected) << c.name;
    EXPECT_EQ(h.lines("capture pipeline init failed"),
              std::vector<std::string>{"[WGC] capture pipeline init failed: " + c.expected})
        << c.name;
    // start() stores the receiver before it launches the thread, so the queue can be read even
    // though the start failed.
    EXPECT_FALSE(h.frames->try_receive());
    // The thread has dropped its sending end: the queue is closed.
    EXPECT_EQ(h.lines("WGC_CAPTURE_THREAD_EXIT").size(), 0u) << c.name;
  }
}

// The exit line carries the reason and the times, which are exact because only the test moves the
// clock.
TEST(WgcPipeline, ExitReasons) {
  {
    PipelineHarness h;
    ASSERT_TRUE(h.start());
    h.push(1920, 1080);
    // These 500 ms and the 100 ms that stop() adds to wake the thread make the 600 ms of uptime.
    // The one frame came at time 0, so the silence is just as long.
    h.advance(500ms);
    h.stop();
    EXPECT_EQ(
        h.lines("WGC_CAPTURE_THREAD_EXIT"),
        std::vector<std::string>{
            "[WGC] WGC_CAPTURE_THREAD_EXIT reason=stop_requested uptimeMs=600 framesSeen=1 sinceLastFrameMs=600"});
    EXPECT_TRUE(h.capture->latest_stream()->closed());
  }
  {
    PipelineHarness h;
    ASSERT_TRUE(h.start({pl::Window{kWindow}}));
    // Only the layout loses the window and the fake capture still has it, so the exit must come
    // from the pipeline looking at the layout.
    remove_window(*h.layout);
    // The clock is moved directly, because h.advance() would then wait for a wake timer that an
    // ended thread no longer sets.
    h.clock->advance(100ms);
    ASSERT_TRUE(eventually([&] { return !h.lines("WGC_CAPTURE_THREAD_EXIT").empty(); }));
    // With no frame seen, the time since the last frame counts from the start of the pipeline.
    EXPECT_EQ(h.lines("WGC_CAPTURE_THREAD_EXIT")[0],
              "[WGC] WGC_CAPTURE_THREAD_EXIT reason=source_window_closed uptimeMs=100 framesSeen=0 "
              "sinceLastFrameMs=100");
    h.stop();  // joins a thread that has already ended
  }
}

TEST(WgcPipeline, SizeChangesRebuildTheConverterAndRestartAStalledCaptureAfterGrowth) {
  PipelineHarness h;
  ASSERT_TRUE(h.start({pl::Window{kWindow}, 1280, 720, 30}));
  h.push(800, 600);
  h.advance(100ms);
  h.push(1024, 768);  // grown: restart due 250 ms from now unless a frame comes
  EXPECT_EQ(h.lines("capture size changed"),
            std::vector<std::string>{"[WGC] capture size changed 800x600 -> 1024x768"});
  EXPECT_EQ(h.capture->streams().size(), 1u);
  // 200 ms after the growth the restart is not yet due; the next pass, at 300 ms, is past the 250
  // ms and opens the second stream.
  h.advance(200ms);
  EXPECT_EQ(h.capture->streams().size(), 1u);
  h.advance(100ms);
  ASSERT_EQ(h.capture->streams().size(), 2u);
  EXPECT_TRUE(h.capture->streams()[0]->closed());
  EXPECT_EQ(h.lines("WGC_RESIZE_CAPTURE_RESTARTED"),
            std::vector<std::string>{"[WGC] WGC_RESIZE_CAPTURE_RESTARTED size=1024x768"});
  // The encoder keeps its size; the converter fits the new picture into it.
  for (const auto& input : h.script->seen()) EXPECT_EQ(input.width, 1280u);

  h.push(1024, 768);
  h.push(640, 480);  // shrunk (and held back a moment by the pacer): no restart follows
  // Steps of 10 ms give the pacer passes in which to release the held picture. The second size
  // line shows that it was handled, and the stream count that shrinking opened no third stream.
  h.advance(1s, 10ms);
  EXPECT_EQ(h.lines("capture size changed").size(), 2u);
  EXPECT_EQ(h.capture->streams().size(), 2u);
}

TEST(WgcPipeline, AFailingRestartIsTriedThreeTimes) {
  PipelineHarness h;
  ASSERT_TRUE(h.start({pl::Window{kWindow}}));
  h.push(800, 600);
  h.advance(100ms);
  h.push(1200, 900);
  // Set only after the start, whose own open has to succeed. Five failures are more than the three
  // attempts, so it is the pipeline's limit that ends the retries and not the fake running out of
  // failures.
  h.capture->fail_opens(5, "gone");
  h.advance(2s);
  EXPECT_EQ(h.lines("resize capture restart failed"),
            (std::vector<std::string>{"[WGC] resize capture restart failed (retry=true): StartCapture: gone",
                                      "[WGC] resize capture restart failed (retry=true): StartCapture: gone",
                                      "[WGC] resize capture restart failed (retry=false): StartCapture: gone"}));
}

TEST(WgcPipeline, StillScreenGetsOneIdleKeyframeRefresh) {
  PipelineHarness h;
  ASSERT_TRUE(h.start());
  h.push(1920, 1080);  // keyframe
  h.advance(100ms);
  h.push(1920, 1080);  // delta: a keyframe is owed
  ASSERT_EQ(h.drain().size(), 2u);
  // 500 ms of quiet are not enough for the refresh; the pass at 600 ms makes it.
  h.advance(500ms);
  EXPECT_TRUE(h.lines("IDLE_KEYFRAME_REFRESH").empty());
  h.advance(100ms);
  EXPECT_EQ(h.lines("IDLE_KEYFRAME_REFRESH"),
            std::vector<std::string>{"[WGC] WGC_IDLE_KEYFRAME_REFRESH sinceLastFrameMs=600"});
  const auto refresh = h.drain();
  ASSERT_EQ(refresh.size(), 1u);
  // The sample time is in units of 100 ns, so 600 ms are 6'000'000. Entry 1 is the delta and the
  // last entry is the refresh.
  EXPECT_TRUE(refresh[0].is_keyframe);
  // Sample time moves on by the quiet time: 600 ms after the last input.
  EXPECT_EQ(h.script->seen().back().sample_time, h.script->seen()[1].sample_time + 6'000'000);
  // The refresh was a keyframe, so nothing is owed any more and further quiet adds no second one.
  h.advance(3s);
  EXPECT_EQ(h.lines("IDLE_KEYFRAME_REFRESH").size(), 1u);
}

TEST(WgcPipeline, RepaintsOfAnUnchangedPictureEncodeNothing) {
  PipelineHarness h;
  ASSERT_TRUE(h.start());
  h.push(1920, 1080);  // keyframe
  h.advance(100ms);
  h.push(1920, 1080);  // delta: a keyframe is owed
  ASSERT_EQ(h.drain().size(), 2u);
  // Five seconds of damage at 30 fps that leaves every pixel as it was.
  for (int i = 0; i < 150; ++i) {
    // 150 rounds of 33 ms make 4.95 s, far longer than the quiet time a refresh needs. If repaints
    // counted as activity, the refresh would never come.
    h.advance(33ms, 33ms);
    h.repaint(1920, 1080);
  }
  // Nothing but the one idle refresh the still screen is owed, as if no damage had come at all.
  const auto still = h.drain();
  ASSERT_EQ(still.size(), 1u);
  EXPECT_TRUE(still[0].is_keyframe);
  // The three inputs are the first keyframe, the delta and the idle refresh; none of the 150
  // repaints reached the encoder.
  EXPECT_EQ(h.script->seen().size(), 3u);
  EXPECT_EQ(h.lines("IDLE_KEYFRAME_REFRESH").size(), 1u);

  h.advance(33ms, 33ms);
  h.push(1920, 1080);  // a change: one delta
  const auto changed = h.drain();
  ASSERT_EQ(changed.size(), 1u);
  EXPECT_FALSE(changed[0].is_keyframe);

  h.advance(33ms, 33ms);
  h.keyframe_request->store(true);
  h.repaint(1920, 1080);  // an asked-for keyframe is encoded even from an unchanged picture
  const auto asked = h.drain();
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_TRUE(asked[0].is_keyframe);
}

TEST(WgcPipeline, SilenceIsReportedAfterTenSecondsAndThenEveryThirty) {
  PipelineHarness h;
  ASSERT_TRUE(h.start());
  h.push(1920, 1080);
  // The reports fall at 10 s and 40 s; the next would be due at 70 s, outside this minute.
  h.advance(60s);
  EXPECT_EQ(
      h.lines("WGC_CAPTURE_SILENCE"),
      (std::vector<std::string>{"[WGC] WGC_CAPTURE_SILENCE sinceLastFrameMs=10000 framesSeen=1 pendingFlushes=0",
                                "[WGC] WGC_CAPTURE_SILENCE sinceLastFrameMs=40000 framesSeen=1 pendingFlushes=0"}));
  h.push(1920, 1080);  // a frame clears the report: the next silence is reported 10 s later again
  h.advance(10s);
  EXPECT_EQ(h.lines("WGC_CAPTURE_SILENCE").back(),
            "[WGC] WGC_CAPTURE_SILENCE sinceLastFrameMs=10000 framesSeen=2 pendingFlushes=0");
}

TEST(WgcPipeline, PendingEncoderOutputIsFlushedIntoTheQueue) {
  PipelineHarness h;
  ASSERT_TRUE(h.start());
  h.push(1920, 1080);
  // Empties the queue of the pushed frame, so the single frame counted at the end is the flushed
  // one.
  h.drain();
  // The script hands this output out once, on the next poll. No new picture is pushed, so it can
  // reach the queue only through the pass that polls the encoder; its five bytes are the bytes=5
  // in the log.
  h.script_with([](EncoderScript& s) { s.pending_output = screenshare::EncoderOutput{{0, 0, 0, 1, 0x41}, false}; });
  h.advance(100ms);
  EXPECT_EQ(h.lines("PENDING_OUTPUT_FLUSHED"),
            std::vector<std::string>{
                "[WGC] WGC_ENCODER_PENDING_OUTPUT_FLUSHED flush=1 isKey=false bytes=5 sinceLastInputMs=100"});
  EXPECT_EQ(h.drain().size(), 1u);
}

TEST(WgcPipeline, FramesFasterThanTheRateAreHeldBackAndTheNewestIsEncoded) {
  PipelineHarness h;
  ASSERT_TRUE(h.start());
  h.push(1920, 1080);
  h.advance(10ms, 10ms);
  h.push(1920, 1080);  // 10 ms later: held back
  h.advance(10ms, 10ms);
  h.push(1920, 1080);  // replaces the held frame
  EXPECT_EQ(h.script->seen().size(), 1u);
  // Steps of 1 ms let the thread wake close to the moment the held picture is due.
  h.advance(40ms, 1ms);
  const auto inputs = h.script->seen();
  // Three pictures arrived at 0, 10 and 20 ms, but only two were encoded: the second was replaced
  // before its turn. The 40 ms since the third advanced the harness time by 400'000 units, which
  // the check takes off again.
  ASSERT_EQ(inputs.size(), 2u);
  EXPECT_EQ(inputs[1].sample_time, h.next_time_100ns - 400'000);  // the third picture's time
}

TEST(WgcPipeline, AFullQueueDropsFramesWithoutBlockingTheThread) {
  PipelineHarness h;
  ASSERT_TRUE(h.start());
  // 100 ms between pictures keeps the pacer from holding any back, so the encoder sees seven and
  // only the queue's capacity limits what is kept.
  for (int i = 0; i < 7; ++i) {
    h.push(1920, 1080);
    h.advance(100ms);
  }
  EXPECT_EQ(h.script->seen().size(), 7u);
  EXPECT_EQ(h.frames->queued(), pl::kFrameQueueCapacity);
  const auto kept = h.drain();
  EXPECT_TRUE(kept[0].is_keyframe);  // the oldest four stay; the later ones were dropped
  // Draining made room, so the next picture is queued again: dropping frames does not end the
  // stream.
  h.push(1920, 1080);
  EXPECT_EQ(h.drain().size(), 1u);
}

TEST(WgcPipeline, TargetBitrateIsAppliedOncePerNewValue) {
  PipelineHarness h;
  ASSERT_TRUE(h.start({pl::PrimaryMonitor{}, 1920, 1080, 30, 4'000'000}));
  h.target_bitrate->store(4'000'000);  // the running value: nothing to do, nothing logged
  h.advance(100ms);
  EXPECT_TRUE(h.lines("TARGET_BITRATE_APPLIED").empty());
  h.target_bitrate->store(2'000'000);
  // Several passes run in these 300 ms, yet the new value may be logged only once.
  h.advance(300ms);
  h.script_with([](EncoderScript& s) { s.bitrate_failure = "ICodecAPI unavailable"; });
  h.target_bitrate->store(1'000'000);
  // A refused value counts as handled too: the later passes see the same target and must not try
  // or log it again.
  h.advance(300ms);
  EXPECT_EQ(h.lines("TARGET_BITRATE_APPLIED"),
            (std::vector<std::string>{
                "[WGC] TARGET_BITRATE_APPLIED from=4000000 to=2000000 result=ok",
                "[WGC] TARGET_BITRATE_APPLIED from=2000000 to=1000000 result=err:ICodecAPI unavailable"}));
  // The script records a bitrate only after its failure check, so the refused 1'000'000 is missing
  // here.
  EXPECT_EQ(h.script->bitrates_set, std::vector<std::uint32_t>{2'000'000});
}

TEST(WgcPipeline, AFailedEncodeIsLoggedAndTheLoopGoesOn) {
  PipelineHarness h;
  ASSERT_TRUE(h.start());
  // The encoder takes this failure out of the script as it reports it, so only the next encode
  // fails and the one after works.
  h.script_with(
      [](EncoderScript& s) { s.next_encode_failure = "ProcessInput: Error { code: -1, message: \"busy\" }"; });
  h.push(1920, 1080);
  EXPECT_EQ(
      h.lines("frame processing error"),
      std::vector<std::string>{"[WGC] frame processing error: ProcessInput: Error { code: -1, message: \"busy\" }"});
  h.advance(100ms);
  h.push(1920, 1080);
  // The failed picture left nothing in the queue; the one frame is from the second push.
  EXPECT_EQ(h.drain().size(), 1u);
}

}  // namespace
}  // namespace tovanta::pipeline_test
