#pragma once
// Capture pipelines on fakes: a desktop layout the test sets, an encoder that records what it is given and answers
// as scripted, and a harness that runs one pipeline thread on fake time, one pass at a time.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "fakes/capture_sink.h"
#include "fakes/fake_clock.h"
#include "fakes/fake_screen_capture.h"
#include "fakes/fake_screen_layout.h"
#include "screenshare/pipeline/wgc_pipeline.h"

namespace tovanta::pipeline_test {

namespace pl = screenshare::pipeline;
using screenshare::EncodedFrame;
using namespace std::chrono_literals;

using FakeLayout = fakes::FakeScreenLayout;

// The desktop's one top-level window appears or goes.
inline void add_window(FakeLayout& layout, platform::CaptureWindowId id) {
  layout.set_windows({{id, "captured", true, false, platform::DesktopRect{0, 0, 800, 600}}});
}
inline void remove_window(FakeLayout& layout) { layout.set_windows({}); }

// What the scripted encoder saw and how it answers; shared by the test and the encoder on the pipeline thread.
struct EncoderScript {
  struct Input {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    bool forced = false;
    std::int64_t sample_time = 0;
  };

  std::mutex mutex;
  std::vector<Input> inputs;
  std::vector<std::uint32_t> bitrates_set;
  std::optional<std::string> open_failure;
  std::optional<std::string> bitrate_failure;
  std::optional<std::string> next_encode_failure;
  std::optional<screenshare::EncoderOutput> pending_output;  // what poll_encoder_output() answers once
  bool first_is_keyframe = true;

  std::vector<Input> seen() {
    std::lock_guard lock(mutex);
    return inputs;
  }
};

class ScriptedEncoder final : public screenshare::H264Encoder {
 public:
  ScriptedEncoder(std::shared_ptr<EncoderScript> script, screenshare::EncoderSettings settings)
      : script_(std::move(script)), settings_(settings) {}

  screenshare::PixelFormat input_format() const override { return screenshare::PixelFormat::i420; }
  screenshare::EncoderSettings settings() const override { return settings_; }
  Result<std::optional<screenshare::EncoderOutput>> encode_frame(const screenshare::YuvFrame& frame,
                                                                 bool force_keyframe,
                                                                 std::int64_t sample_time) override {
    std::lock_guard lock(script_->mutex);
    if (auto failure = std::exchange(script_->next_encode_failure, std::nullopt)) return fail(*failure);
    script_->inputs.push_back({frame.width(), frame.height(), force_keyframe, sample_time});
    const bool keyframe = force_keyframe || (script_->first_is_keyframe && script_->inputs.size() == 1);
    const auto index = static_cast<std::uint8_t>(script_->inputs.size());
    return std::optional<screenshare::EncoderOutput>(
        screenshare::EncoderOutput{{0, 0, 0, 1, static_cast<std::uint8_t>(keyframe ? 0x65 : 0x41), index}, keyframe});
  }
  Result<std::optional<screenshare::EncoderOutput>> poll_encoder_output() override {
    std::lock_guard lock(script_->mutex);
    return std::exchange(script_->pending_output, std::nullopt);
  }
  Status set_encoder_bitrate(std::uint32_t bits_per_second) override {
    std::lock_guard lock(script_->mutex);
    if (script_->bitrate_failure) return fail(*script_->bitrate_failure);
    script_->bitrates_set.push_back(bits_per_second);
    settings_.bitrate = bits_per_second;
    return {};
  }

 private:
  std::shared_ptr<EncoderScript> script_;
  screenshare::EncoderSettings settings_;
};

class ScriptedCandidate final : public screenshare::EncoderCandidate {
 public:
  explicit ScriptedCandidate(std::shared_ptr<EncoderScript> script) : script_(std::move(script)) {}
  std::string name() const override { return "scripted"; }
  Result<std::unique_ptr<screenshare::H264Encoder>> open(const screenshare::EncoderSettings& settings) override {
    {
      std::lock_guard lock(script_->mutex);
      if (script_->open_failure) return fail(*script_->open_failure);
    }
    return std::unique_ptr<screenshare::H264Encoder>(std::make_unique<ScriptedEncoder>(script_, settings));
  }

 private:
  std::shared_ptr<EncoderScript> script_;
};

inline constexpr platform::CaptureMonitorId kPrimary = 7;
inline constexpr platform::CaptureWindowId kWindow = 0x1200003;

// The messages logged so far that contain `part`, in order.
inline std::vector<std::string> logged(fakes::CaptureSink& sink, std::string_view part) {
  std::vector<std::string> out;
  for (const auto& record : sink.records())
    if (record.message.find(part) != std::string::npos) out.push_back(record.message);
  return out;
}

// Waits (for real, briefly) for something another thread does; fails the test when it does not happen.
inline bool eventually(const std::function<bool()>& condition) {
  for (int i = 0; i < 2000; ++i) {
    if (condition()) return true;
    std::this_thread::sleep_for(1ms);
  }
  ADD_FAILURE() << "condition not met";
  return false;
}

// One pipeline thread on fake time. The thread is idle exactly when its wake timer is pending, so every step waits
// for that before it returns.
class PipelineHarness {
 public:
  fakes::ScopedCapture log;
  std::shared_ptr<fakes::FakeClock> clock = std::make_shared<fakes::FakeClock>();
  std::shared_ptr<fakes::FakeScreenCapture> capture = std::make_shared<fakes::FakeScreenCapture>();
  std::shared_ptr<FakeLayout> layout = std::make_shared<FakeLayout>();
  std::shared_ptr<EncoderScript> script = std::make_shared<EncoderScript>();
  pl::SharedFlag keyframe_request = pl::make_flag(true);
  pl::SharedBitrate target_bitrate = pl::make_bitrate(0);
  std::optional<pl::FrameReceiver> frames;
  std::optional<pl::WgcPipelineHandle> handle;
  std::int64_t next_time_100ns = 10'000'000;
  std::uint8_t shade = 0x40;

  PipelineHarness() {
    layout->set_monitors({{kPrimary, {0, 0, 1920, 1080}, true}});
    capture->set_monitor(kPrimary, {1920, 1080});
    add_window(*layout, kWindow);
    capture->set_window(kWindow, {800, 600});
  }
  ~PipelineHarness() { stop(); }

  pl::PipelineServices services() {
    return {capture, layout, clock, [script = script] {
              screenshare::EncoderCandidates candidates;
              candidates.hardware.push_back(std::make_unique<ScriptedCandidate>(script));
              return candidates;
            }};
  }

  Status start(pl::PipelineRequest request = {}) {
    auto [sender, receiver] = pl::make_frame_queue();
    frames.emplace(std::move(receiver));
    auto started =
        pl::start_wgc_capture_thread(services(), request, {std::move(sender), keyframe_request, target_bitrate});
    if (!started) return fail(std::move(started.error()));
    handle.emplace(std::move(*started));
    clock->wait_for_pending(1);
    return {};
  }

  // A new picture of that size on the live stream, of another shade than the one before (far enough apart to stay
  // apart after the conversion to studio range); returns when the thread has handled it.
  void push(std::uint32_t width, std::uint32_t height) {
    shade = static_cast<std::uint8_t>(shade + 5);
    repaint(width, height);
  }
  // The same picture as the last push again: damage without a change.
  void repaint(std::uint32_t width, std::uint32_t height) {
    capture->latest_stream()->push_frame(fakes::solid_picture(width, height, next_time_100ns, shade));
    clock->wait_for_pending(1);
  }
  // Moves fake time on in steps of at most `step`, letting the thread run each pass.
  void advance(platform::Nanos total, platform::Nanos step = 100ms) {
    for (platform::Nanos done{0}; done < total; done += step) {
      const auto now = std::min(step, total - done);
      next_time_100ns += now.count() / 100;
      clock->advance(now);
      clock->wait_for_pending(1);
    }
  }
  // Frames that wait in the queue, oldest first (taken out).
  std::vector<EncodedFrame> drain() {
    std::vector<EncodedFrame> out;
    while (auto frame = frames->try_receive()) out.push_back(std::move(*frame));
    return out;
  }
  std::vector<std::string> lines(std::string_view part) { return logged(log.sink(), part); }
  // The thread sees its stop flag after the pass that the next wake-up (100 ms on) starts.
  void stop() {
    if (!handle) return;
    handle->request_stop();
    clock->advance(100ms);
    handle.reset();
  }
  void script_with(const std::function<void(EncoderScript&)>& change) {
    std::lock_guard lock(script->mutex);
    change(*script);
  }
};

}  // namespace tovanta::pipeline_test
