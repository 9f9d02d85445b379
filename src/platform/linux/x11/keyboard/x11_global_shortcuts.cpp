#include "platform/linux/x11/keyboard/x11_global_shortcuts.h"

#include <X11/keysym.h>
#include <sys/eventfd.h>
#include <xcb/xcb.h>
#include <xcb/xcb_keysyms.h>

#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <utility>
#include <vector>

#include "core/thread.h"
#include "core/unique_fd.h"
#include "platform/linux/x11/keyboard/drop_events.h"
#include "platform/linux/x11/xcb_handles.h"

namespace tovanta::platform::x11 {
namespace {

constexpr std::uint8_t kBadAccess = 10;

// The key symbol of a canonical key name; 0 for none.
xcb_keysym_t keysym_of(const std::string& key) {
  if (key.size() == 1 && key[0] >= 'A' && key[0] <= 'Z') return static_cast<xcb_keysym_t>(XK_a + (key[0] - 'A'));
  if (key.size() == 1 && key[0] >= '0' && key[0] <= '9') return static_cast<xcb_keysym_t>(XK_0 + (key[0] - '0'));
  if (key.size() >= 2 && key[0] == 'F' && key[1] >= '1' && key[1] <= '9') {
    const int number = std::atoi(key.c_str() + 1);
    if (number >= 1 && number <= 24) return static_cast<xcb_keysym_t>(XK_F1 + (number - 1));
  }
  static constexpr std::pair<std::string_view, xcb_keysym_t> kNamed[] = {
      {"Tab", XK_Tab},       {"Escape", XK_Escape},       {"Space", XK_space},
      {"Enter", XK_Return},  {"Backspace", XK_BackSpace}, {"Delete", XK_Delete},
      {"Insert", XK_Insert}, {"Home", XK_Home},           {"End", XK_End},
      {"PageUp", XK_Prior},  {"PageDown", XK_Next},       {"Up", XK_Up},
      {"Down", XK_Down},     {"Left", XK_Left},           {"Right", XK_Right},
  };
  for (const auto& [name, symbol] : kNamed) {
    if (key == name) return symbol;
  }
  return 0;
}

std::string x_error_text(const xcb_generic_error_t& error) {
  if (error.error_code == kBadAccess) return "the key combination is held by another X client (BadAccess)";
  return "the X server refused the key grab (error " + std::to_string(error.error_code) + ")";
}

class X11GlobalShortcuts final : public GlobalShortcuts {
 public:
  explicit X11GlobalShortcuts(std::optional<std::string> display) : display_(std::move(display)) {}

  ~X11GlobalShortcuts() override {
    if (wake_) {
      const std::uint64_t one = 1;
      (void)::write(wake_.get(), &one, sizeof one);
    }
    if (drain_.joinable()) drain_.join();
    if (symbols_) xcb_key_symbols_free(symbols_);
  }

  Status register_shortcut(const Accelerator& accelerator) override {
    std::lock_guard lock(mutex_);
    if (auto opened = open(); !opened) return opened;
    auto grabs = grabs_of(accelerator);
    if (!grabs) return fail(grabs.error());
    auto* connection = display_connection();
    std::vector<xcb_void_cookie_t> cookies;
    for (const auto& [modifiers, keycode] : *grabs) {
      cookies.push_back(xcb_grab_key_checked(connection, 1, screen_->root, modifiers, keycode, XCB_GRAB_MODE_ASYNC,
                                             XCB_GRAB_MODE_ASYNC));
    }
    std::optional<std::string> refused;
    for (auto cookie : cookies) {
      if (auto error = own(xcb_request_check(connection, cookie)); error && !refused) refused = x_error_text(*error);
    }
    if (refused) {
      // A combination is held whole or not at all.
      ungrab(*grabs);
      return fail(*refused);
    }
    return {};
  }

  Status unregister_shortcut(const Accelerator& accelerator) override {
    std::lock_guard lock(mutex_);
    if (!opened_.connection) return {};
    auto grabs = grabs_of(accelerator);
    if (!grabs) return fail(grabs.error());
    ungrab(*grabs);
    return {};
  }

 private:
  using Grab = std::pair<std::uint16_t, xcb_keycode_t>;

  xcb_connection_t* display_connection() const { return opened_.connection.get(); }

  Status open() {
    if (opened_.connection) {
      if (xcb_connection_has_error(display_connection()) == 0) return {};
      return fail("the connection to the X display broke");
    }
    auto opened = open_display(display_);
    if (!opened) return fail(opened.error().message);
    opened_ = std::move(*opened);
    screen_ = opened_.screen;
    symbols_ = xcb_key_symbols_alloc(display_connection());
    num_lock_ = num_lock_mask();
    wake_ = UniqueFd(::eventfd(0, EFD_CLOEXEC));
    auto drain =
        spawn_thread("shortcut-drain", kDefaultStackSize,
                     [connection = display_connection(), wake = wake_.get()] { drop_events_until(connection, wake); });
    if (drain) drain_ = std::move(*drain);
    return {};
  }

  // The modifier bit that Num Lock sets on this display; 0 when no modifier carries it.
  std::uint16_t num_lock_mask() {
    auto* connection = display_connection();
    auto mapping = own(xcb_get_modifier_mapping_reply(connection, xcb_get_modifier_mapping(connection), nullptr));
    if (!mapping) return 0;
    auto* wanted = xcb_key_symbols_get_keycode(symbols_, XK_Num_Lock);
    if (!wanted) return 0;
    const xcb_keycode_t* keycodes = xcb_get_modifier_mapping_keycodes(mapping.get());
    const int per_modifier = mapping->keycodes_per_modifier;
    std::uint16_t mask = 0;
    for (int modifier = 0; modifier < 8 && mask == 0; ++modifier) {
      for (int i = 0; i < per_modifier; ++i) {
        const xcb_keycode_t code = keycodes[modifier * per_modifier + i];
        for (const xcb_keycode_t* w = wanted; code != 0 && *w != XCB_NO_SYMBOL; ++w) {
          if (*w == code) mask = static_cast<std::uint16_t>(1u << modifier);
        }
      }
    }
    std::free(wanted);
    return mask;
  }

  // Every (modifiers, key code) pair that stands for the combination, with and without Caps Lock and Num Lock.
  Result<std::vector<Grab>> grabs_of(const Accelerator& accelerator) {
    const xcb_keysym_t symbol = keysym_of(accelerator.key);
    if (symbol == 0) return fail("unknown key `" + accelerator.key + "`");
    auto* keycodes = xcb_key_symbols_get_keycode(symbols_, symbol);
    if (!keycodes || *keycodes == XCB_NO_SYMBOL) {
      std::free(keycodes);
      return fail("no key on this keyboard gives `" + accelerator.key + "`");
    }
    std::uint16_t modifiers = 0;
    if (accelerator.control) modifiers |= XCB_MOD_MASK_CONTROL;
    if (accelerator.alt) modifiers |= XCB_MOD_MASK_1;
    if (accelerator.shift) modifiers |= XCB_MOD_MASK_SHIFT;
    if (accelerator.super) modifiers |= XCB_MOD_MASK_4;
    std::vector<std::uint16_t> locks{0, XCB_MOD_MASK_LOCK};
    if (num_lock_ != 0)
      locks.insert(locks.end(), {num_lock_, static_cast<std::uint16_t>(num_lock_ | XCB_MOD_MASK_LOCK)});
    std::vector<Grab> grabs;
    for (const xcb_keycode_t* code = keycodes; *code != XCB_NO_SYMBOL; ++code) {
      for (auto lock : locks) grabs.emplace_back(static_cast<std::uint16_t>(modifiers | lock), *code);
    }
    std::free(keycodes);
    return grabs;
  }

  void ungrab(const std::vector<Grab>& grabs) {
    auto* connection = display_connection();
    for (const auto& [modifiers, keycode] : grabs) xcb_ungrab_key(connection, keycode, screen_->root, modifiers);
    xcb_flush(connection);
  }

  std::mutex mutex_;
  std::optional<std::string> display_;
  OpenedDisplay opened_;
  const xcb_screen_t* screen_ = nullptr;
  xcb_key_symbols_t* symbols_ = nullptr;
  std::uint16_t num_lock_ = 0;
  UniqueFd wake_;
  NamedThread drain_;
};

}  // namespace

std::shared_ptr<GlobalShortcuts> make_x11_global_shortcuts(std::optional<std::string> display) {
  return std::make_shared<X11GlobalShortcuts>(std::move(display));
}

}  // namespace tovanta::platform::x11
