/*
 * Plays an application shell in memory: windows, child web views, events and a queue of UI work. A
 * window that closes moves from the live list to a closed one, takes its child views along, and
 * the last to go sets the exit code. emit() records an event and then notifies listeners, directly
 * on the UI thread or else through posted work, which waits until run_posted() is called. The
 * mutex guards events, listeners, the queue and the exit code; the window and child lists are used
 * without it.
 */
#include "fakes/fake_shell.h"

#include <algorithm>
#include <atomic>

namespace tovanta::fakes {

// The later members read definition, not def, which has been moved from by then. This needs
// definition to be declared ahead of them in the class.
FakeWindow::FakeWindow(FakeAppHandle& app, config::WindowDefinition def)
    : definition(std::move(def)),
      visible(definition.visible),
      always_on_top(definition.always_on_top),
      current_title(definition.title),
      current_url(definition.page),
      app_(app) {
  // Shared by all handles in the process, so windows of two apps never get the same id: the first
  // gets 0x400001, the next 0x400002.
  static std::atomic<platform::NativeWindowId> next_id{0x400001};
  native_id_result = next_id++;
  frameless = !definition.decorations;
  current_bounds.size = {static_cast<std::uint32_t>(definition.size.width),
                         static_cast<std::uint32_t>(definition.size.height)};
}

std::optional<platform::Monitor> FakeWindow::current_monitor() const { return app_.primary_monitor(); }

// The request is counted even when the handler keeps the window open. Without a handler the window
// is destroyed at once; destroy() itself never asks the handler.
void FakeWindow::close() {
  ++close_requests;
  if (close_handler_ && close_handler_() == platform::CloseDecision::keep_open) return;
  destroy();
}

void FakeWindow::destroy() {
  if (destroyed) return;
  destroyed = true;
  visible = false;
  app_.forget(*this);
}

void FakeWindow::eval(const std::string& script, platform::EvalCallback done) {
  evaluated.push_back(script);
  // Called before eval() returns, on the caller's thread, so the caller must not hold a lock that
  // the callback needs.
  if (done) done(eval_result);
}

FakeAppHandle::FakeAppHandle() : ui_thread_(std::this_thread::get_id()) {
  monitor_list.push_back(platform::Monitor{"fake-0", {{0, 0}, {1920, 1080}}, {{0, 0}, {1920, 1040}}, 1.0});
}

// Null when create_window() refuses, because the label is taken or a failure is scripted for it.
std::shared_ptr<FakeWindow> FakeAppHandle::add_window(const std::string& label) {
  config::WindowDefinition definition;
  definition.label = label;
  auto created = create_window(definition);
  return created ? fake_window(label) : nullptr;
}

std::shared_ptr<FakeWindow> FakeAppHandle::fake_window(std::string_view label) {
  const auto it = std::ranges::find_if(windows_, [label](const auto& w) { return w->label() == label; });
  return it == windows_.end() ? nullptr : *it;
}

std::shared_ptr<platform::Window> FakeAppHandle::window(std::string_view label) { return fake_window(label); }

std::vector<std::shared_ptr<platform::Window>> FakeAppHandle::windows() { return {windows_.begin(), windows_.end()}; }

Result<std::shared_ptr<platform::Window>> FakeAppHandle::create_window(const config::WindowDefinition& definition) {
  // Only live windows are searched, so a label is free again once its window has closed.
  if (fake_window(definition.label)) return fail("a window with label `" + definition.label + "` already exists");
  // The entry isn't used up: creation keeps failing for this label until the test removes it.
  if (auto refused = creation_failures.find(definition.label); refused != creation_failures.end()) {
    return fail(refused->second);
  }
  windows_.push_back(std::make_shared<FakeWindow>(*this, definition));
  created.push_back(windows_.back());
  return std::shared_ptr<platform::Window>(windows_.back());
}

std::shared_ptr<FakeWebView> FakeAppHandle::fake_child(std::string_view label) {
  const auto it = std::ranges::find_if(children_, [label](const auto& c) { return c->label() == label; });
  return it == children_.end() ? nullptr : *it;
}

std::shared_ptr<platform::WebView> FakeAppHandle::webview(std::string_view label) {
  // Windows are searched first, then child views.
  if (auto window = fake_window(label)) return window;
  return fake_child(label);
}

Result<std::shared_ptr<platform::ChildWebView>> FakeAppHandle::create_child_webview(
    std::string_view window_label, const platform::ChildWebViewOptions& options) {
  if (!fake_window(window_label)) return fail("window not found: " + std::string(window_label));
  // Looks through windows and child views alike, so a child can't take the label of either.
  if (webview(options.label)) return fail("a webview with label `" + options.label + "` already exists");
  children_.push_back(std::make_shared<FakeWebView>(*this, std::string(window_label), options));
  return std::shared_ptr<platform::ChildWebView>(children_.back());
}

void FakeAppHandle::forget_child(const FakeWebView& child) {
  const auto it = std::ranges::find_if(children_, [&](const auto& c) { return c.get() == &child; });
  if (it == children_.end()) return;
  closed_children_.push_back(*it);  // kept alive: the view may be inside one of its own methods
  children_.erase(it);
}

void FakeAppHandle::forget(const FakeWindow& window) {
  const auto it = std::ranges::find_if(windows_, [&](const auto& w) { return w.get() == &window; });
  if (it == windows_.end()) return;
  // Must come before the erase, as the window reference is still read for its label below.
  closed_.push_back(*it);  // kept alive: the window may be inside one of its own methods
  windows_.erase(it);
  // Its child web views go with it.
  std::erase_if(children_, [&](const auto& c) {
    if (c->window != window.label()) return false;
    c->closed = true;
    closed_children_.push_back(c);
    return true;
  });
  // Records a code and doesn't end the process. An earlier exit(3) stays, since the first code
  // wins.
  if (windows_.empty()) exit(0);
}

std::optional<platform::Monitor> FakeAppHandle::primary_monitor() {
  if (monitor_list.empty()) return std::nullopt;
  return monitor_list.front();
}

std::vector<FakeAppHandle::Emitted> FakeAppHandle::emitted() const {
  std::lock_guard lock(mutex_);
  return emitted_;
}

void FakeAppHandle::emit(std::string_view name, platform::EventPayload payload) {
  {
    std::lock_guard lock(mutex_);
    emitted_.push_back({std::nullopt, std::string(name), payload.json_text()});
  }
  auto parsed = parse_json(payload.json_text(), DuplicateKeys::allow_last_wins);
  // Text that doesn't parse reaches the listeners as a default Json, while the record above keeps
  // it as given.
  platform::AppEvent event{std::string(name), parsed ? *parsed : Json(), ""};
  if (is_ui_thread()) {
    notify(event);
  } else {
    // The event is captured by copy because the work runs after emit() has returned. Once the loop
    // has ended the post is refused and the event is only recorded.
    post_to_ui([this, event] { notify(event); });
  }
}

// Only records the event with its target label; listeners aren't called.
void FakeAppHandle::emit_to(std::string_view label, std::string_view name, platform::EventPayload payload) {
  std::lock_guard lock(mutex_);
  emitted_.push_back({std::string(label), std::string(name), payload.json_text()});
}

// The reverse of emit_to(): listeners run on the calling thread with the source set, and nothing
// is recorded.
void FakeAppHandle::page_emit(const std::string& source, const std::string& name, const Json& payload) {
  notify(platform::AppEvent{name, payload, source});
}

platform::ListenerId FakeAppHandle::listen(std::string_view name, platform::EventHandler handler) {
  std::lock_guard lock(mutex_);
  const auto id = next_listener_++;
  listeners_[id] = {std::string(name), std::make_shared<platform::EventHandler>(std::move(handler))};
  return id;
}

void FakeAppHandle::unlisten(platform::ListenerId id) {
  std::lock_guard lock(mutex_);
  listeners_.erase(id);
}

// Handlers are collected under the lock and run after it is released, so they may listen, unlisten
// or emit. The shared pointers keep a handler alive if it is removed meanwhile; it still runs in
// this round.
void FakeAppHandle::notify(const platform::AppEvent& event) {
  std::vector<std::shared_ptr<platform::EventHandler>> handlers;
  {
    std::lock_guard lock(mutex_);
    for (const auto& [id, entry] : listeners_) {
      if (entry.first == event.name) handlers.push_back(entry.second);
    }
  }
  for (const auto& handler : handlers) (*handler)(event);
}

bool FakeAppHandle::post_to_ui(std::function<void()> work) {
  std::lock_guard lock(mutex_);
  if (!loop_running_) return false;
  posted_.push_back(std::move(work));
  return true;
}

// Takes one piece of work at a time and runs it unlocked, so work may post more. That runs in the
// same call: one piece that posts a second returns 2.
std::size_t FakeAppHandle::run_posted() {
  std::size_t ran = 0;
  for (;;) {
    std::function<void()> work;
    {
      std::lock_guard lock(mutex_);
      if (posted_.empty()) return ran;
      work = std::move(posted_.front());
      posted_.pop_front();
    }
    work();
    ++ran;
  }
}

std::size_t FakeAppHandle::pending_posts() const {
  std::lock_guard lock(mutex_);
  return posted_.size();
}

void FakeAppHandle::end_loop() {
  // Declared outside the locked block so that the dropped work is destroyed after the unlock; a
  // destructor in it may then call back into this handle without deadlock.
  std::deque<std::function<void()>> dropped;
  {
    std::lock_guard lock(mutex_);
    loop_running_ = false;
    dropped.swap(posted_);
  }
}

void FakeAppHandle::clear_web_caches() {
  std::lock_guard lock(mutex_);
  ++web_cache_clears_;
}

int FakeAppHandle::web_cache_clears() const {
  std::lock_guard lock(mutex_);
  return web_cache_clears_;
}

void FakeAppHandle::exit(int code) {
  std::lock_guard lock(mutex_);
  if (!exit_code_) exit_code_ = code;
}

std::optional<int> FakeAppHandle::exit_code() const {
  std::lock_guard lock(mutex_);
  return exit_code_;
}

}  // namespace tovanta::fakes
