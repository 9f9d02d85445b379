/*
 * Changes the shape and window-manager properties of an X11 window given by its id, over the xcb
 * connection that Qt owns. Each public function looks the connection up anew and fails with a text
 * when the display is not X11. Property and shape changes go out as checked requests, so each
 * waits for the server's answer and turns an X error into a failed Status. Urgency and window
 * state are read, modified and written back as a whole, so that the other hints and states
 * survive.
 */
#include "platform/linux/qt/x11_input_shape.h"

#include <xcb/shape.h>
#include <xcb/xcb.h>

#include <QGuiApplication>
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace tovanta::platform::qt {

namespace {

// X carries coordinates as 16-bit numbers.
xcb_rectangle_t x_rectangle(const PhysicalEdges& edges) {
  // The left and top edges are clamped first and the extents measured from the clamped values, so
  // the far edge stays in place: left -40000 and right 100 give x -32768 and width 32868, which
  // still ends at 100.
  auto coordinate = [](std::int32_t value) { return std::clamp<std::int32_t>(value, -32768, 32767); };
  const std::int32_t left = coordinate(edges.left);
  const std::int32_t top = coordinate(edges.top);
  const auto extent = [](std::int32_t from, std::int32_t to) {
    // The subtraction is done in 64 bits because a large edge minus a negative one can overflow
    // 32. Edges in reverse order give 0, an empty rectangle, instead of wrapping to a huge one.
    return static_cast<std::uint16_t>(std::clamp<std::int64_t>(std::int64_t{to} - from, 0, 65535));
  };
  return xcb_rectangle_t{static_cast<std::int16_t>(left), static_cast<std::int16_t>(top), extent(left, edges.right),
                         extent(top, edges.bottom)};
}

}  // namespace

Status set_x11_region(std::uint32_t window, X11Region kind, const std::optional<std::vector<PhysicalEdges>>& rects,
                      std::string_view step) {
  auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
  xcb_connection_t* connection = x11 ? x11->connection() : nullptr;
  if (connection == nullptr) return fail(std::string(step) + ": no X11 display");
  // xcb caches this reply and owns it, so it must not be freed, unlike the errors and replies
  // further down.
  const xcb_query_extension_reply_t* shape = xcb_get_extension_data(connection, &xcb_shape_id);
  if (shape == nullptr || !shape->present) return fail(std::string(step) + ": the X server has no SHAPE extension");
  const xcb_shape_kind_t shape_kind = kind == X11Region::input ? XCB_SHAPE_SK_INPUT : XCB_SHAPE_SK_BOUNDING;
  xcb_void_cookie_t cookie;
  // An empty vector differs from no value: it sends zero rectangles and leaves the window with an
  // empty region, while nullopt takes the mask branch.
  if (rects) {
    std::vector<xcb_rectangle_t> rectangles;
    rectangles.reserve(rects->size());
    for (const auto& edges : *rects) rectangles.push_back(x_rectangle(edges));
    // Unsorted promises the server nothing about the order, so callers may pass rectangles in any
    // order and overlapping. The call replaces the former region instead of adding to it.
    cookie = xcb_shape_rectangles_checked(connection, XCB_SHAPE_SO_SET, shape_kind, XCB_CLIP_ORDERING_UNSORTED, window,
                                          0, 0, static_cast<std::uint32_t>(rectangles.size()), rectangles.data());
  } else {
    // A mask of None removes the region set by the client, which brings back the default shape.
    cookie = xcb_shape_mask_checked(connection, XCB_SHAPE_SO_SET, shape_kind, window, 0, 0, XCB_NONE);
  }
  // Flushes and blocks until the server has handled the request. The error is allocated by xcb and
  // belongs to the caller, so its code is copied out before the free.
  if (xcb_generic_error_t* error = xcb_request_check(connection, cookie)) {
    const int code = error->error_code;
    std::free(error);
    return fail(std::string(step) + ": X11 error " + std::to_string(code));
  }
  return {};
}

}  // namespace tovanta::platform::qt

namespace tovanta::platform::qt {

Status set_x11_urgency(std::uint32_t window, bool urgent, std::string_view step) {
  auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
  xcb_connection_t* connection = x11 ? x11->connection() : nullptr;
  if (connection == nullptr) return fail(std::string(step) + ": no X11 display");
  // WM_HINTS is nine 32-bit fields; the first holds the flags, and bit 8 is the urgency hint.
  constexpr std::uint32_t kUrgencyHint = 1u << 8;
  // The zeros stand in for a window that has no WM_HINTS yet, and for fields that a shorter
  // property does not carry.
  std::uint32_t hints[9] = {};
  // Offset and length count 32-bit units, so 9 asks for 36 bytes.
  auto cookie = xcb_get_property(connection, 0, window, XCB_ATOM_WM_HINTS, XCB_ATOM_WM_HINTS, 0, 9);
  if (auto* reply = xcb_get_property_reply(connection, cookie, nullptr)) {
    // This length is in bytes. A property of eight fields copies 32 bytes and leaves the ninth at
    // 0; the bound keeps the copy within the array.
    const auto length = std::min<int>(xcb_get_property_value_length(reply), static_cast<int>(sizeof hints));
    if (reply->format == 32 && length > 0) std::memcpy(hints, xcb_get_property_value(reply), length);
    std::free(reply);
  }
  // Only bit 8 changes: flags 0x3 become 0x103 when urgent and go back to 0x3 when cleared.
  hints[0] = urgent ? (hints[0] | kUrgencyHint) : (hints[0] & ~kUrgencyHint);
  auto changed = xcb_change_property_checked(connection, XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_HINTS,
                                             XCB_ATOM_WM_HINTS, 32, 9, hints);
  if (xcb_generic_error_t* error = xcb_request_check(connection, changed)) {
    const int code = error->error_code;
    std::free(error);
    return fail(std::string(step) + ": the X server refused the hints (error " + std::to_string(code) + ")");
  }
  return {};
}

// Writes the property alone; unlike set_x11_net_wm_state, it sends no request to the window
// manager.
Status set_x11_all_workspaces(std::uint32_t window, std::string_view step) {
  auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
  xcb_connection_t* connection = x11 ? x11->connection() : nullptr;
  if (connection == nullptr) return fail(std::string(step) + ": no X11 display");
  constexpr std::string_view kName = "_NET_WM_DESKTOP";
  // The 0 is only_if_exists, so the server creates the atom if the name is new to it.
  auto atom_cookie = xcb_intern_atom(connection, 0, static_cast<std::uint16_t>(kName.size()), kName.data());
  xcb_intern_atom_reply_t* atom = xcb_intern_atom_reply(connection, atom_cookie, nullptr);
  if (atom == nullptr) return fail(std::string(step) + ": the X server has no _NET_WM_DESKTOP atom");
  const xcb_atom_t desktop = atom->atom;
  std::free(atom);
  const std::uint32_t every = 0xFFFFFFFFu;
  auto changed =
      xcb_change_property_checked(connection, XCB_PROP_MODE_REPLACE, window, desktop, XCB_ATOM_CARDINAL, 32, 1, &every);
  if (xcb_generic_error_t* error = xcb_request_check(connection, changed)) {
    const int code = error->error_code;
    std::free(error);
    return fail(std::string(step) + ": the X server refused the workspace (error " + std::to_string(code) + ")");
  }
  return {};
}

namespace {

// Waits for one round trip per call and caches nothing. Gives nullopt when no reply comes.
std::optional<xcb_atom_t> intern(xcb_connection_t* connection, std::string_view name) {
  auto cookie = xcb_intern_atom(connection, 0, static_cast<std::uint16_t>(name.size()), name.data());
  xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(connection, cookie, nullptr);
  if (reply == nullptr) return std::nullopt;
  const xcb_atom_t atom = reply->atom;
  std::free(reply);
  return atom;
}

}  // namespace

Status set_x11_net_wm_state(std::uint32_t window, std::string_view state, bool on, std::string_view step) {
  auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
  xcb_connection_t* connection = x11 ? x11->connection() : nullptr;
  if (connection == nullptr) return fail(std::string(step) + ": no X11 display");
  const auto property = intern(connection, "_NET_WM_STATE");
  const auto entry = intern(connection, state);
  if (!property || !entry) return fail(std::string(step) + ": the X server has no " + std::string(state) + " atom");

  std::vector<xcb_atom_t> atoms;
  auto cookie = xcb_get_property(connection, 0, window, *property, XCB_ATOM_ATOM, 0, 1024);
  if (auto* reply = xcb_get_property_reply(connection, cookie, nullptr)) {
    // A property that does not exist is answered with format 0 and type None, so the list then
    // starts empty.
    if (reply->format == 32 && reply->type == XCB_ATOM_ATOM) {
      const auto* data = static_cast<const xcb_atom_t*>(xcb_get_property_value(reply));
      // The length is in bytes and an atom takes four: 12 bytes make three atoms.
      atoms.assign(data, data + xcb_get_property_value_length(reply) / 4);
    }
    std::free(reply);
  }
  // Erasing before adding keeps the entry from appearing twice: adding A to [A, B] gives [B, A].
  // Removing an absent entry leaves the list as it was.
  std::erase(atoms, *entry);
  if (on) atoms.push_back(*entry);
  auto changed = xcb_change_property_checked(connection, XCB_PROP_MODE_REPLACE, window, *property, XCB_ATOM_ATOM, 32,
                                             static_cast<std::uint32_t>(atoms.size()), atoms.data());
  if (xcb_generic_error_t* error = xcb_request_check(connection, changed)) {
    const int code = error->error_code;
    std::free(error);
    return fail(std::string(step) + ": the X server refused the window state (error " + std::to_string(code) + ")");
  }
  // A window manager keeps the state of mapped windows itself and takes changes only as requests.
  xcb_client_message_event_t request{};
  request.response_type = XCB_CLIENT_MESSAGE;
  request.format = 32;
  request.window = window;
  request.type = *property;
  request.data.data32[0] = on ? 1 : 0;  // _NET_WM_STATE_ADD or _NET_WM_STATE_REMOVE
  // data32[2] could name a second state to change in the same request; the zero from the
  // initializer means there is none.
  request.data.data32[1] = *entry;
  request.data.data32[3] = 1;  // from a normal application
  const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
  // The event goes to the root window, where a window manager listens with these masks, and not to
  // the window itself. It is unchecked, so success here does not mean that the window manager
  // agreed.
  xcb_send_event(connection, 0, root, XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                 reinterpret_cast<const char*>(&request));
  // Nothing waits for an answer to the event, so without this flush it could stay in the output
  // buffer.
  xcb_flush(connection);
  return {};
}

}  // namespace tovanta::platform::qt
