#include "platform/linux/x11/x11_desktop.h"

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string_view>
#include <vector>

#include "core/text.h"
#include "platform/linux/x11/xcb_handles.h"

namespace tovanta::platform::x11 {
namespace {

// The most icon data a window may hand over (a 256 by 256 icon and several smaller ones fit easily).
constexpr std::uint32_t kMaxIconWords = 1u << 20;

struct Atoms {
  xcb_atom_t active_window = XCB_ATOM_NONE;
  xcb_atom_t client_list = XCB_ATOM_NONE;
  xcb_atom_t wm_pid = XCB_ATOM_NONE;
  xcb_atom_t wm_name = XCB_ATOM_NONE;
  xcb_atom_t wm_icon = XCB_ATOM_NONE;
  xcb_atom_t utf8_string = XCB_ATOM_NONE;
};

// Latin-1, the encoding of the older WM_NAME property, as UTF-8.
std::string latin1_to_utf8(std::string_view bytes) {
  std::string out;
  for (const unsigned char c : bytes) {
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

class XcbDesktop final : public X11Desktop {
 public:
  explicit XcbDesktop(std::optional<std::string> display) : display_(std::move(display)) {}

  Result<std::optional<DesktopWindowId>> foreground_window() override {
    std::lock_guard lock(mutex_);
    if (auto connected = connect(); !connected) return fail(connected.error());
    auto words = cardinals(root_, atoms_.active_window, XCB_ATOM_WINDOW, 1);
    if (words.empty() || words.front() == XCB_WINDOW_NONE) return std::optional<DesktopWindowId>{};
    return std::optional<DesktopWindowId>(words.front());
  }

  std::uint32_t window_process_id(DesktopWindowId window) override {
    std::lock_guard lock(mutex_);
    if (!connect()) return 0;
    return pid_of(static_cast<xcb_window_t>(window));
  }

  Result<std::vector<DesktopWindow>> windows() override {
    std::lock_guard lock(mutex_);
    if (auto connected = connect(); !connected) return fail(connected.error());
    std::vector<xcb_window_t> ids;
    for (const auto word : cardinals(root_, atoms_.client_list, XCB_ATOM_WINDOW, 1u << 16)) ids.push_back(word);
    if (ids.empty()) ids = mapped_top_level_windows();  // no EWMH window manager: the root's visible children
    std::vector<DesktopWindow> result;
    for (const auto id : ids) result.push_back({id, pid_of(id), title_of(id)});
    return result;
  }

  std::vector<IconImage> window_icons(DesktopWindowId window) override {
    std::lock_guard lock(mutex_);
    if (!connect()) return {};
    const auto words = cardinals(static_cast<xcb_window_t>(window), atoms_.wm_icon, XCB_ATOM_CARDINAL, kMaxIconWords);
    // A sequence of width, height and width * height pixels of 0xAARRGGBB each.
    std::vector<IconImage> icons;
    std::size_t at = 0;
    while (at + 2 <= words.size()) {
      const std::uint64_t width = words[at];
      const std::uint64_t height = words[at + 1];
      at += 2;
      if (width == 0 || height == 0 || width * height > words.size() - at) break;
      IconImage icon{static_cast<int>(width), static_cast<int>(height), {}};
      icon.rgba.reserve(width * height * 4);
      for (std::uint64_t i = 0; i < width * height; ++i) {
        const std::uint32_t argb = words[at + i];
        icon.rgba.insert(icon.rgba.end(), {static_cast<std::uint8_t>(argb >> 16), static_cast<std::uint8_t>(argb >> 8),
                                           static_cast<std::uint8_t>(argb), static_cast<std::uint8_t>(argb >> 24)});
      }
      at += width * height;
      icons.push_back(std::move(icon));
    }
    return icons;
  }

 private:
  Status connect() {
    if (connection_ && !xcb_connection_has_error(connection_.get())) return {};
    connection_.reset();
    auto opened = connect_display(display_);
    if (!opened) return fail(opened.error());
    auto connection = std::move(opened->connection);
    const auto& screen = *opened->screen;
    root_ = screen.root;
    connection_ = std::move(connection);
    atoms_ = {intern("_NET_ACTIVE_WINDOW"), intern("_NET_CLIENT_LIST"), intern("_NET_WM_PID"),
              intern("_NET_WM_NAME"),       intern("_NET_WM_ICON"),     intern("UTF8_STRING")};
    return {};
  }

  xcb_atom_t intern(const char* name) {
    auto reply = own(xcb_intern_atom_reply(
        connection_.get(), xcb_intern_atom(connection_.get(), 0, static_cast<std::uint16_t>(std::strlen(name)), name),
        nullptr));
    return reply ? reply->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
  }

  XcbReply<xcb_get_property_reply_t> property(xcb_window_t window, xcb_atom_t name, xcb_atom_t type,
                                              std::uint32_t max_words) {
    if (name == XCB_ATOM_NONE) return own<xcb_get_property_reply_t>(nullptr);
    return own(xcb_get_property_reply(
        connection_.get(), xcb_get_property(connection_.get(), 0, window, name, type, 0, max_words), nullptr));
  }

  std::vector<std::uint32_t> cardinals(xcb_window_t window, xcb_atom_t name, xcb_atom_t type, std::uint32_t max_words) {
    auto reply = property(window, name, type, max_words);
    if (!reply || reply->format != 32 || reply->type != type) return {};
    const auto* data = static_cast<const std::uint32_t*>(xcb_get_property_value(reply.get()));
    const int length = xcb_get_property_value_length(reply.get()) / 4;
    return std::vector<std::uint32_t>(data, data + length);
  }

  std::uint32_t pid_of(xcb_window_t window) {
    auto words = cardinals(window, atoms_.wm_pid, XCB_ATOM_CARDINAL, 1);
    return words.empty() ? 0 : words.front();
  }

  std::string title_of(xcb_window_t window) {
    if (auto reply = property(window, atoms_.wm_name, atoms_.utf8_string, 4096); reply && reply->format == 8) {
      const auto* data = static_cast<const char*>(xcb_get_property_value(reply.get()));
      const std::string_view title(data, static_cast<std::size_t>(xcb_get_property_value_length(reply.get())));
      if (!title.empty()) return text::utf8_lossy(title);
    }
    if (auto reply = property(window, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 4096); reply && reply->format == 8) {
      const auto* data = static_cast<const char*>(xcb_get_property_value(reply.get()));
      return latin1_to_utf8(
          std::string_view(data, static_cast<std::size_t>(xcb_get_property_value_length(reply.get()))));
    }
    return {};
  }

  std::vector<xcb_window_t> mapped_top_level_windows() {
    std::vector<xcb_window_t> ids;
    auto tree = own(xcb_query_tree_reply(connection_.get(), xcb_query_tree(connection_.get(), root_), nullptr));
    if (!tree) return ids;
    const auto* children = xcb_query_tree_children(tree.get());
    for (int i = 0; i < xcb_query_tree_children_length(tree.get()); ++i) {
      auto attributes = own(xcb_get_window_attributes_reply(
          connection_.get(), xcb_get_window_attributes(connection_.get(), children[i]), nullptr));
      if (attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE && !attributes->override_redirect) {
        ids.push_back(children[i]);
      }
    }
    return ids;
  }

  std::optional<std::string> display_;
  std::mutex mutex_;
  Connection connection_;
  xcb_window_t root_ = XCB_WINDOW_NONE;
  Atoms atoms_;
};

}  // namespace

std::shared_ptr<X11Desktop> make_x11_desktop(std::optional<std::string> display) {
  return std::make_shared<XcbDesktop>(std::move(display));
}

}  // namespace tovanta::platform::x11
