#include "screenshare/capture/student_thumbnails.h"

#include <algorithm>
#include <vector>

#include "core/base64.h"
#include "core/log.h"
#include "screenshare/broadcast/session_state.h"
#include "screenshare/capture/thumbnail_jpeg.h"

namespace tovanta::screenshare::capture {
namespace {

constexpr std::string_view kStudentThumbnailsTarget = "Tovanta::commands::screenshare::wgc_commands";

struct FrameEmitter {
  platform::AppHandle* app;
  std::shared_ptr<platform::Clock> clock;
  std::string event_name;
  std::string session_id;
  std::shared_ptr<StudentThumbnailShared> shared;
  std::uint32_t max_dim;
  std::uint8_t quality;

  void operator()(CapturedFrame frame) const {
    if (shared->stop.load()) return;
    const std::uint64_t now = broadcast::unix_time_ms(*clock);
    auto outcome = compress_to_budget(max_dim, quality, [&](std::uint32_t dim, std::uint8_t q) {
      return encode_thumbnail_jpeg(frame.data, frame.width, frame.height, dim, q);
    });
    if (!outcome.fit) {
      if (outcome.over_budget_dim != 0) {
        log::warn(kStudentThumbnailsTarget, "[StudentThumbnail] compress over budget maxBytes={} maxDim={}",
                  kThumbnailMaxBytes, outcome.over_budget_dim);
      }
      log::debug(kStudentThumbnailsTarget, "[StudentThumbnail] encode skip: {}", outcome.error);
      return;
    }
    const auto& fit = *outcome.fit;
    if (fit.scale_passes > 0 || fit.quality < std::clamp<std::uint8_t>(quality, 30, 80)) {
      log::info(kStudentThumbnailsTarget,
                "[StudentThumbnail] compressed to budget bytes={} maxBytes={} quality={} width={} height={} "
                "scalePasses={}",
                fit.jpeg.bytes.size(), kThumbnailMaxBytes, fit.quality, fit.jpeg.width, fit.jpeg.height,
                fit.scale_passes);
    }
    OrderedJson payload;
    payload["session_id"] = session_id;
    payload["data"] =
        base64_encode(std::string_view(reinterpret_cast<const char*>(fit.jpeg.bytes.data()), fit.jpeg.bytes.size()));
    payload["width"] = fit.jpeg.width;
    payload["height"] = fit.jpeg.height;
    payload["timestamp"] = now;
    app->emit(event_name, payload);
    shared->frames_emitted.fetch_add(1);
    shared->last_frame_at_ms.store(now);
  }
};

void run_student_thumbnail_capture(CaptureServices services, CaptureConfig config, FrameEmitter emitter) {
  auto shared = emitter.shared;
  {
    WGCCapture capture(services);
    if (auto initialized = capture.initialize(config); !initialized) {
      log::warn(kStudentThumbnailsTarget, "[StudentThumbnail] init failed: {}", initialized.error());
      shared->start_failed = true;
    } else if (auto started = capture.start_capture(std::move(emitter)); !started) {
      log::warn(kStudentThumbnailsTarget, "[StudentThumbnail] start_capture failed: {}", started.error());
      shared->start_failed = true;
    } else {
      shared->wait_for_stop();
      capture.stop_capture();
      log::info(kStudentThumbnailsTarget, "[StudentThumbnail] capture stopped");
    }
  }
  shared->finished = true;
}

// Sets the stop of a session taken out of the map and gives the job that joins its thread (run on the blocking
// pool). A plain function, awaited as a named task: GCC 12 can destroy a coroutine's by-value arguments and
// temporaries of a co_await expression twice.
std::function<void()> stop_and_join(const StudentThumbnailSession& session) {
  session.shared->request_stop();
  return [thread = session.thread] {
    if (thread->joinable()) thread->join();
  };
}

}  // namespace

std::string student_thumbnail_event_name(std::string_view session_id) {
  constexpr std::string_view kPrefix = "student-thumbnail-frame:";
  std::string name = std::string(kPrefix) + std::string(session_id);
  std::replace(name.begin() + kPrefix.size(), name.end(), '.', '_');
  return name;
}

void StudentThumbnailShared::request_stop() {
  {
    std::lock_guard lock(mutex_);
    stop = true;
  }
  stop_changed_.notify_all();
}

void StudentThumbnailShared::wait_for_stop() {
  std::unique_lock lock(mutex_);
  stop_changed_.wait(lock, [&] { return stop.load(); });
}

StudentThumbnails::~StudentThumbnails() { shut_down(); }

async::Task<> StudentThumbnails::start(StudentThumbnailStartOptions options, platform::AppHandle& app,
                                       async::Runtime& runtime) {
  std::optional<StudentThumbnailSession> previous;
  {
    std::lock_guard lock(mutex_);
    if (auto found = sessions_.find(options.session_id); found != sessions_.end()) {
      previous = std::move(found->second);
      sessions_.erase(found);
    }
  }
  if (previous) {
    auto join = stop_and_join(*previous);
    co_await async::await_blocking(runtime, std::move(join));
    log::info(kStudentThumbnailsTarget, "[StudentThumbnail] replaced existing capture session before start: {}",
              options.session_id);
  }

  auto shared = std::make_shared<StudentThumbnailShared>();
  const std::uint64_t started_at_ms = broadcast::unix_time_ms(*services_.clock);
  CaptureConfig config;
  config.target_window = 0;
  config.target_width = std::max<std::uint32_t>(options.width, 32);
  config.target_height = std::max<std::uint32_t>(options.height, 32);
  config.frame_rate = std::max<std::uint32_t>(options.fps, 1);
  config.capture_entire_screen = true;
  config.screen_index = 0;
  config.use_coordinates = options.monitor_x.has_value() && options.monitor_y.has_value();
  config.monitor_x = options.monitor_x.value_or(0);
  config.monitor_y = options.monitor_y.value_or(0);
  FrameEmitter emitter{&app,
                       services_.clock,
                       student_thumbnail_event_name(options.session_id),
                       options.session_id,
                       shared,
                       std::max({options.width, options.height, std::uint32_t{32}}),
                       options.quality};

  auto thread = spawn_thread("student-thumb", kDefaultStackSize,
                             [services = services_, config, emitter = std::move(emitter)]() mutable {
                               run_student_thumbnail_capture(std::move(services), config, std::move(emitter));
                             });
  StudentThumbnailSession session{nullptr, shared, started_at_ms};
  if (thread) {
    session.thread = std::make_shared<NamedThread>(std::move(*thread));
  } else {
    log::warn(kStudentThumbnailsTarget, "[StudentThumbnail] init failed: {}", thread.error());
    session.thread = std::make_shared<NamedThread>();
    shared->start_failed = true;
    shared->finished = true;
  }

  // A concurrent start of the same id may have inserted its session meanwhile: that one is stopped and joined too,
  // or its capture would run on with nothing left to stop it.
  std::optional<StudentThumbnailSession> displaced;
  {
    std::lock_guard lock(mutex_);
    auto [it, inserted] = sessions_.try_emplace(options.session_id, session);
    if (!inserted) {
      displaced = std::move(it->second);
      it->second = std::move(session);
    }
  }
  if (displaced) {
    auto join = stop_and_join(*displaced);
    co_await async::await_blocking(runtime, std::move(join));
  }
  log::info(kStudentThumbnailsTarget, "[StudentThumbnail] capture started");
}

async::Task<> StudentThumbnails::stop(std::string session_id, async::Runtime& runtime) {
  std::optional<StudentThumbnailSession> removed;
  {
    std::lock_guard lock(mutex_);
    if (auto found = sessions_.find(session_id); found != sessions_.end()) {
      removed = std::move(found->second);
      sessions_.erase(found);
    }
  }
  if (!removed) co_return;
  auto join = stop_and_join(*removed);
  co_await async::await_blocking(runtime, std::move(join));
  log::info(kStudentThumbnailsTarget, "[StudentThumbnail] capture stopped for session: {}", session_id);
}

OrderedJson StudentThumbnails::status(const std::string& session_id) const {
  const std::uint64_t now = broadcast::unix_time_ms(*services_.clock);
  OrderedJson reply;
  std::lock_guard lock(mutex_);
  const auto found = sessions_.find(session_id);
  if (found == sessions_.end()) {
    reply["alive"] = false;
    reply["frames_emitted"] = 0;
    reply["last_frame_age_ms"] = nullptr;
    reply["since_start_ms"] = 0;
    reply["start_failed"] = false;
    reply["known"] = false;
    return reply;
  }
  const auto& shared = *found->second.shared;
  const std::uint64_t last = shared.last_frame_at_ms.load();
  reply["alive"] = !shared.start_failed.load() && !shared.stop.load() && !shared.finished.load();
  reply["frames_emitted"] = shared.frames_emitted.load();
  reply["last_frame_age_ms"] = last == 0 ? OrderedJson(nullptr) : OrderedJson(now > last ? now - last : 0);
  const std::uint64_t started = found->second.started_at_ms;
  reply["since_start_ms"] = now > started ? now - started : 0;
  reply["start_failed"] = shared.start_failed.load();
  reply["known"] = true;
  return reply;
}

void StudentThumbnails::shut_down() {
  std::map<std::string, StudentThumbnailSession> sessions;
  {
    std::lock_guard lock(mutex_);
    sessions.swap(sessions_);
  }
  for (auto& [id, session] : sessions) session.shared->request_stop();
  for (auto& [id, session] : sessions) {
    if (session.thread->joinable()) session.thread->join();
  }
}

}  // namespace tovanta::screenshare::capture
