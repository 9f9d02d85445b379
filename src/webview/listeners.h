#pragma once
// The listeners of a browser tab: pop-ups are never opened but reported, navigations and page changes are
// broadcast as the navigation state (with logout blocking and the "halvorn-nav://" back and forward addresses),
// and browser shortcuts and page messages reach the web interface as "browser://autologin-message".
//
// Threads: everything here runs on the UI thread. The three registrations are the operations that the listener
// commands run through run_on_webview; the handlers they install keep a copy of the label and live as long as the
// view. Nothing records which views already listen: registering twice doubles every event.

#include <string>

#include "core/result.h"
#include "platform/app_handle.h"
#include "platform/webview.h"

namespace tovanta::webview {

Status intercept_new_window(platform::AppHandle& app, const std::string& label, platform::WebView& view);
Status listen_navigation_state(platform::AppHandle& app, const std::string& label, platform::WebView& view);
Status listen_web_messages(platform::AppHandle& app, const std::string& label, platform::WebView& view);

// The handlers, one event each.
void on_new_window_requested(platform::AppHandle& app, const std::string& label, const std::string& url);
// True cancels the navigation.
bool on_navigation_starting(platform::AppHandle& app, const std::string& label, platform::WebView& sender,
                            const std::string& url);
// True consumes the key.
bool on_key_pressed(platform::AppHandle& app, const std::string& label, const platform::KeyPress& key);
void on_page_message(platform::AppHandle& app, const std::string& label, const std::string& source,
                     const std::string& text);

// Sends "browser://favicon-changed" with the favicon's address, also when it is empty or unchanged; when it
// cannot be read, logs a warning and sends nothing.
void emit_favicon_changed(platform::AppHandle& app, const std::string& label, const platform::WebView& view);

}  // namespace tovanta::webview
