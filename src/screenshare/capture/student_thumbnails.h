#pragma once
// Student thumbnails: per session id, a capture thread of its own that turns every delivered frame into a JPEG of
// at most 23,552 bytes and emits it as "student-thumbnail-frame:<id>" (every "." of the id as "_").

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "core/async/runtime.h"
#include "core/json.h"
#include "core/thread.h"
#include "platform/app_handle.h"
#include "screenshare/capture/wgc_capture.h"

namespace tovanta::screenshare::capture {

struct StudentThumbnailStartOptions {
  std::string session_id;
  std::optional<std::int32_t> monitor_x;
  std::optional<std::int32_t> monitor_y;
  std::uint32_t width = 426;
  std::uint32_t height = 240;
  std::uint32_t fps = 1;
  std::uint8_t quality = 50;
};

// "student-thumbnail-frame:" followed by the id with every "." as "_".
std::string student_thumbnail_event_name(std::string_view session_id);

// What a session's thread, its frame callback and the commands share.
struct StudentThumbnailShared {
  std::atomic<bool> stop{false};
  std::atomic<std::uint64_t> frames_emitted{0};
  std::atomic<std::uint64_t> last_frame_at_ms{0};
  std::atomic<bool> start_failed{false};
  std::atomic<bool> finished{false};  // the thread has ended

  void request_stop();
  void wait_for_stop();

 private:
  std::mutex mutex_;
  std::condition_variable stop_changed_;
};

struct StudentThumbnailSession {
  std::shared_ptr<NamedThread> thread;
  std::shared_ptr<StudentThumbnailShared> shared;
  std::uint64_t started_at_ms = 0;
};

// The thumbnail sessions by id. The map's lock is held only to remove, look up or insert; threads are joined on
// the runtime's blocking pool, never under the lock.
class StudentThumbnails {
 public:
  explicit StudentThumbnails(CaptureServices services) : services_(std::move(services)) {}
  ~StudentThumbnails();  // shut_down()

  // Starts a session (a running one of the same id is stopped and joined first); capture failures show only in
  // the status.
  async::Task<> start(StudentThumbnailStartOptions options, platform::AppHandle& app, async::Runtime& runtime);
  async::Task<> stop(std::string session_id, async::Runtime& runtime);
  // {"alive", "frames_emitted", "last_frame_age_ms", "since_start_ms", "start_failed", "known"}
  OrderedJson status(const std::string& session_id) const;

  // Stops and joins every session on the calling thread (the end of the process, and tests).
  void shut_down();

 private:
  CaptureServices services_;
  mutable std::mutex mutex_;
  std::map<std::string, StudentThumbnailSession> sessions_;
};

}  // namespace tovanta::screenshare::capture
