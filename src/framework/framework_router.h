#pragma once
// The framework's commands of the application's pages ("plugin:<plugin>|<command>" for the plugins window, webview,
// event, path, app, image, resources, menu and tray). Every call is first admitted by the window permissions, then
// handed to the command's handler. A granted command that this shell does not offer has no handler and is listed
// as unsupported instead; check_complete() proves at start-up that every granted command is one or the other.
//
// The router also keeps each page's state (resources and event listeners, page_state.h) and delivers framework
// events to the listeners that registered for them.
//
// Threads: UI thread only. Pages call it from their bridge on the UI thread; the shell reports new documents and
// windows that went on the UI thread.

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "config/capabilities.h"
#include "config/window_permissions.h"
#include "core/json.h"
#include "core/result.h"
#include "framework/page_state.h"

namespace tovanta::framework {

// One call of a page.
struct FrameworkCall {
  std::string label;    // the calling page's window
  std::string page;     // the calling page's address
  std::string command;  // "plugin:window|set_position"
  Json args = Json::object();
};

// What a handler gets besides its arguments.
struct CallContext {
  const std::string& label;  // the calling page's window
  // The paths the file scope admitted, in the form it judged them (a route's path arguments); a handler that
  // touches a path touches this form, so what it checked is what it uses.
  const std::vector<std::string>& paths;
};

using FrameworkHandler = std::function<Result<Json>(const CallContext&, const Json& args)>;
// Carries the one answer of a call back to its page, on the UI thread.
using FrameworkReply = std::function<void(Result<Json>)>;
// A handler that answers later (a dialog, a notification): it calls `reply` exactly once, on the UI thread. The
// context's label is only valid during the call; a handler that needs it later copies it.
using AsyncFrameworkHandler = std::function<void(const CallContext&, const Json& args, FrameworkReply reply)>;
// The path arguments of a call, which the permissions check against the file-system scope.
using PathArguments = std::function<std::vector<std::string>(const Json& args)>;

// The address of a call that the HTTP scope must admit.
using AddressArgument = std::function<std::optional<std::string>(const Json& args)>;

// Sends one event to the page of the window `page`, for the page's listener `handler`. The payload is JSON text.
using PageEventSink = std::function<void(const std::string& page, const std::string& event,
                                         const std::string& payload_json, std::uint64_t handler)>;

// The framework plugins this router serves; commands of other plugins are not its to answer.
inline const std::set<std::string, std::less<>>& framework_plugins() {
  static const std::set<std::string, std::less<>> kPlugins = {"app",       "event", "image",   "menu",  "path",
                                                              "resources", "tray",  "webview", "window"};
  return kPlugins;
}

// Ordered messages from the shell to one callback of one page: what the page's `core.Channel` hears. Made by the
// router from the argument the channel became ("__CHANNEL__:<id>"). Once the page has started another document, or
// its window has gone, messages are dropped: the id may name another callback by then. UI thread.
class PageChannel {
 public:
  std::uint64_t id() const { return id_; }
  const std::string& page() const { return page_; }
  // False when the message was dropped.
  bool send(const Json& message) const;

 private:
  friend class FrameworkRouter;
  struct Hub {
    PageEventSink sink;
    std::map<std::string, std::uint64_t, std::less<>> documents;  // per page, counts the documents that ended
  };
  PageChannel(std::weak_ptr<const Hub> hub, std::string page, std::uint64_t document, std::uint64_t id)
      : hub_(std::move(hub)), page_(std::move(page)), document_(document), id_(id) {}

  std::weak_ptr<const Hub> hub_;
  std::string page_;
  std::uint64_t document_ = 0;
  std::uint64_t id_ = 0;
};

class FrameworkRouter {
 public:
  FrameworkRouter(std::shared_ptr<const config::WindowPermissions> permissions, PageEventSink sink);

  // Start-up: one handler per command; `paths` names the call's paths when the scope must see them.
  void add(std::string_view plugin, std::string_view command, FrameworkHandler handler, PathArguments paths = {});
  void add_async(std::string_view plugin, std::string_view command, AsyncFrameworkHandler handler,
                 PathArguments paths = {});
  // Start-up: the call's address (an HTTP request's) is checked against the HTTP scope before its handler runs.
  void set_address_argument(std::string_view plugin, std::string_view command, AddressArgument address);
  // Start-up: a command that this shell does not offer answers "{plugin}|{command} is not supported by this shell".
  void add_unsupported(std::string_view plugin, std::string_view command);
  // Fails naming the first granted command of the framework plugins that has neither a handler nor an unsupported
  // entry.
  Status check_complete(const config::CommandsByPlugin& granted) const;

  bool handles(std::string_view command) const;
  // Admits the call, then runs its handler; `reply` gets the answer, at once or (for a handler that answers later)
  // when it comes.
  void route_async(const FrameworkCall& call, FrameworkReply reply);
  // The same for a caller that needs the answer at once: a handler that has not answered by its return fails with
  // "{plugin}|{command} answers later".
  Result<Json> route(const FrameworkCall& call);

  // The page of `label` started a new document: its resources and listeners are freed.
  void page_started(std::string_view label);
  // The window `label` is gone: the listeners of other pages that target it hear "orvel://destroyed", then its
  // page's state is freed.
  void window_gone(std::string_view label);

  // The channel of the page `page` that `arg` names ("__CHANNEL__:<id>", as a page's `core.Channel` is sent);
  // anything else fails with "invalid channel: {}".
  Result<PageChannel> channel(std::string_view page, const Json& arg) const;

  // Delivers `event` to the listeners that hear it (every listener of that name when `target` is empty).
  void deliver(std::string_view event, const std::optional<std::string>& target, const std::string& payload_json);

  ResourceTable& resources() { return resources_; }
  // Immutable, so also safe to consult from other threads (a redirect's target, say).
  const std::shared_ptr<const config::WindowPermissions>& permissions() const { return permissions_; }
  ListenerTable& listeners() { return listeners_; }

 private:
  struct Route {
    FrameworkHandler handler;
    AsyncFrameworkHandler async;
    PathArguments paths;
    bool unsupported = false;
    AddressArgument address;
  };
  using Key = std::pair<std::string, std::string>;

  std::shared_ptr<const config::WindowPermissions> permissions_;
  PageEventSink sink_;
  std::shared_ptr<PageChannel::Hub> channels_;
  std::map<Key, Route, std::less<>> routes_;
  ResourceTable resources_;
  ListenerTable listeners_;
};

// "plugin:window|set_position" -> {"window", "set_position"}; none for any other form.
std::optional<std::pair<std::string, std::string>> split_framework_command(std::string_view command);

}  // namespace tovanta::framework
