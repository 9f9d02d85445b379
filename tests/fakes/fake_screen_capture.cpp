/*
 * Plays a capture source whose pictures come from the test. open() keeps a shared stream in a list
 * the test can read and returns a unique handle to that same stream; the test pushes a picture,
 * the wake callback runs on the pushing thread, and the code under test takes the newest picture
 * through its handle. Each stream has its own mutex, apart from the one guarding the targets and
 * the stream list, and neither is held while a callback or hook runs.
 */
#include "fakes/fake_screen_capture.h"

#include <utility>

namespace tovanta::fakes {
namespace {

// Holds the capture by reference, so the capture must outlive the handle. Destroying the handle
// closes the stream, but the test's shared pointer keeps it readable.
class StreamHandle final : public platform::CaptureStream {
 public:
  StreamHandle(std::shared_ptr<FakeCaptureStream> stream, FakeScreenCapture& capture)
      : stream_(std::move(stream)), capture_(capture) {}
  ~StreamHandle() override { stream_->close(); }

  // Looked up anew on each call: a size set after open() shows here, and a removed window gives an
  // error.
  Result<platform::CaptureSize> content_size() override { return capture_.target_size(stream_->target); }
  std::optional<platform::CapturedPicture> try_get_next_frame() override { return stream_->take(); }
  void close() override { stream_->close(); }

 private:
  std::shared_ptr<FakeCaptureStream> stream_;
  FakeScreenCapture& capture_;
};

}  // namespace

platform::CapturedPicture solid_picture(std::uint32_t width, std::uint32_t height, std::int64_t time_100ns,
                                        std::uint8_t shade) {
  platform::CapturedPicture picture;
  picture.width = width;
  picture.height = height;
  picture.stride = width * 4;
  // The shade fills all four bytes of a pixel. A 2 x 3 picture has stride 8 and 24 bytes.
  picture.bgra.assign(std::size_t{width} * height * 4, shade);
  picture.system_time_100ns = time_100ns;
  return picture;
}

namespace {
// Set while this thread runs a stream's wake callback: a close from inside it must not wait for itself.
thread_local bool in_wake = false;
}  // namespace

void FakeCaptureStream::push_frame(platform::CapturedPicture picture) {
  std::function<void()> wake;
  {
    std::lock_guard lock(mutex_);
    if (closed_) return;
    // Replaces a picture nobody took: after two pushes, one take() returns the second and the
    // count is 1.
    newest_ = std::move(picture);
    wake = frame_arrived_;
    // Counted under the same lock that checked closed_, so close() either stops this wake or waits
    // for it.
    if (wake) ++wakes_running_;
  }
  if (!wake) return;
  in_wake = true;
  wake();
  in_wake = false;
  {
    std::lock_guard lock(mutex_);
    --wakes_running_;
  }
  wakes_done_.notify_all();
}

std::optional<platform::CapturedPicture> FakeCaptureStream::take() {
  std::lock_guard lock(mutex_);
  // Leaves nothing behind, so a second take() without a push is empty and uncounted.
  auto picture = std::exchange(newest_, std::nullopt);
  if (picture) ++taken_;
  return picture;
}

bool FakeCaptureStream::closed() const {
  std::lock_guard lock(mutex_);
  return closed_;
}

// As a real stream: once close returns, no wake callback runs or will run.
void FakeCaptureStream::close() {
  std::unique_lock lock(mutex_);
  closed_ = true;
  frame_arrived_ = nullptr;
  // The wait releases the mutex, which the pushing thread needs to lower the count.
  if (!in_wake) wakes_done_.wait(lock, [&] { return wakes_running_ == 0; });
}

std::size_t FakeCaptureStream::frames_taken() const {
  std::lock_guard lock(mutex_);
  return taken_;
}

void FakeScreenCapture::set_monitor(platform::CaptureMonitorId id, platform::CaptureSize size) {
  std::lock_guard lock(mutex_);
  monitors_[id] = size;
}

void FakeScreenCapture::set_window(platform::CaptureWindowId id, platform::CaptureSize size) {
  std::lock_guard lock(mutex_);
  windows_[id] = size;
}

void FakeScreenCapture::remove_window(platform::CaptureWindowId id) {
  std::lock_guard lock(mutex_);
  windows_.erase(id);
}

void FakeScreenCapture::fail_opens(std::size_t count, std::string error) {
  std::lock_guard lock(mutex_);
  failing_opens_ = count;
  open_error_ = std::move(error);
}

void FakeScreenCapture::on_open(std::function<void()> hook) {
  std::lock_guard lock(mutex_);
  open_hook_ = std::move(hook);
}

std::vector<std::shared_ptr<FakeCaptureStream>> FakeScreenCapture::streams() const {
  std::lock_guard lock(mutex_);
  return streams_;
}

std::shared_ptr<FakeCaptureStream> FakeScreenCapture::latest_stream() const {
  std::lock_guard lock(mutex_);
  return streams_.empty() ? nullptr : streams_.back();
}

// The caller must hold mutex_; locking here again would deadlock.
Result<platform::CaptureSize> FakeScreenCapture::size_of(const platform::CaptureTarget& target) const {
  if (target.kind == platform::CaptureTarget::Kind::monitor) {
    if (auto found = monitors_.find(target.monitor); found != monitors_.end()) return found->second;
    return fail("no such monitor");
  }
  if (auto found = windows_.find(target.window); found != windows_.end()) return found->second;
  return fail("no such window");
}

Result<platform::CaptureSize> FakeScreenCapture::target_size(const platform::CaptureTarget& target) {
  std::lock_guard lock(mutex_);
  return size_of(target);
}

Result<std::unique_ptr<platform::CaptureStream>> FakeScreenCapture::open(const platform::CaptureTarget& target,
                                                                         platform::CaptureStreamOptions options,
                                                                         std::function<void()> frame_arrived) {
  std::function<void()> hook;
  {
    std::lock_guard lock(mutex_);
    hook = open_hook_;
  }
  // Runs unlocked, so the hook may change targets or script failures, and this same open sees the
  // change.
  if (hook) hook();
  std::shared_ptr<FakeCaptureStream> stream;
  {
    std::lock_guard lock(mutex_);
    // Checked before the target, so a scripted failure is used up even for an unknown one. No
    // failed open adds a stream.
    if (failing_opens_ > 0) {
      --failing_opens_;
      return fail(open_error_);
    }
    if (auto size = size_of(target); !size) return fail(std::move(size.error()));
    stream = std::make_shared<FakeCaptureStream>(target, options, std::move(frame_arrived));
    streams_.push_back(stream);
  }
  return std::unique_ptr<platform::CaptureStream>(std::make_unique<StreamHandle>(stream, *this));
}

}  // namespace tovanta::fakes
