#include "platform/linux/x11/capture/x11_screen_capture.h"

#include <fmt/format.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <unistd.h>
#include <xcb/composite.h>
#include <xcb/damage.h>
#include <xcb/randr.h>
#include <xcb/shm.h>
#include <xcb/xcb.h>
#include <xcb/xfixes.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "core/log.h"
#include "core/text.h"
#include "core/thread.h"
#include "core/unique_fd.h"
#include "platform/linux/x11/xcb_handles.h"

namespace tovanta::platform::x11 {
namespace {

using namespace std::chrono_literals;

constexpr std::string_view kX11ScreenCaptureTarget = "Tovanta::platform::x11::capture";
// Longest a stream thread sleeps without looking at its connection (events read by another thread's reply wait
// are noticed within this time).
constexpr int kMaxPollMs = 100;

// The debug form of an X error, the shape capture failures have everywhere.
std::string error_form(int code, std::string_view message) {
  return fmt::format("Error {{ code: {}, message: {} }}", code, text::debug_quote(message));
}

// X11 window ids are 32-bit: a larger handle names no window (rather than the one its low bits would name).
bool is_window_id(CaptureWindowId id) { return id > 0 && id <= std::numeric_limits<xcb_window_t>::max(); }

std::string bad_window_text() { return error_form(XCB_WINDOW, "BadWindow (invalid Window parameter)"); }

std::string x_error_text(const xcb_generic_error_t& error) {
  switch (error.error_code) {
    case XCB_VALUE:
      return error_form(error.error_code, "BadValue (integer parameter out of range for operation)");
    case XCB_WINDOW:
      return bad_window_text();
    case XCB_MATCH:
      return error_form(error.error_code, "BadMatch (invalid parameter attributes)");
    case XCB_DRAWABLE:
      return error_form(error.error_code, "BadDrawable (invalid Pixmap or Window parameter)");
    case XCB_ACCESS:
      return error_form(error.error_code, "BadAccess (attempt to access private resource denied)");
    default:
      return error_form(error.error_code, fmt::format("X error {}", error.error_code));
  }
}

// Fails with the request's X error, if it had one.
Status check(xcb_connection_t* connection, xcb_void_cookie_t cookie) {
  auto error = own(xcb_request_check(connection, cookie));
  if (error) return fail(x_error_text(*error));
  return {};
}

struct Display {
  Connection connection;
  xcb_window_t root = XCB_WINDOW_NONE;
  DesktopRect root_rect;
};

Result<Display> connect_display(const std::optional<std::string>& name) {
  auto opened = open_display(name);
  if (!opened) return fail(error_form(opened.error().code, opened.error().message));
  Display display;
  display.root = opened->screen->root;
  display.root_rect = {0, 0, opened->screen->width_in_pixels, opened->screen->height_in_pixels};
  display.connection = std::move(opened->connection);
  return display;
}

// The rectangle of a monitor id as the X11 screen layout hands them out: the root window for the whole screen, else
// the name atom of a RandR monitor.
Result<DesktopRect> monitor_rect(Display& display, CaptureMonitorId id) {
  if (id == display.root) return display.root_rect;
  auto* connection = display.connection.get();
  const auto* randr = xcb_get_extension_data(connection, &xcb_randr_id);
  if (randr != nullptr && randr->present) {
    auto reply =
        own(xcb_randr_get_monitors_reply(connection, xcb_randr_get_monitors(connection, display.root, 1), nullptr));
    if (reply) {
      for (auto it = xcb_randr_get_monitors_monitors_iterator(reply.get()); it.rem > 0;
           xcb_randr_monitor_info_next(&it)) {
        const auto& info = *it.data;
        if (info.name == id && info.width > 0 && info.height > 0)
          return DesktopRect{info.x, info.y, info.x + std::int32_t{info.width}, info.y + std::int32_t{info.height}};
      }
    }
  }
  return fail(error_form(0, fmt::format("no monitor with id {}", id)));
}

struct WindowGeometry {
  CaptureSize size;
  std::uint16_t border = 0;
  bool viewable = false;  // mapped, and so are all its ancestors
};

// A window's size and map state; a handle that names no window fails with X's BadWindow (the attributes request's
// answer; the geometry request alone would answer BadDrawable).
Result<WindowGeometry> window_geometry(xcb_connection_t* connection, xcb_window_t window) {
  const auto attributes_cookie = xcb_get_window_attributes(connection, window);
  const auto geometry_cookie = xcb_get_geometry(connection, window);
  xcb_generic_error_t* error = nullptr;
  auto attributes = own(xcb_get_window_attributes_reply(connection, attributes_cookie, &error));
  if (error != nullptr) {
    free(xcb_get_geometry_reply(connection, geometry_cookie, nullptr));
    auto owned = own(error);
    return fail(x_error_text(*owned));
  }
  auto reply = own(xcb_get_geometry_reply(connection, geometry_cookie, &error));
  if (error != nullptr) {
    auto owned = own(error);
    return fail(x_error_text(*owned));
  }
  if (!reply) return fail(error_form(0, "the X connection broke"));
  return WindowGeometry{{reply->width, reply->height},
                        reply->border_width,
                        attributes != nullptr && attributes->map_state == XCB_MAP_STATE_VIEWABLE};
}

std::int64_t monotonic_100ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
             .count() /
         100;
}

bool intersects(const xcb_rectangle_t& area, const DesktopRect& rect) {
  return area.x < rect.right && rect.left < area.x + area.width && area.y < rect.bottom &&
         rect.top < area.y + area.height;
}

// One System V shared-memory segment attached to the X server and to this process. The server writes pictures
// into it; a picture handed out lends it until the picture is dropped.
class ShmSegment {
 public:
  ShmSegment(xcb_shm_seg_t segment, std::uint8_t* address, std::size_t size)
      : segment_(segment), address_(address), size_(size) {}
  ~ShmSegment() { shmdt(address_); }
  ShmSegment(const ShmSegment&) = delete;
  ShmSegment& operator=(const ShmSegment&) = delete;

  static Result<std::shared_ptr<ShmSegment>> create(xcb_connection_t* connection, std::size_t bytes) {
    const int id = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
    if (id < 0) return fail("shmget: " + text::os_error_text(errno));
    void* address = shmat(id, nullptr, 0);
    if (address == reinterpret_cast<void*>(-1)) {
      const int error = errno;
      shmctl(id, IPC_RMID, nullptr);
      return fail("shmat: " + text::os_error_text(error));
    }
    const xcb_shm_seg_t segment = xcb_generate_id(connection);
    auto attached = check(connection, xcb_shm_attach_checked(connection, segment, id, 0));
    // Both sides hold it now (or the server refused it): the segment goes when the last one detaches.
    shmctl(id, IPC_RMID, nullptr);
    if (!attached) {
      shmdt(address);
      return fail("xcb_shm_attach: " + attached.error());
    }
    return std::make_shared<ShmSegment>(segment, static_cast<std::uint8_t*>(address), bytes);
  }

  xcb_shm_seg_t segment() const { return segment_; }
  std::uint8_t* data() const { return address_; }
  std::size_t size() const { return size_; }

  // Set while a picture holds the segment; cleared (with release order, after the holder's last read) when the
  // last copy of that picture is dropped, on whichever thread drops it.
  std::atomic<bool> lent{false};

 private:
  xcb_shm_seg_t segment_;
  std::uint8_t* address_;
  std::size_t size_;
};

// The segments of one stream. Usually one: the consumer drops a picture before the next is grabbed, and the next
// goes into the same segment. A held picture (the newest one not yet taken, one the pipeline holds back) makes the
// stream grab into another, up to kMaxSegments.
class ShmPool {
 public:
  static constexpr std::size_t kMaxSegments = 3;

  // A segment of at least `bytes` that no picture holds; none when all are lent. Segments too small for `bytes`
  // are dropped from the pool (a lent one lives on until its picture goes).
  Result<std::shared_ptr<ShmSegment>> free_segment(xcb_connection_t* connection, std::size_t bytes) {
    std::erase_if(segments_, [&](const std::shared_ptr<ShmSegment>& segment) {
      if (segment->size() >= bytes) return false;
      xcb_shm_detach(connection, segment->segment());
      return true;
    });
    for (const auto& segment : segments_) {
      if (!segment->lent.load(std::memory_order_acquire)) return segment;
    }
    if (segments_.size() >= kMaxSegments) return std::shared_ptr<ShmSegment>();
    auto created = ShmSegment::create(connection, bytes);
    if (!created) return created;
    segments_.push_back(*created);
    return std::move(*created);
  }

  // Detaches every segment from the server; lent segments stay mapped until their pictures are dropped.
  void release(xcb_connection_t* connection) {
    for (const auto& segment : segments_) xcb_shm_detach(connection, segment->segment());
    segments_.clear();
  }

 private:
  std::vector<std::shared_ptr<ShmSegment>> segments_;
};

class X11CaptureStream final : public CaptureStream {
 public:
  X11CaptureStream(Display display, CaptureTarget target, CaptureStreamOptions options,
                   std::function<void()> frame_arrived, std::shared_ptr<const CaptureExclusions> exclusions)
      : exclusions_(std::move(exclusions)),
        display_(std::move(display)),
        connection_(display_.connection.get()),
        target_(target),
        window_(static_cast<xcb_window_t>(target.window)),
        min_gap_(std::chrono::nanoseconds(1s) / std::max<std::uint32_t>(options.max_fps, 1)),
        frame_arrived_(std::move(frame_arrived)) {}

  ~X11CaptureStream() override {
    close();
    {
      std::lock_guard lock(mutex_);
      newest_.reset();
    }
    shm_.release(connection_);
    if (damage_ != XCB_NONE) xcb_damage_destroy(connection_, damage_);
    if (pixmap_ != XCB_NONE) xcb_free_pixmap(connection_, pixmap_);
    if (target_.kind == CaptureTarget::Kind::window)
      xcb_composite_unredirect_window(connection_, window_, XCB_COMPOSITE_REDIRECT_AUTOMATIC);
    xcb_flush(connection_);
  }

  // Everything that can fail, before the thread starts.
  Status start() {
    if (auto extensions = query_extensions(); !extensions) return extensions;
    if (target_.kind == CaptureTarget::Kind::monitor) {
      auto rect = monitor_rect(display_, target_.monitor);
      if (!rect) return fail(std::move(rect.error()));
      region_ = *rect;
      drawable_ = display_.root;
    } else {
      auto redirected = check(
          connection_, xcb_composite_redirect_window_checked(connection_, window_, XCB_COMPOSITE_REDIRECT_AUTOMATIC));
      if (!redirected) return fail("xcb_composite_redirect_window: " + redirected.error());
      const std::uint32_t events = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
      if (auto watched = check(connection_,
                               xcb_change_window_attributes_checked(connection_, window_, XCB_CW_EVENT_MASK, &events));
          !watched)
        return fail("xcb_change_window_attributes: " + watched.error());
      auto geometry = window_geometry(connection_, window_);
      if (!geometry) return fail("xcb_get_geometry: " + geometry.error());
      set_window_region(*geometry);
      // An unmapped (minimised) window has no picture yet: its pixmap is named when it is mapped.
      if (auto named = name_window_pixmap(); !named)
        log::debug(kX11ScreenCaptureTarget, "X11 capture: {}", named.error());
    }
    damage_ = xcb_generate_id(connection_);
    const xcb_drawable_t damaged = target_.kind == CaptureTarget::Kind::window ? window_ : display_.root;
    if (auto created = check(connection_, xcb_damage_create_checked(connection_, damage_, damaged,
                                                                    XCB_DAMAGE_REPORT_LEVEL_BOUNDING_BOX));
        !created) {
      damage_ = XCB_NONE;
      return fail("xcb_damage_create: " + created.error());
    }
    if (auto room = shm_.free_segment(connection_, byte_size()); !room) return fail(std::move(room.error()));
    wake_ = UniqueFd(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!wake_) return fail("eventfd: " + text::os_error_text(errno));
    auto thread = spawn_thread("x11-capture", kDefaultStackSize, [this] { run(); });
    if (!thread) return fail(std::move(thread.error()));
    thread_ = std::move(*thread);
    return {};
  }

  Result<CaptureSize> content_size() override {
    if (target_.kind == CaptureTarget::Kind::monitor)
      return CaptureSize{static_cast<std::uint32_t>(region_.width()), static_cast<std::uint32_t>(region_.height())};
    auto geometry = window_geometry(connection_, window_);
    if (!geometry) return fail(std::move(geometry.error()));
    return geometry->size;
  }

  std::optional<CapturedPicture> try_get_next_frame() override {
    std::lock_guard lock(mutex_);
    return std::exchange(newest_, std::nullopt);
  }

  void close() override {
    std::lock_guard lock(close_mutex_);
    if (!thread_.joinable()) return;
    stop_.store(true);
    const std::uint64_t one = 1;
    [[maybe_unused]] auto written = ::write(wake_.get(), &one, sizeof one);
    thread_.join();
  }

 private:
  Status query_extensions() {
    auto shm = own(xcb_shm_query_version_reply(connection_, xcb_shm_query_version(connection_), nullptr));
    if (!shm) return fail(error_form(0, "the X server has no MIT-SHM extension"));
    auto xfixes =
        own(xcb_xfixes_query_version_reply(connection_, xcb_xfixes_query_version(connection_, 5, 0), nullptr));
    auto damage =
        own(xcb_damage_query_version_reply(connection_, xcb_damage_query_version(connection_, 1, 1), nullptr));
    if (!xfixes || !damage) return fail(error_form(0, "the X server has no DAMAGE extension"));
    damage_event_base_ = xcb_get_extension_data(connection_, &xcb_damage_id)->first_event;
    if (target_.kind == CaptureTarget::Kind::window) {
      auto composite =
          own(xcb_composite_query_version_reply(connection_, xcb_composite_query_version(connection_, 0, 2), nullptr));
      if (!composite) return fail(error_form(0, "the X server has no Composite extension"));
    }
    return {};
  }

  // The window's current contents as a pixmap of ours; valid until the window is resized or unmapped.
  Status name_window_pixmap() {
    if (pixmap_ != XCB_NONE) xcb_free_pixmap(connection_, pixmap_);
    pixmap_ = XCB_NONE;
    drawable_ = XCB_NONE;
    auto geometry = window_geometry(connection_, window_);
    if (!geometry) return fail("xcb_get_geometry: " + geometry.error());
    const xcb_pixmap_t pixmap = xcb_generate_id(connection_);
    if (auto named = check(connection_, xcb_composite_name_window_pixmap_checked(connection_, window_, pixmap)); !named)
      return fail("xcb_composite_name_window_pixmap: " + named.error());
    pixmap_ = pixmap;
    drawable_ = pixmap;
    set_window_region(*geometry);
    return {};
  }

  // The window's own area inside its pixmap, which includes the border.
  void set_window_region(const WindowGeometry& geometry) {
    const std::int32_t border = geometry.border;
    region_ = {border, border, border + static_cast<std::int32_t>(geometry.size.width),
               border + static_cast<std::int32_t>(geometry.size.height)};
  }

  std::size_t byte_size() const { return std::size_t(region_.width()) * std::size_t(region_.height()) * 4; }

  // An application draws a frame in several requests, and their damage arrives over a few milliseconds: a grab
  // waits until the damage has been quiet for kDamageSettle (at most kDamageSettleLimit after the first of it), so
  // that a picture holds whole frames rather than a frame half drawn, as a compositor delivers them.
  static constexpr auto kDamageSettle = std::chrono::milliseconds(3);
  static constexpr auto kDamageSettleLimit = std::chrono::milliseconds(15);

  void run() {
    using Clock = std::chrono::steady_clock;
    bool damaged = true;  // the first picture at once
    auto next_grab = Clock::now();
    auto first_damage = Clock::now() - kDamageSettleLimit;
    auto last_damage = first_damage;
    while (!stop_.load()) {
      bool gone = false;
      const bool was_damaged = damaged;
      bool new_damage = false;
      while (auto* event = xcb_poll_for_event(connection_)) {
        auto owned = own(event);
        const bool before = damaged;
        damaged = false;
        handle_event(*event, damaged, gone);
        new_damage = new_damage || damaged;
        damaged = damaged || before;
      }
      if (gone || xcb_connection_has_error(connection_) != 0) break;
      const auto now = Clock::now();
      if (new_damage) {
        if (!was_damaged) first_damage = now;
        last_damage = now;
      }
      const auto settled = std::min(last_damage + kDamageSettle, first_damage + kDamageSettleLimit);
      const auto due_at = std::max(next_grab, settled);
      if (damaged && now >= due_at) {
        next_grab = now + min_gap_;
        // Every buffer still held by a picture: try again after the gap.
        damaged = !grab();
        if (damaged) first_damage = last_damage = now - kDamageSettleLimit;
        continue;
      }
      int timeout = kMaxPollMs;
      if (damaged) {
        const auto due = std::chrono::duration_cast<std::chrono::milliseconds>(due_at - now).count() + 1;
        timeout = static_cast<int>(std::clamp<std::int64_t>(due, 1, kMaxPollMs));
      }
      pollfd fds[] = {{xcb_get_file_descriptor(connection_), POLLIN, 0}, {wake_.get(), POLLIN, 0}};
      ::poll(fds, 2, timeout);
    }
  }

  void handle_event(const xcb_generic_event_t& event, bool& damaged, bool& gone) {
    const std::uint8_t type = event.response_type & 0x7f;
    if (type == damage_event_base_ + XCB_DAMAGE_NOTIFY) {
      const auto& notify = reinterpret_cast<const xcb_damage_notify_event_t&>(event);
      if (target_.kind == CaptureTarget::Kind::window || intersects(notify.area, region_)) damaged = true;
      xcb_damage_subtract(connection_, damage_, XCB_NONE, XCB_NONE);
      xcb_flush(connection_);
      return;
    }
    switch (type) {
      case XCB_CONFIGURE_NOTIFY: {
        const auto& configure = reinterpret_cast<const xcb_configure_notify_event_t&>(event);
        if (configure.window == window_ &&
            (configure.width != region_.width() || configure.height != region_.height())) {
          (void)name_window_pixmap();  // unmapped windows have none until they are mapped again
          damaged = true;
        }
        return;
      }
      case XCB_MAP_NOTIFY:
        (void)name_window_pixmap();
        damaged = true;
        return;
      case XCB_DESTROY_NOTIFY:
        if (reinterpret_cast<const xcb_destroy_notify_event_t&>(event).window == window_) gone = true;
        return;
      default:
        return;
    }
  }

  // Reads the region into a free shared-memory segment and hands that segment on as the newest frame, without
  // copying it. False when every segment is held by a picture, so nothing was grabbed.
  bool grab() {
    if (drawable_ == XCB_NONE || region_.width() <= 0 || region_.height() <= 0) return true;
    auto segment = shm_.free_segment(connection_, byte_size());
    if (!segment) {
      log::warn(kX11ScreenCaptureTarget, "X11 capture: {}", segment.error());
      return true;
    }
    if (!*segment) return false;
    xcb_generic_error_t* error = nullptr;
    auto reply = own(xcb_shm_get_image_reply(
        connection_,
        xcb_shm_get_image(connection_, drawable_, static_cast<std::int16_t>(region_.left),
                          static_cast<std::int16_t>(region_.top), static_cast<std::uint16_t>(region_.width()),
                          static_cast<std::uint16_t>(region_.height()), ~0u, XCB_IMAGE_FORMAT_Z_PIXMAP,
                          (*segment)->segment(), 0),
        &error));
    if (error != nullptr) {
      auto owned = own(error);
      log::debug(kX11ScreenCaptureTarget, "X11 capture: xcb_shm_get_image: {}", x_error_text(*owned));
      return true;
    }
    if (!reply || (reply->depth != 24 && reply->depth != 32)) return true;
    CapturedPicture picture;
    picture.width = static_cast<std::uint32_t>(region_.width());
    picture.height = static_cast<std::uint32_t>(region_.height());
    picture.stride = picture.width * 4;
    picture.system_time_100ns = monotonic_100ns();
    // The fourth byte of a 24-bit visual is padding.
    picture.opaque = reply->depth == 24;
    blank_protected((*segment)->data(), picture);
    (*segment)->lent.store(true, std::memory_order_relaxed);
    picture.lent = std::shared_ptr<const std::uint8_t>((*segment)->data(), [held = *segment](const std::uint8_t*) {
      held->lent.store(false, std::memory_order_release);
    });
    picture.lent_size = byte_size();
    {
      std::lock_guard lock(mutex_);
      newest_ = std::move(picture);
    }
    if (frame_arrived_) frame_arrived_();
    return true;
  }

  // Where a protected window shows, the picture is black.
  void blank_protected(std::uint8_t* pixels, const CapturedPicture& picture) {
    if (!exclusions_) return;
    const auto windows = exclusions_->windows();
    if (windows.empty()) return;
    if (target_.kind == CaptureTarget::Kind::window) {
      if (std::ranges::find(windows, NativeWindowId{window_}) != windows.end())
        blacken(pixels, picture,
                {0, 0, static_cast<std::int32_t>(picture.width), static_cast<std::int32_t>(picture.height)});
      return;
    }
    for (const NativeWindowId id : windows) {
      if (!is_window_id(static_cast<CaptureWindowId>(id))) continue;
      const auto shown = shown_rect(static_cast<xcb_window_t>(id));
      if (!shown) continue;
      // From the root's coordinates to the picture's.
      blacken(pixels, picture,
              {shown->left - region_.left, shown->top - region_.top, shown->right - region_.left,
               shown->bottom - region_.top});
    }
  }

  // The rectangle of a mapped window on the root, border included; none when it is not shown or not there.
  std::optional<DesktopRect> shown_rect(xcb_window_t window) {
    auto geometry = window_geometry(connection_, window);
    if (!geometry || !geometry->viewable) return std::nullopt;
    auto origin = own(xcb_translate_coordinates_reply(
        connection_, xcb_translate_coordinates(connection_, window, display_.root, 0, 0), nullptr));
    if (!origin) return std::nullopt;
    const std::int32_t border = geometry->border;
    return DesktopRect{origin->dst_x - border, origin->dst_y - border,
                       origin->dst_x + static_cast<std::int32_t>(geometry->size.width) + border,
                       origin->dst_y + static_cast<std::int32_t>(geometry->size.height) + border};
  }

  static void blacken(std::uint8_t* pixels, const CapturedPicture& picture, DesktopRect rect) {
    const std::int32_t left = std::max(rect.left, 0);
    const std::int32_t top = std::max(rect.top, 0);
    const std::int32_t right = std::min(rect.right, static_cast<std::int32_t>(picture.width));
    const std::int32_t bottom = std::min(rect.bottom, static_cast<std::int32_t>(picture.height));
    for (std::int32_t y = top; y < bottom; ++y) {
      std::uint8_t* row = pixels + std::size_t(y) * picture.stride;
      for (std::int32_t x = left; x < right; ++x) {
        std::uint8_t* pixel = row + std::size_t(x) * 4;
        pixel[0] = pixel[1] = pixel[2] = 0;
        pixel[3] = 0xFF;
      }
    }
  }

  const std::shared_ptr<const CaptureExclusions> exclusions_;
  Display display_;
  xcb_connection_t* connection_;
  const CaptureTarget target_;
  const xcb_window_t window_;
  const std::chrono::nanoseconds min_gap_;
  std::function<void()> frame_arrived_;

  std::uint8_t damage_event_base_ = 0;
  xcb_damage_damage_t damage_ = XCB_NONE;
  xcb_pixmap_t pixmap_ = XCB_NONE;
  xcb_drawable_t drawable_ = XCB_NONE;
  DesktopRect region_;  // in the drawable's coordinates
  ShmPool shm_;
  UniqueFd wake_;

  std::mutex mutex_;
  std::optional<CapturedPicture> newest_;
  std::mutex close_mutex_;
  std::atomic<bool> stop_{false};
  NamedThread thread_;
};

class X11ScreenCapture final : public ScreenCapture {
 public:
  X11ScreenCapture(std::optional<std::string> display, std::shared_ptr<const CaptureExclusions> exclusions)
      : display_(std::move(display)), exclusions_(std::move(exclusions)) {}

  Result<CaptureSize> target_size(const CaptureTarget& target) override {
    auto display = connect_display(display_);
    if (!display) return fail(std::move(display.error()));
    if (target.kind == CaptureTarget::Kind::monitor) {
      auto rect = monitor_rect(*display, target.monitor);
      if (!rect) return fail(std::move(rect.error()));
      return CaptureSize{static_cast<std::uint32_t>(rect->width()), static_cast<std::uint32_t>(rect->height())};
    }
    if (!is_window_id(target.window)) return fail(bad_window_text());
    auto geometry = window_geometry(display->connection.get(), static_cast<xcb_window_t>(target.window));
    if (!geometry) return fail(std::move(geometry.error()));
    return geometry->size;
  }

  Result<std::unique_ptr<CaptureStream>> open(const CaptureTarget& target, CaptureStreamOptions options,
                                              std::function<void()> frame_arrived) override {
    if (target.kind == CaptureTarget::Kind::window && !is_window_id(target.window))
      return fail("xcb_composite_redirect_window: " + bad_window_text());
    auto display = connect_display(display_);
    if (!display) return fail(std::move(display.error()));
    auto stream =
        std::make_unique<X11CaptureStream>(std::move(*display), target, options, std::move(frame_arrived), exclusions_);
    if (auto started = stream->start(); !started) return fail(std::move(started.error()));
    return std::unique_ptr<CaptureStream>(std::move(stream));
  }

 private:
  std::optional<std::string> display_;
  std::shared_ptr<const CaptureExclusions> exclusions_;
};

}  // namespace

std::shared_ptr<ScreenCapture> make_x11_screen_capture(std::optional<std::string> display,
                                                       std::shared_ptr<const CaptureExclusions> exclusions) {
  return std::make_shared<X11ScreenCapture>(std::move(display), std::move(exclusions));
}

}  // namespace tovanta::platform::x11
