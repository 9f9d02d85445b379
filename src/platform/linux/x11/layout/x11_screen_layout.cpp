#include "platform/linux/x11/layout/x11_screen_layout.h"

#include <xcb/randr.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <mutex>

#include "platform/linux/x11/xcb_handles.h"

namespace tovanta::platform::x11 {
namespace {

// Squared distance from a point to the nearest pixel of a rectangle (0 inside it).
std::int64_t distance_squared(const DesktopRect& rect, std::int32_t x, std::int32_t y) {
  const std::int64_t dx = x < rect.left     ? std::int64_t{rect.left} - x
                          : x >= rect.right ? std::int64_t{x} - rect.right + 1
                                            : 0;
  const std::int64_t dy = y < rect.top       ? std::int64_t{rect.top} - y
                          : y >= rect.bottom ? std::int64_t{y} - rect.bottom + 1
                                             : 0;
  return dx * dx + dy * dy;
}

class XcbScreenLayout final : public ScreenLayout {
 public:
  XcbScreenLayout(std::shared_ptr<DesktopWindows> client_list, std::optional<std::string> display)
      : display_(std::move(display)), client_list_(std::move(client_list)) {}

  Result<std::vector<CaptureMonitor>> monitors() override {
    std::lock_guard lock(mutex_);
    return read_monitors();
  }

  std::optional<CaptureMonitor> monitor_from_point(std::int32_t x, std::int32_t y, MonitorFallback fallback) override {
    std::lock_guard lock(mutex_);
    auto monitors = read_monitors();
    if (!monitors || monitors->empty()) return std::nullopt;
    for (const auto& monitor : *monitors) {
      if (monitor.rect.contains(x, y)) return monitor;
    }
    switch (fallback) {
      case MonitorFallback::none:
        return std::nullopt;
      case MonitorFallback::primary: {
        auto primary = std::ranges::find_if(*monitors, [](const CaptureMonitor& m) { return m.is_primary; });
        return primary != monitors->end() ? *primary : monitors->front();
      }
      case MonitorFallback::nearest:
        return *std::ranges::min_element(*monitors, {},
                                         [&](const CaptureMonitor& m) { return distance_squared(m.rect, x, y); });
    }
    return std::nullopt;
  }

  Result<std::vector<TopLevelWindow>> top_level_windows() override {
    // The client list and the titles come from the desktop reader; the states and places from this connection.
    auto clients = client_list_->windows();
    if (!clients) return fail(clients.error());
    std::lock_guard lock(mutex_);
    if (auto connected = connect(); !connected) return fail(connected.error());
    std::vector<TopLevelWindow> result;
    for (const auto& client : *clients) {
      const auto id = static_cast<xcb_window_t>(client.id);
      auto attributes = own(xcb_get_window_attributes_reply(connection_.get(),
                                                            xcb_get_window_attributes(connection_.get(), id), nullptr));
      if (!attributes) continue;  // gone since the list was read
      TopLevelWindow window;
      window.id = client.id;
      window.title = client.title;
      window.visible = attributes->map_state == XCB_MAP_STATE_VIEWABLE;
      window.minimized = is_hidden(id);
      window.rect = rect_of(id);
      result.push_back(std::move(window));
    }
    return result;
  }

  bool window_exists(CaptureWindowId window) override {
    if (window <= 0 || window > std::numeric_limits<xcb_window_t>::max()) return false;
    std::lock_guard lock(mutex_);
    if (!connect()) return false;
    xcb_generic_error_t* error = nullptr;
    auto attributes = own(xcb_get_window_attributes_reply(
        connection_.get(), xcb_get_window_attributes(connection_.get(), static_cast<xcb_window_t>(window)), &error));
    const bool gone = error != nullptr && (error->error_code == XCB_WINDOW || error->error_code == XCB_DRAWABLE);
    std::free(error);
    return attributes != nullptr && !gone;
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
    root_size_ = {screen.width_in_pixels, screen.height_in_pixels};
    connection_ = std::move(connection);
    has_monitor_list_ = query_randr_monitor_support();
    net_wm_state_ = intern("_NET_WM_STATE");
    net_wm_state_hidden_ = intern("_NET_WM_STATE_HIDDEN");
    return {};
  }

  // RandR 1.5 lists monitors; older servers, or a server without RandR, get the root window as the one monitor.
  bool query_randr_monitor_support() {
    const auto* extension = xcb_get_extension_data(connection_.get(), &xcb_randr_id);
    if (extension == nullptr || !extension->present) return false;
    auto version = own(
        xcb_randr_query_version_reply(connection_.get(), xcb_randr_query_version(connection_.get(), 1, 5), nullptr));
    return version && (version->major_version > 1 || (version->major_version == 1 && version->minor_version >= 5));
  }

  Result<std::vector<CaptureMonitor>> read_monitors() {
    if (auto connected = connect(); !connected) return fail(connected.error());
    std::vector<CaptureMonitor> result;
    if (has_monitor_list_) {
      auto reply = own(xcb_randr_get_monitors_reply(connection_.get(),
                                                    xcb_randr_get_monitors(connection_.get(), root_, 1), nullptr));
      if (reply) {
        for (auto it = xcb_randr_get_monitors_monitors_iterator(reply.get()); it.rem > 0;
             xcb_randr_monitor_info_next(&it)) {
          const auto& info = *it.data;
          if (info.width == 0 || info.height == 0) continue;  // a monitor without a picture
          result.push_back({info.name,
                            {info.x, info.y, info.x + std::int32_t{info.width}, info.y + std::int32_t{info.height}},
                            info.primary != 0});
        }
      }
    }
    if (result.empty()) {
      result.push_back({root_, {0, 0, root_size_.first, root_size_.second}, true});
    }
    flag_primary_monitor(result);  // RandR need not name a primary output
    return result;
  }

  bool is_hidden(xcb_window_t window) {
    if (net_wm_state_ == XCB_ATOM_NONE || net_wm_state_hidden_ == XCB_ATOM_NONE) return false;
    auto reply = own(xcb_get_property_reply(
        connection_.get(), xcb_get_property(connection_.get(), 0, window, net_wm_state_, XCB_ATOM_ATOM, 0, 64),
        nullptr));
    if (!reply || reply->format != 32 || reply->type != XCB_ATOM_ATOM) return false;
    const auto* atoms = static_cast<const xcb_atom_t*>(xcb_get_property_value(reply.get()));
    const int count = xcb_get_property_value_length(reply.get()) / 4;
    return std::find(atoms, atoms + count, net_wm_state_hidden_) != atoms + count;
  }

  // The window's own area in root coordinates (a reparenting window manager's frame is not part of it).
  std::optional<DesktopRect> rect_of(xcb_window_t window) {
    const auto geometry_cookie = xcb_get_geometry(connection_.get(), window);
    const auto translate_cookie = xcb_translate_coordinates(connection_.get(), window, root_, 0, 0);
    auto geometry = own(xcb_get_geometry_reply(connection_.get(), geometry_cookie, nullptr));
    auto origin = own(xcb_translate_coordinates_reply(connection_.get(), translate_cookie, nullptr));
    if (!geometry || !origin) return std::nullopt;
    return DesktopRect{origin->dst_x, origin->dst_y, origin->dst_x + std::int32_t{geometry->width},
                       origin->dst_y + std::int32_t{geometry->height}};
  }

  xcb_atom_t intern(const char* name) {
    auto reply = own(xcb_intern_atom_reply(
        connection_.get(), xcb_intern_atom(connection_.get(), 0, static_cast<std::uint16_t>(std::strlen(name)), name),
        nullptr));
    return reply ? reply->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
  }

  std::optional<std::string> display_;
  std::shared_ptr<DesktopWindows> client_list_;
  std::mutex mutex_;
  Connection connection_;
  xcb_window_t root_ = XCB_WINDOW_NONE;
  std::pair<std::int32_t, std::int32_t> root_size_{0, 0};
  bool has_monitor_list_ = false;
  xcb_atom_t net_wm_state_ = XCB_ATOM_NONE;
  xcb_atom_t net_wm_state_hidden_ = XCB_ATOM_NONE;
};

}  // namespace

std::shared_ptr<ScreenLayout> make_x11_screen_layout(std::shared_ptr<DesktopWindows> client_list,
                                                     std::optional<std::string> display) {
  return std::make_shared<XcbScreenLayout>(std::move(client_list), std::move(display));
}

}  // namespace tovanta::platform::x11
