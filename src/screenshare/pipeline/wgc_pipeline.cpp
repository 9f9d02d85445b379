/*
 * Runs a capture pipeline on its own thread: captured pictures are paced, converted, encoded as
 * H.264 and queued for the forwarder. start_wgc_capture_thread spawns the thread and blocks until
 * the start report, so set-up failures return to the caller while later ones are logged.
 * PipelineRun opens the encoder, the converter and the stream in that order, then loops: wait for
 * a wake or the pacer's time limit, apply a changed bitrate, handle the waiting frames. Its
 * members belong to that thread; the stop flag, the keyframe request, the bitrate and the frame
 * queue are what crosses threads.
 */
#include "screenshare/pipeline/wgc_pipeline.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "core/log.h"
#include "screenshare/library_error.h"
#include "screenshare/pipeline/wake_channel.h"
#include "screenshare/wgc_capture_pacer.h"
#include "screenshare/wgc_converter.h"

namespace tovanta::screenshare::pipeline {
namespace {

using namespace std::chrono_literals;
using platform::MonoTime;
using platform::Nanos;

constexpr std::string_view kWgcPipelineTarget = "Tovanta::screenshare::wgc_pipeline";
constexpr int kMaxFramesPerPass = 8;
constexpr int kMaxRestartAttempts = 3;
constexpr Nanos kRestartDelay = 250ms;
constexpr Nanos kSilenceAfter = 10s;
constexpr Nanos kSilenceRepeat = 30s;
// X11's "BadWindow", the answer for a window handle that names no window.
constexpr int kBadWindow = 3;

std::int64_t millis(Nanos duration) { return std::chrono::duration_cast<std::chrono::milliseconds>(duration).count(); }

// The one start-up report of a pipeline thread: success or a failure text. The thread's end without a report closes
// it.
class StartReport {
 public:
  void send(Status report) {
    {
      std::lock_guard lock(mutex_);
      // The first report stands and a later one is ignored.
      if (!report_) report_ = std::move(report);
    }
    changed_.notify_all();
  }
  void close() {
    {
      std::lock_guard lock(mutex_);
      closed_ = true;
    }
    changed_.notify_all();
  }
  // The report, or none when the channel closed without one.
  std::optional<Status> wait() {
    std::unique_lock lock(mutex_);
    // A report that was sent before the close is still returned, since closing leaves report_
    // untouched.
    changed_.wait(lock, [&] { return report_.has_value() || closed_; });
    return report_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::optional<Status> report_;
  bool closed_ = false;
};

// Closes the report channel when the thread's body is left, however it is left.
struct ReportCloser {
  std::shared_ptr<StartReport> report;
  ~ReportCloser() { report->close(); }
};

// The capture target of a source, with the failure texts of the capture item's creation.
Result<platform::CaptureTarget> create_capture_item(const CaptureSource& source, platform::ScreenLayout& layout) {
  using platform::CaptureTarget;
  using platform::MonitorFallback;
  if (const auto* at = std::get_if<MonitorAt>(&source)) {
    auto monitor = layout.monitor_from_point(at->x, at->y, MonitorFallback::nearest);
    if (!monitor) return fail("CreateForMonitor: " + library_error(0, "no monitor"));
    return CaptureTarget{CaptureTarget::Kind::monitor, monitor->id, 0};
  }
  if (std::holds_alternative<PrimaryMonitor>(source)) {
    // The monitor the display list names as primary, which need not hold the desktop's origin.
    auto monitor = platform::primary_monitor(layout);
    if (!monitor) return fail("CreateForMonitor(primary): " + library_error(0, "no monitor"));
    return CaptureTarget{CaptureTarget::Kind::monitor, monitor->id, 0};
  }
  const auto hwnd = std::get<Window>(source).hwnd;
  if (!layout.window_exists(hwnd))
    return fail("CreateForWindow: " + library_error(kBadWindow, "BadWindow (invalid Window parameter)"));
  return CaptureTarget{CaptureTarget::Kind::window, 0, hwnd};
}

// Rounds a side down to a multiple of 8, but never below 8 unless it is 0: 1366 gives 170 * 8 =
// 1360, 5 gives 8, and 0 stays 0.
std::uint32_t encoded_side(std::uint32_t side) {
  if (side == 0) return 0;
  return std::max<std::uint32_t>(side / 8 * 8, 8);
}

FrameSize at_least_two(FrameSize size) {
  return {std::max<std::uint32_t>(size.width, 2), std::max<std::uint32_t>(size.height, 2)};
}

// One run of the pipeline thread from its capture start to its exit.
class PipelineRun {
 public:
  // Stores references only, so the services, request, links and stop flag must outlive the run.
  // The thread's closure and run_wgc_capture_thread's parameters hold them that long.
  PipelineRun(const PipelineServices& services, const PipelineRequest& request, PipelineLinks& links,
              const std::atomic<bool>& stop)
      : services_(services), request_(request), links_(links), stop_(stop), clock_(*services.clock) {}

  // Start-up, the success report, the loop and the exit. A failure text is returned before the report only.
  Status run(StartReport& report) {
    auto target = create_capture_item(request_.source, *services_.layout);
    if (!target) return fail(std::move(target.error()));
    target_ = *target;
    auto item_size = services_.capture->target_size(target_);
    if (!item_size) return fail("GraphicsCaptureItem::Size: " + item_size.error());
    capture_size_ = at_least_two({item_size->width, item_size->height});

    const auto encoded = encoded_size_for(request_.width, request_.height);
    const EncoderSettings settings{encoded.final.width, encoded.final.height, std::max<std::uint32_t>(request_.fps, 1),
                                   request_.bitrate};
    auto encoder =
        open_h264_encoder(services_.encoders ? services_.encoders() : platform_encoder_candidates(), settings);
    if (!encoder) return fail(std::move(encoder.error()));
    encoder_ = std::move(*encoder);
    // From here on the converter, stream, pacer and bitrate tracking follow what the encoder
    // reports, not what was requested.
    const auto in_force = encoder_->settings();
    converter_output_ = encoded.before_minimum;
    auto converter = create_cpu_converter({capture_size_, converter_output_, in_force.fps, encoder_->input_format()});
    if (!converter) return fail(std::move(converter.error()));
    converter_ = std::move(*converter);
    log::warn(kWgcPipelineTarget, "[WGC] capture pacing active input={}x{} output={}x{} effective_fps={} bitrate={}",
              capture_size_.width, capture_size_.height, in_force.width, in_force.height, in_force.fps,
              in_force.bitrate);

    auto [wake, wake_sender] = make_wake_channel(clock_);
    wake_ = wake;
    // Copies of the handler share one Sender, so the channel counts a single sender however often
    // the handler is copied. The member keeps the handler at hand for a stream opened by a later
    // restart.
    wake_handler_ = [sender = std::make_shared<WakeChannel::Sender>(std::move(wake_sender))] { sender->send(); };
    auto stream = create_pipeline_capture_session(in_force.fps);
    if (!stream) return fail(std::move(stream.error()));
    stream_ = std::move(*stream);
    // Sent once nothing further can fail. The caller gets its handle from this point, so later
    // trouble has to be dealt with inside the loop.
    report.send({});

    pacer_.emplace(in_force.fps);
    started_at_ = clock_.now();
    last_seen_target_ = in_force.bitrate;
    // A stop that is already requested skips the loop, but exit still closes the stream and
    // releases everything.
    if (!stop_.load()) loop();
    exit();
    return {};
  }

 private:
  Result<std::unique_ptr<platform::CaptureStream>> create_pipeline_capture_session(std::uint32_t fps) {
    auto stream = services_.capture->open(target_, {.max_fps = fps, .show_cursor = true}, wake_handler_);
    if (!stream) return fail("StartCapture: " + stream.error());
    return std::move(*stream);
  }

  void loop() {
    for (;;) {
      // Checked at the top of each round, before the wait and before the stream is touched, so a
      // vanished window ends the run under its own exit reason.
      if (const auto* window = std::get_if<Window>(&request_.source);
          window && !services_.layout->window_exists(window->hwnd)) {
        exit_reason_ = "source_window_closed";
        return;
      }
      const auto waited = wake_->wait_for(pacer_->wait_time(clock_.now(), held_frame_.has_value()));
      if (waited == WakeChannel::Wait::disconnected) {
        exit_reason_ = "wake_channel_disconnected";
        return;
      }
      apply_target_bitrate();
      pass();
      // request_stop sets the flag without sending a wake, so a stop takes effect once the current
      // wait has ended and its pass has run.
      if (stop_.load()) return;  // exit reason "stop_requested"
    }
  }

  // Steps 4 to 7 of a pass.
  void pass() {
    bool repainted = false;
    std::optional<platform::CapturedPicture> newest;
    // Only the newest waiting frame is kept: with three queued, the first two are released as they
    // are overwritten. The bound of eight stops a fast source from holding the pass here; the rest
    // waits for the next one.
    for (int i = 0; i < kMaxFramesPerPass; ++i) {
      auto frame = stream_->try_get_next_frame();
      if (!frame) break;
      newest = std::move(frame);
    }
    const MonoTime now = clock_.now();
    if (newest) {
      if (frames_seen_ == 0)
        log::warn(kWgcPipelineTarget, "[WGC] WGC_FIRST_FRAME afterMs={}", millis(now - started_at_));
      ++frames_seen_;
      held_frame_.reset();
      // A frame the pacer turns down is parked and noted as a change without being compared to the
      // last picture. It is processed when a later poll says so, unless a newer frame replaces it
      // first.
      if (!pacer_->try_accept(now)) {
        note_changed_frame(now);
        held_frame_ = std::move(newest);
        return;
      }
      if (process_frame(std::move(*newest))) {
        note_changed_frame(now);
        return;
      }
      // A repaint that left the picture as it was is no new frame: the screen stays still for the pacer, and the
      // still screen's checks below run as on a pass without a frame, so its idle keyframe refresh still comes.
      repainted = true;
    }
    // process_frame clears the deadline, so a restart happens only when no further frame was
    // processed for 250 ms after the source grew. Growth at 0 ms followed by a frame of the same
    // size at 100 ms means no restart.
    if (!held_frame_ && restart_deadline_ && now >= *restart_deadline_) {
      restart_capture(now);
      return;
    }
    switch (pacer_->poll(now, held_frame_.has_value())) {
      case PacerDecision::ProcessPending: {
        // The result can be ignored because the frame was noted as a change when it was parked.
        auto frame = std::move(*held_frame_);
        held_frame_.reset();
        (void)process_frame(std::move(frame));
        return;
      }
      case PacerDecision::IdleRefresh:
        idle_keyframe_refresh(now);
        break;
      case PacerDecision::Nothing:
        flush_pending_output_and_check_silence(now, repainted);
        break;
    }
  }

  void apply_target_bitrate() {
    const std::uint32_t target = links_.target_bitrate_bps->load();
    if (target == 0 || target == last_seen_target_) return;
    const std::uint32_t from = encoder_->settings().bitrate;
    std::string result = "ok";
    // The target can differ from the last one seen and still match the encoder. If it runs at 4000
    // and 6000 was refused, a return to 4000 needs no call and is logged as ok.
    if (target != from) {
      if (auto applied = encoder_->set_encoder_bitrate(target); !applied) result = "err:" + applied.error();
    }
    log::info(kWgcPipelineTarget, "[WGC] TARGET_BITRATE_APPLIED from={} to={} result={}", from, target, result);
    // Recorded after a refusal too, so a value the encoder rejects is not tried again on every
    // pass.
    last_seen_target_ = target;
  }

  void note_changed_frame(MonoTime now) {
    pacer_->note_new_frame(now);
    // A change ends the silence, so the next one is reported after 10 s again, whatever the repeat
    // interval.
    last_silence_report_.reset();
  }

  // Converts and encodes one captured frame. False when the converted picture is the one encoded last and no
  // keyframe is asked for: damage without a change (a window repainting the same pixels) costs no encode.
  bool process_frame(platform::CapturedPicture frame) {
    const FrameSize content{frame.width, frame.height};
    restart_deadline_.reset();
    // Pictures with a side below 2 never become the capture size; they go to the converter as it
    // is. This must run before just_restarted_ is cleared below, because on_size_change reads it:
    // growth seen in the first frame after a restart schedules no second restart.
    if (content.width >= 2 && content.height >= 2 && content != capture_size_) on_size_change(content);
    just_restarted_ = false;
    last_sample_time_ = frame.system_time_100ns;
    last_input_time_ = clock_.now();

    auto converted = converter_->convert_frame({frame.pixels(), frame.width, frame.height, frame.stride});
    // The converter has its own copy now: the capture's buffer goes back to the stream before the encode.
    frame = {};
    if (!converted) {
      log::warn(kWgcPipelineTarget, "[WGC] frame processing error: {}", converted.error());
      // A failure counts as a change, so the pass ends here instead of going on to the still
      // screen's checks.
      return true;
    }
    // Only read, not cleared: the request stays up until send_encoded_frame sees a keyframe come
    // out, even if the encoder answers later.
    const bool keyframe_wanted = links_.keyframe_request->load();
    const auto& picture = converter_->output().bytes();
    if (!keyframe_wanted && picture == last_encoded_picture_) return false;
    auto output = encoder_->encode_frame(converter_->output(), keyframe_wanted, last_sample_time_);
    if (!output) {
      log::warn(kWgcPipelineTarget, "[WGC] frame processing error: {}", output.error());
      return true;
    }
    // Remembered only after a successful encode, so the same picture is tried again if the encoder
    // failed on it.
    last_encoded_picture_ = picture;
    // An empty output means the encoder has nothing to hand over yet; the poll on a quiet pass
    // collects what comes later.
    if (*output) send_encoded_frame(std::move(**output), last_sample_time_);
    // The X11 stream follows its source's size by itself: there is no frame pool to recreate here.
    return true;
  }

  void on_size_change(FrameSize content) {
    const bool grew = content.width > capture_size_.width || content.height > capture_size_.height;
    log::info(kWgcPipelineTarget, "[WGC] capture size changed {}x{} -> {}x{}", capture_size_.width,
              capture_size_.height, content.width, content.height);
    // Only the input size changes. The output size stays, so the encoder keeps running across a
    // resize.
    auto converter =
        create_cpu_converter({content, converter_output_, encoder_->settings().fps, encoder_->input_format()});
    if (converter) {
      converter_ = std::move(*converter);
    } else {
      log::warn(kWgcPipelineTarget, "[WGC] converter recreate failed: {}", converter.error());
    }
    restart_failures_ = 0;
    // Growth in either side is enough: 1280x720 to 1000x800 schedules a restart, 1280x720 to
    // 1000x700 does not.
    if (grew && !just_restarted_) restart_deadline_ = clock_.now() + kRestartDelay;
    capture_size_ = content;
  }

  void restart_capture(MonoTime now) {
    auto stream = create_pipeline_capture_session(encoder_->settings().fps);
    if (stream) {
      // The old stream is closed only after the new one has opened, so a failed restart leaves the
      // running capture in place.
      stream_->close();
      stream_ = std::move(*stream);
      just_restarted_ = true;
      restart_deadline_.reset();
      log::warn(kWgcPipelineTarget, "[WGC] WGC_RESIZE_CAPTURE_RESTARTED size={}x{}", capture_size_.width,
                capture_size_.height);
      return;
    }
    ++restart_failures_;
    restart_deadline_.reset();
    // The first and second failure each schedule another try 250 ms later. The third gives up
    // until a size change resets the count.
    const bool retry = restart_failures_ < kMaxRestartAttempts;
    if (retry) restart_deadline_ = now + kRestartDelay;
    log::warn(kWgcPipelineTarget, "[WGC] resize capture restart failed (retry={}): {}", retry, stream.error());
  }

  void idle_keyframe_refresh(MonoTime now) {
    if (!converter_->has_output()) {
      // Nothing has been converted yet, so there is no picture to repeat; rearming puts the
      // refresh off instead of having it asked for on each pass.
      pacer_->rearm_idle_refresh(now);
      return;
    }
    log::warn(kWgcPipelineTarget, "[WGC] WGC_IDLE_KEYFRAME_REFRESH sinceLastFrameMs={}", millis(since_last_frame(now)));
    // Advances the sample time by the clock time since the last input, in 100 ns units: 2 s are
    // 2,000,000,000 ns, or 20,000,000 units. The repeated picture thus gets a later timestamp, and
    // moving last_input_time_ along keeps the next refresh from adding the same span twice.
    const std::int64_t elapsed = last_input_time_ ? (now - *last_input_time_).count() / 100 : 0;
    last_input_time_ = now;
    last_sample_time_ += elapsed;
    auto output = encoder_->encode_frame(converter_->output(), true, last_sample_time_);
    if (!output) {
      log::warn(kWgcPipelineTarget, "[WGC] idle keyframe refresh failed: {}", output.error());
      pacer_->rearm_idle_refresh(now);
      return;
    }
    if (*output) send_encoded_frame(std::move(**output), last_sample_time_);
  }

  // A capture that keeps delivering unchanged pictures is not silent: `repainted` skips the silence report.
  void flush_pending_output_and_check_silence(MonoTime now, bool repainted) {
    auto output = encoder_->poll_encoder_output();
    if (!output) {
      log::warn(kWgcPipelineTarget, "[WGC] pending output poll failed: {}", output.error());
    } else if (*output) {
      ++pending_flushes_;
      const Nanos since_input = now - last_input_time_.value_or(started_at_);
      log::warn(kWgcPipelineTarget,
                "[WGC] WGC_ENCODER_PENDING_OUTPUT_FLUSHED flush={} isKey={} bytes={} sinceLastInputMs={}",
                pending_flushes_, (*output)->keyframe, (*output)->bytes.size(), millis(since_input));
      send_encoded_frame(std::move(**output), last_sample_time_);
    }
    const Nanos quiet = since_last_frame(now);
    // With an unchanged screen the first report comes after 10 s and the next at 40 s, 30 s after
    // the first.
    if (!repainted && quiet >= kSilenceAfter &&
        (!last_silence_report_ || now - *last_silence_report_ >= kSilenceRepeat)) {
      last_silence_report_ = now;
      log::warn(kWgcPipelineTarget, "[WGC] WGC_CAPTURE_SILENCE sinceLastFrameMs={} framesSeen={} pendingFlushes={}",
                millis(quiet), frames_seen_, pending_flushes_);
    }
  }

  void send_encoded_frame(EncoderOutput output, std::int64_t sample_time) {
    if (output.keyframe) links_.keyframe_request->exchange(false);
    const bool keyframe = output.keyframe;
    // try_send does not wait, so a full queue costs this frame rather than stalling the capture.
    // The pacer is told which of the two happened.
    const bool queued =
        links_.frames.try_send(EncodedFrame{std::move(output.bytes), timestamp_us_from_sample_time(sample_time),
                                            keyframe}) == async::TrySend::sent;
    pacer_->note_frame_queued(keyframe, queued, clock_.now());
  }

  Nanos since_last_frame(MonoTime now) const { return now - pacer_->last_frame_at().value_or(started_at_); }

  void exit() {
    // The parked picture may still hold one of the stream's buffers, so it is released before the
    // stream is closed.
    held_frame_.reset();
    stream_->close();
    const MonoTime now = clock_.now();
    log::warn(kWgcPipelineTarget,
              "[WGC] WGC_CAPTURE_THREAD_EXIT reason={} uptimeMs={} framesSeen={} sinceLastFrameMs={}", exit_reason_,
              millis(now - started_at_), frames_seen_, millis(since_last_frame(now)));
    // The stream goes before the handler and the channel that it wakes.
    stream_.reset();
    wake_handler_ = nullptr;
    wake_.reset();
    converter_.reset();
    encoder_.reset();
  }

  const PipelineServices& services_;
  const PipelineRequest& request_;
  PipelineLinks& links_;
  const std::atomic<bool>& stop_;
  platform::Clock& clock_;

  platform::CaptureTarget target_;
  FrameSize capture_size_;
  FrameSize converter_output_;
  std::unique_ptr<H264Encoder> encoder_;
  std::unique_ptr<FrameConverter> converter_;
  std::shared_ptr<WakeChannel> wake_;
  std::function<void()> wake_handler_;
  std::unique_ptr<platform::CaptureStream> stream_;
  std::optional<CapturePacer> pacer_;

  std::optional<platform::CapturedPicture> held_frame_;
  std::int64_t last_sample_time_ = 0;
  // When a picture last went into conversion or was repeated by an idle refresh. Unlike the
  // pacer's last frame time, it also moves on unchanged repaints.
  std::optional<MonoTime> last_input_time_;
  std::uint64_t frames_seen_ = 0;
  // The converted picture last handed to the encoder, to tell a repaint from a change.
  std::vector<std::uint8_t> last_encoded_picture_;
  std::uint64_t pending_flushes_ = 0;
  std::optional<MonoTime> last_silence_report_;
  std::optional<MonoTime> restart_deadline_;
  int restart_failures_ = 0;
  bool just_restarted_ = false;
  std::uint32_t last_seen_target_ = 0;
  MonoTime started_at_{};
  std::string exit_reason_ = "stop_requested";
};

// links is taken by value so that the pipeline's frame sender goes away with this call, which
// closes the queue and lets the forwarder finish.
void run_wgc_capture_thread(const PipelineServices& services, const PipelineRequest& request, PipelineLinks links,
                            const SharedFlag& stop, const std::shared_ptr<StartReport>& report) {
  // Declared before run and so destroyed after it: the channel closes last, and a starter still
  // waiting is released on every way out.
  ReportCloser closer{report};
  PipelineRun run(services, request, links, *stop);
  if (auto ran = run.run(*report); !ran) {
    log::error(kWgcPipelineTarget, "[WGC] capture pipeline init failed: {}", ran.error());
    // Comes after the log line because the report takes the error text by move.
    report->send(fail(std::move(ran.error())));
  }
}

}  // namespace

// Returns the size before and after the minimum of 2: 1366x768 gives 1360x768 for both, while 0x5
// gives 0x8 and then 2x8.
EncodedSize encoded_size_for(std::uint32_t width, std::uint32_t height) {
  const FrameSize before{encoded_side(width), encoded_side(height)};
  return {before, at_least_two(before)};
}

WgcPipelineHandle& WgcPipelineHandle::operator=(WgcPipelineHandle&& other) noexcept {
  if (this != &other) {
    // The pipeline this handle already owns is stopped and joined before its flag and thread are
    // replaced.
    stop();
    stop_ = std::move(other.stop_);
    thread_ = std::move(other.thread_);
  }
  return *this;
}

WgcPipelineHandle::~WgcPipelineHandle() { stop(); }

void WgcPipelineHandle::request_stop() {
  // The flag is null in a handle that was moved from.
  if (stop_) stop_->store(true);
}

void WgcPipelineHandle::stop() {
  request_stop();
  // The check makes a repeated stop harmless, such as an explicit one followed by the
  // destructor's.
  if (thread_.joinable()) thread_.join();
}

void stop_wgc_pipeline(WgcPipelineHandle& handle) { handle.stop(); }

Result<WgcPipelineHandle> start_wgc_capture_thread(PipelineServices services, PipelineRequest request,
                                                   PipelineLinks links) {
  auto stop = make_flag(false);
  auto report = std::make_shared<StartReport>();
  auto thread = spawn_thread("wgc-capture", kDefaultStackSize,
                             [services = std::move(services), request = std::move(request),
                              links = std::make_shared<PipelineLinks>(std::move(links)), stop, report]() mutable {
                               run_wgc_capture_thread(services, request, std::move(*links), stop, report);
                             });
  if (!thread) {
    // The system's text alone, without the thread helper's own prefix.
    std::string_view cause = thread.error();
    if (constexpr std::string_view prefix = "failed to spawn thread: "; cause.starts_with(prefix))
      cause.remove_prefix(prefix.size());
    return fail(fmt::format("spawn wgc-capture thread: {}", cause));
  }
  // Blocks the caller for the whole set-up on the new thread, until a report or the close arrives.
  auto outcome = report->wait();
  if (!outcome) {
    thread->join();
    return fail("wgc capture thread exited before init");
  }
  if (!*outcome) {
    // No handle is returned on failure, so the ending thread has to be joined here.
    thread->join();
    return fail(std::move(outcome->error()));
  }
  return WgcPipelineHandle(std::move(stop), std::move(*thread));
}

}  // namespace tovanta::screenshare::pipeline
