#include "platform/linux/x11/keyboard/x11_keyboard_grab.h"

#include <sys/syscall.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <cerrno>
#include <utility>

#include "core/text.h"
#include "core/unique_fd.h"
#include "platform/linux/x11/keyboard/drop_events.h"
#include "platform/linux/x11/xcb_handles.h"

namespace tovanta::platform::x11 {
namespace {

std::string grab_status_text(std::uint8_t status) {
  switch (status) {
    case XCB_GRAB_STATUS_ALREADY_GRABBED:
      return "the keyboard is grabbed by another X client (AlreadyGrabbed)";
    case XCB_GRAB_STATUS_INVALID_TIME:
      return "the X server refused the keyboard grab (InvalidTime)";
    case XCB_GRAB_STATUS_NOT_VIEWABLE:
      return "the root window is not viewable (NotViewable)";
    case XCB_GRAB_STATUS_FROZEN:
      return "the keyboard is frozen by another X client (Frozen)";
    default:
      return "the X server refused the keyboard grab (status " + std::to_string(status) + ")";
  }
}

class X11KeyboardGrab final : public KeyboardGrab {
 public:
  explicit X11KeyboardGrab(std::optional<std::string> display) : display_(std::move(display)) {}
  ~X11KeyboardGrab() override { release(); }

  Status grab() override {
    auto opened = open_display(display_);
    if (!opened) {
      return fail(opened.error().code != 0
                      ? std::string(opened.error().message) + " (xcb error " + std::to_string(opened.error().code) + ")"
                      : std::string(opened.error().message));
    }
    opened_ = std::move(*opened);
    auto* connection = opened_.connection.get();
    auto reply = own(xcb_grab_keyboard_reply(connection,
                                             xcb_grab_keyboard(connection, 0, opened_.screen->root, XCB_CURRENT_TIME,
                                                               XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC),
                                             nullptr));
    if (!reply) return fail("the X server refused the keyboard grab");
    if (reply->status != XCB_GRAB_STATUS_SUCCESS) return fail(grab_status_text(reply->status));
    held_ = true;
    return {};
  }

  Status watch_process(std::uint32_t process_id) override {
    UniqueFd pidfd(static_cast<int>(::syscall(SYS_pidfd_open, static_cast<pid_t>(process_id), 0)));
    if (!pidfd) return fail(text::os_error_text(errno));
    parent_ = std::move(pidfd);
    return {};
  }

  void hold() override {
    auto* connection = opened_.connection.get();
    if (!connection) return;
    // The grabbed keys arrive here and go no further; the watched process's end stops the loop.
    drop_events_until(connection, parent_.get());
    release();
  }

  void release() override {
    if (!held_) return;
    held_ = false;
    auto* connection = opened_.connection.get();
    xcb_ungrab_keyboard(connection, XCB_CURRENT_TIME);
    xcb_flush(connection);
  }

 private:
  std::optional<std::string> display_;
  OpenedDisplay opened_;
  UniqueFd parent_;
  bool held_ = false;
};

}  // namespace

std::unique_ptr<KeyboardGrab> make_x11_keyboard_grab(std::optional<std::string> display) {
  return std::make_unique<X11KeyboardGrab>(std::move(display));
}

}  // namespace tovanta::platform::x11
