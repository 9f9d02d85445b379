/*
 * Chooses the display texts, builds the HTML pages of the blocker, status and notice windows, and
 * turns a page into a file that a window can load. The text functions derive their wording from
 * the options, and the page functions escape it and insert it into complete documents.
 * write_temp_html_page stores such a document in the temporary folder and returns its file URL;
 * path_from_file_url is the way back from URL to path. No state is kept between calls.
 */
#include "input_blocker/pages.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "core/text.h"

namespace tovanta::input_blocker {

namespace {

// These texts apply where the options carry no replacement. The two lock-screen texts are used
// directly, without looking for a locale entry.
constexpr std::string_view kLockScreenText = "화면 잠금 중";
constexpr std::string_view kTouchText = "터치 차단 중";
constexpr std::string_view kKeyboardText = "키보드 차단 중";
constexpr std::string_view kTouchKeyboardText = "터치/키보드 차단 중";
constexpr std::string_view kLockDescription = "선생님이 해제할 때까지 기다려 주세요";
constexpr std::string_view kFocusLabel = "AI Focus";

constexpr std::string_view kFontList = "-apple-system, BlinkMacSystemFont, 'Segoe UI', Roboto, sans-serif";

// The locale entry when the options carry one (an empty text counts), else the built-in text.
std::string locale_or(const InputBlockerOptions& options, std::optional<std::string> LocaleTexts::*entry,
                      std::string_view fallback) {
  if (options.locale_texts && (*options.locale_texts).*entry) return *((*options.locale_texts).*entry);
  return std::string(fallback);
}

// Wording for blocked touch or mouse, which share one text. Blocking the keyboard as well selects
// the combined text and its own locale entry.
std::string touch_message(const InputBlockerOptions& options) {
  if (options.block_keyboard) return locale_or(options, &LocaleTexts::touch_keyboard_blocking, kTouchKeyboardText);
  return locale_or(options, &LocaleTexts::touch_blocking, kTouchText);
}

// Builds everything before the body. Title and style go in unescaped, so they must be fixed text
// and never come from a request.
std::string head(std::string_view title, std::string_view style) {
  std::string page;
  page += "<!DOCTYPE html>\n<html>\n<head>\n<meta charset=\"UTF-8\">\n<title>";
  page += title;
  page += "</title>\n<style>\n* { margin: 0; padding: 0; box-sizing: border-box; }\n";
  page += style;
  page += "</style>\n</head>\n";
  return page;
}

// Explicit ASCII ranges keep the answer independent of the C locale; bytes from 0x80 up are never
// unreserved and so get escaped.
bool unreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == '~';
}

// Returns -1 for anything but a hex digit, which lets the caller reject a bad escape.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

Status write_whole_file(const std::string& path, std::string_view content) {
  // An existing file is emptied first, and a new one is readable and writable by its owner only.
  // O_NOFOLLOW makes the open fail when the last path component is a symbolic link.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return fail(text::os_error_text(errno));
  std::size_t written = 0;
  // write() may take fewer bytes than offered, so the loop continues from the first unwritten
  // byte. Empty content leaves an empty file.
  while (written < content.size()) {
    const ssize_t n = ::write(fd, content.data() + written, content.size() - written);
    if (n < 0) {
      // A signal interrupted the call before anything was written, so the same piece is tried
      // again.
      if (errno == EINTR) continue;
      // close() may overwrite errno, so the cause is saved first.
      const int error = errno;
      ::close(fd);
      return fail(text::os_error_text(error));
    }
    written += static_cast<std::size_t>(n);
  }
  // Some file systems report a failed write only on close, so its result counts too.
  if (::close(fd) != 0) return fail(text::os_error_text(errno));
  return {};
}

}  // namespace

std::string escape_html(std::string_view text) { return text::escape_markup(text, "&#39;"); }

std::string unix_time_nanos_string(const platform::Clock& clock) {
  const std::int64_t nanos = clock.unix_time_ns();
  // A clock at or before the epoch gives "0", which keeps a minus sign out of names built from
  // this text.
  if (nanos <= 0) return "0";
  // Integer division drops the last two digits: 1234567 becomes 1234500. Two calls within the same
  // 100 ns therefore give the same text.
  return std::to_string(nanos / 100 * 100);
}

// The order sets the priority: the lock screen hides every other text, then touch or mouse, then
// the keyboard alone. Mouse and keyboard together give the combined touch/keyboard text. With
// nothing blocked the touch text is the fallback.
std::string blocking_status_text(const InputBlockerOptions& options) {
  if (options.lock_screen) return std::string(kLockScreenText);
  if (options.block_touch || options.block_mouse) return touch_message(options);
  if (options.block_keyboard) return locale_or(options, &LocaleTexts::keyboard_blocking, kKeyboardText);
  return locale_or(options, &LocaleTexts::touch_blocking, kTouchText);
}

// Unlike blocking_status_text, this has no case for the lock screen: a lock without other blocking
// gives an empty text, and status_page then leaves the message out.
std::string status_blocking_message(const InputBlockerOptions& options) {
  if (options.block_touch || options.block_mouse) return touch_message(options);
  if (options.block_keyboard) return locale_or(options, &LocaleTexts::keyboard_blocking, kKeyboardText);
  return {};
}

std::string status_focus_label(const InputBlockerOptions& options) {
  return locale_or(options, &LocaleTexts::ai_focus_label, kFocusLabel);
}

// Builds the full-window page that swallows input. A locked screen is black with a centred title
// and description; otherwise the page is transparent and its message stays in the markup but is
// not displayed.
std::string blocker_page(bool lock_screen, std::string_view status_text) {
  const std::string_view background = lock_screen ? "#000" : "transparent";
  const std::string_view align_items = lock_screen ? "center" : "flex-end";
  const std::string_view justify_content = lock_screen ? "center" : "flex-start";
  const std::string_view message_display = lock_screen ? "flex" : "none";
  std::string content;
  if (lock_screen) {
    // Only the status text is escaped, since it can come from the options; the description is a
    // constant without markup characters.
    content = "<div class=\"lock-title\">" + escape_html(status_text) + "</div><div class=\"lock-description\">" +
              std::string(kLockDescription) + "</div>";
  } else {
    content = "<span>" + escape_html(status_text) + "</span>";
  }

  std::string style;
  style += "html, body {\n  width: 100%;\n  height: 100%;\n  overflow: hidden;\n  background: ";
  style += background;
  style += ";\n  touch-action: none;\n  user-select: none;\n  -webkit-user-select: none;\n  font-family: ";
  style += kFontList;
  style += ";\n}\n";
  style +=
      ".blocker-overlay {\n  position: fixed;\n  top: 0;\n  left: 0;\n  right: 0;\n  bottom: 0;\n  display: flex;\n";
  style += "  align-items: ";
  style += align_items;
  style += ";\n  justify-content: ";
  style += justify_content;
  style += ";\n  padding: 0;\n  background: ";
  style += background;
  style += ";\n  cursor: not-allowed;\n}\n";
  style += ".blocker-message {\n  display: ";
  style += message_display;
  style +=
      ";\n  flex-direction: column;\n  align-items: center;\n  justify-content: center;\n  color: #fff;\n"
      "  text-align: center;\n  user-select: none;\n  -webkit-user-select: none;\n}\n"
      ".lock-title {\n  font-size: clamp(52px, 7vw, 92px);\n  font-weight: 800;\n  line-height: 1.15;\n"
      "  letter-spacing: -0.04em;\n}\n"
      ".lock-description {\n  margin-top: 24px;\n  font-size: clamp(24px, 2.6vw, 36px);\n  font-weight: 600;\n"
      "  line-height: 1.35;\n  color: rgba(255, 255, 255, 0.86);\n}\n";

  std::string page = head("Input Blocker", style);
  page += "<body>\n<div class=\"blocker-overlay\"><div class=\"blocker-message\">";
  page += content;
  page += "</div></div>\n";
  // The listeners sit on the document in the capture phase, so they run before those of any
  // element inside the page. `passive: false` is needed because browsers ignore preventDefault()
  // in passive listeners, and some treat touch and wheel listeners on the document as passive by
  // default.
  page += R"js(<script>
(function () {
  function swallow(event) {
    event.preventDefault();
    event.stopPropagation();
    return false;
  }
  var plain = ['keydown', 'keyup', 'keypress', 'mousedown', 'mouseup', 'click', 'dblclick', 'contextmenu', 'wheel'];
  plain.forEach(function (type) { document.addEventListener(type, swallow, { capture: true, passive: false }); });
  ['touchstart', 'touchmove', 'touchend', 'touchcancel'].forEach(function (type) {
    document.addEventListener(type, swallow, { capture: true, passive: false });
  });
  ['pointerdown', 'pointermove', 'pointerup', 'pointercancel'].forEach(function (type) {
    document.addEventListener(type, swallow, { capture: true, passive: false });
  });
  document.addEventListener('dragstart', function (event) { event.preventDefault(); });
  document.addEventListener('contextmenu', function (event) { event.preventDefault(); });
  window.addEventListener('load', function () { console.log('[InputBlocker] Blocker HTML loaded'); });
})();
</script>
</body>
</html>
)js";
  return page;
}

// Builds the indicator page from two independent parts, the focus row and the blocking message.
// Both sit in one rounded box, and pointer-events is off so that the page's elements are never the
// target of a pointer.
std::string status_page(bool focus_mode, std::string_view focus_label, std::string_view blocking_message) {
  std::string style;
  style += "html, body {\n  width: 100%;\n  height: 100%;\n  overflow: hidden;\n  background: transparent;\n";
  style += "  user-select: none;\n  -webkit-user-select: none;\n  pointer-events: none;\n  font-family: ";
  style += kFontList;
  style += ";\n}\n";
  style +=
      "body {\n  display: flex;\n  align-items: center;\n  justify-content: flex-start;\n}\n"
      ".indicator {\n  display: inline-flex;\n  flex-direction: column;\n  align-items: flex-start;\n"
      "  padding: 10px 16px 10px 14px;\n  border-radius: 28px;\n  background: rgba(27, 36, 51, 0.85);\n"
      "  border: 1.4px solid rgba(85, 215, 192, 0.8);\n  white-space: nowrap;\n}\n"
      ".focus-row {\n  display: flex;\n  align-items: center;\n}\n"
      ".focus-icon {\n  width: 44px;\n  height: 26px;\n  flex-shrink: 0;\n  opacity: 0.95;\n}\n"
      ".focus-label {\n  margin-left: 9px;\n  color: #fff;\n  font-size: 14px;\n  font-weight: 700;\n"
      "  line-height: 1;\n}\n"
      ".blocking-message {\n  color: #fff;\n  font-size: 14px;\n  font-weight: 700;\n  line-height: 1;\n}\n"
      ".blocking-message.with-focus {\n  margin-top: 5px;\n  margin-left: 53px;\n  color: #FFB4AB;\n"
      "  font-size: 12px;\n}\n";

  std::string focus_row;
  // Without focus mode the row stays empty and the label is not used.
  if (focus_mode) {
    focus_row =
        "<div class=\"focus-row\"><svg class=\"focus-icon\" width=\"44\" height=\"26\" viewBox=\"0 0 40 24\" "
        "fill=\"none\" aria-hidden=\"true\">"
        "<path d=\"M14.84 6.4H24.8\" stroke=\"#55D7C0\" stroke-width=\"1.25\" stroke-linecap=\"butt\"/>"
        "<path d=\"M17.4 12H31\" stroke=\"#55D7C0\" stroke-width=\"1.25\" stroke-linecap=\"butt\"/>"
        "<path d=\"M14.84 17.6H24.8\" stroke=\"#55D7C0\" stroke-width=\"1.25\" stroke-linecap=\"butt\"/>"
        "<circle cx=\"10\" cy=\"12\" r=\"7.4\" stroke=\"#9FE7E4\" stroke-width=\"1.45\"/>"
        "<circle cx=\"26.4\" cy=\"6.4\" r=\"1.6\" stroke=\"#9FE7E4\" stroke-width=\"0.9\"/>"
        "<circle cx=\"32.6\" cy=\"12\" r=\"1.6\" stroke=\"#9FE7E4\" stroke-width=\"0.9\"/>"
        "<circle cx=\"26.4\" cy=\"17.6\" r=\"1.6\" stroke=\"#9FE7E4\" stroke-width=\"0.9\"/>"
        "</svg><span class=\"focus-label\">" +
        escape_html(focus_label) + "</span></div>";
  }
  std::string message;
  if (!blocking_message.empty()) {
    // With the focus row above it, the message gets a smaller, tinted style and a left margin of
    // 53 px: 44 px of icon plus the label's 9 px margin, so it starts right below the label.
    message = std::string("<div class=\"") + (focus_mode ? "blocking-message with-focus" : "blocking-message") + "\">" +
              escape_html(blocking_message) + "</div>";
  }

  std::string page = head("Input Block Status", style);
  page += "<body>\n<div class=\"indicator\">";
  page += focus_row;
  page += "\n";
  page += message;
  page += "</div>\n</body>\n</html>\n";
  return page;
}

// The body centres the box in its window, and the minimum width keeps a short message from
// shrinking it. The message is escaped, so markup in it appears as plain text.
std::string notice_page(std::string_view message) {
  std::string style;
  style += "html, body {\n  width: 100%;\n  height: 100%;\n  overflow: hidden;\n  background: transparent;\n";
  style += "  user-select: none;\n  -webkit-user-select: none;\n  pointer-events: none;\n  font-family: ";
  style += kFontList;
  style += ";\n}\n";
  style +=
      "body {\n  display: flex;\n  align-items: center;\n  justify-content: center;\n}\n"
      ".notice {\n  min-width: 320px;\n  max-width: 400px;\n  padding: 18px 24px;\n  border-radius: 18px;\n"
      "  background: rgba(20, 24, 35, 0.82);\n  border: 1px solid rgba(255, 255, 255, 0.14);\n  color: #fff;\n"
      "  font-size: 20px;\n  font-weight: 700;\n  line-height: 1.35;\n  text-align: center;\n"
      "  white-space: nowrap;\n}\n";
  std::string page = head("Input Control Notice", style);
  page += "<body>\n<div class=\"notice\">";
  page += escape_html(message);
  page += "</div>\n</body>\n</html>\n";
  return page;
}

std::string file_url_from_path(std::string_view absolute_path) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string url = "file://";
  for (const char c : absolute_path) {
    // Where char is signed, a byte from 0x80 up would be negative and the shift below would give
    // an index outside the table.
    const auto byte = static_cast<unsigned char>(c);
    if (unreserved(byte) || c == '/') {
      url += c;
    } else {
      url += '%';
      // The high half of the byte comes first: a space, 0x20, is written as "%20".
      url += kHex[byte >> 4];
      url += kHex[byte & 0x0F];
    }
  }
  return url;
}

// Undoes file_url_from_path and reports as an error whatever does not name a plain local file.
Result<std::string> path_from_file_url(std::string_view url) {
  constexpr std::string_view kScheme = "file://";
  if (url.size() < kScheme.size() || text::to_lower(url.substr(0, kScheme.size())) != kScheme) {
    return fail("relative URL without a base");
  }
  std::string_view rest = url.substr(kScheme.size());
  const auto slash = rest.find('/');
  const std::string_view host = rest.substr(0, slash);
  if (!host.empty() && text::to_lower(host) != "localhost") return fail("invalid file URL host");
  if (slash == std::string_view::npos) return std::string("/");
  rest = rest.substr(slash);
  std::string path;
  for (std::size_t i = 0; i < rest.size(); ++i) {
    const char c = rest[i];
    // Only bare characters are refused. In a path they are written by file_url_from_path as %3F
    // and %23, which decode normally below.
    if (c == '?' || c == '#') return fail("a file URL names a file without a query or fragment");
    if (c != '%') {
      path += c;
      continue;
    }
    // Both digits must lie inside the text: a trailing "%4" is refused here before anything is
    // read past the end.
    if (i + 2 >= rest.size()) return fail("invalid percent escape");
    const int high = hex_value(rest[i + 1]);
    const int low = hex_value(rest[i + 2]);
    if (high < 0 || low < 0) return fail("invalid percent escape");
    // "%2F" gives 2 * 16 + 15 = 47, the slash.
    path += static_cast<char>(high * 16 + low);
    // Skips the two digits; the loop's own step then moves past the last of them.
    i += 2;
  }
  return path;
}

// Writes the page under a new name and returns the URL for the window to load. Each failure, of
// the folder or of the file, carries the prefix in its message, so the caller can tell which page
// it concerns.
Result<std::string> write_temp_html_page(const BlockerServices& services, std::string_view prefix,
                                         std::string_view html) {
  auto failed = [prefix](const std::string& cause) {
    return fail("Failed to write " + std::string(prefix) + " HTML: " + cause);
  };
  auto folder = services.temp_folder();
  if (!folder) return failed(folder.error());
  // The prefix separates the kinds of page, the process id separates running instances, and the
  // time separates successive pages of one process.
  const std::string name = std::string(prefix) + "_" + std::to_string(services.process_id) + "_" +
                           unix_time_nanos_string(*services.clock) + ".html";
  const std::string path = (*folder / name).string();
  if (auto written = write_whole_file(path, html); !written) return failed(written.error());
  // The URL is built from the path by escaping, so a temporary folder with spaces or non-ASCII
  // characters in its name still gives a valid URL.
  return file_url_from_path(path);
}

}  // namespace tovanta::input_blocker
