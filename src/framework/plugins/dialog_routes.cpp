// The "dialog" plugin: file and folder choosers modal to the calling page's window, and message boxes. Asking
// and confirming use the message command with Yes and No; its answer is whether Yes (or OK) was chosen.

#include <fmt/format.h>

#include "framework/plugins/plugin_routes.h"

namespace tovanta::framework {

namespace {

// Turns the page's options into a request for the chooser. `mode` is what the command stands for;
// the options can change it only from files to folders.
Result<platform::PathRequest> path_request(const Json& args, platform::PathRequest::Mode mode) {
  const auto it = args.find("options");
  // Options that are missing or not an object count as empty, so every field takes its default.
  const Json options = it != args.end() && it->is_object() ? *it : Json::object();
  platform::PathRequest request;
  auto title = json::optional_field<std::string>(options, "title");
  auto default_path = json::optional_field<std::string>(options, "defaultPath");
  auto multiple = json::optional_field<bool>(options, "multiple");
  auto directory = json::optional_field<bool>(options, "directory");
  // An absent field is fine, but one that cannot be read as its type rejects the whole request,
  // under one message for all four.
  if (!title || !default_path || !multiple || !directory) return fail("invalid dialog options");
  request.title = title->value_or("");
  request.default_path = default_path->value_or("");
  request.multiple = multiple->value_or(false);
  // `directory` matters only when opening; a save request keeps its mode whatever the option says.
  request.mode = mode == platform::PathRequest::Mode::open_files && directory->value_or(false)
                     ? platform::PathRequest::Mode::open_folders
                     : mode;
  // A `filters` value that is not a list is ignored, while a list with one malformed entry fails
  // the request.
  if (auto filters = options.find("filters"); filters != options.end() && filters->is_array()) {
    for (const auto& filter : *filters) {
      auto name = json::field<std::string>(filter, "name");
      auto extensions = json::field<std::vector<std::string>>(filter, "extensions");
      if (!name || !extensions) return fail("invalid dialog filter");
      platform::FileFilter out{*name, {}};
      // Extensions are expected without a dot: "png" becomes "*.png".
      for (const auto& extension : *extensions) out.patterns.push_back("*." + extension);
      request.filters.push_back(std::move(out));
    }
  }
  return request;
}

// Registers a chooser command that answers later. Every path through the handler either replies at
// once with an error or hands `reply` to the dialog's callback, so the page is not left waiting by
// an early return.
void add_chooser(FrameworkRouter& router, const std::shared_ptr<FrameworkServices>& framework,
                 const std::shared_ptr<PluginServices>& plugins, std::string_view command,
                 platform::PathRequest::Mode mode) {
  router.add_async(
      "dialog", command, [framework, plugins, mode](const CallContext& call, const Json& args, FrameworkReply reply) {
        auto request = path_request(args, mode);
        if (!request) return reply(fail(request.error()));
        // The window is looked up at each call by the caller's label, and the request fails if it
        // is no longer there.
        auto owner = framework->app->window(call.label);
        if (!owner) return reply(fail(fmt::format("window not found: {}", call.label)));
        // Worked out now because the callback outlives `request` and captures only this flag.
        // Saving yields one path even if the options ask for several.
        const bool many = request->multiple && request->mode != platform::PathRequest::Mode::save;
        plugins->dialogs->choose_paths(*owner, *request, [many, reply](Result<std::vector<std::string>> chosen) {
          if (!chosen) return reply(fail(chosen.error()));
          // An empty choice answers null in both forms, so the page never gets an empty list and
          // front below always has an element.
          if (chosen->empty()) return reply(Json());
          // The shape follows what was asked, not how many were picked: with `multiple`, one
          // chosen file still arrives as a list of one.
          if (many) return reply(Json(*chosen));
          reply(Json(chosen->front()));
        });
      });
}

}  // namespace

void add_dialog_routes(FrameworkRouter& router, const std::shared_ptr<FrameworkServices>& framework,
                       const std::shared_ptr<PluginServices>& plugins) {
  add_chooser(router, framework, plugins, "open", platform::PathRequest::Mode::open_files);
  add_chooser(router, framework, plugins, "save", platform::PathRequest::Mode::save);
  router.add_async("dialog", "message", [plugins](const CallContext&, const Json& args, FrameworkReply reply) {
    auto message = json::field<std::string>(args, "message");
    auto title = json::optional_field<std::string>(args, "title");
    auto kind = json::optional_field<std::string>(args, "kind");
    auto buttons = json::optional_field<std::string>(args, "buttons");
    // Only `message` is required; the other three may be absent but must be strings when given.
    if (!message || !title || !kind || !buttons) return reply(fail("invalid message options"));
    const std::string heading = title->value_or("");
    // No `buttons` means "Ok". Any other value, such as "YesNo", becomes a yes-or-no question
    // whose answer is the reply.
    if (buttons->value_or("Ok") != "Ok") {
      return plugins->dialogs->confirm(heading, *message, [reply](bool yes) { reply(Json(yes)); });
    }
    // An absent kind equals neither word, so it gets the information icon, as does any word not
    // listed here.
    const auto icon = *kind == "warning" ? platform::MessageIcon::warning
                      : *kind == "error" ? platform::MessageIcon::error
                                         : platform::MessageIcon::information;
    // With a single button there is nothing to decide, so the reply is true once the dialog
    // reports back.
    plugins->dialogs->message(heading, *message, icon, [reply] { reply(Json(true)); });
  });
}

void add_notification_routes(FrameworkRouter& router, const std::shared_ptr<PluginServices>& plugins) {
  // Asks afresh on each call, so a change in availability shows at once. An unset function counts
  // as not available.
  const auto granted = [plugins]() -> bool {
    return plugins->notifications_available && plugins->notifications_available();
  };
  router.add("notification", "is_permission_granted",
             [granted](const CallContext&, const Json&) -> Result<Json> { return granted(); });
  // Requesting and querying run the same code: both report the present state as a word, where
  // is_permission_granted gives a boolean.
  for (const char* command : {"request_permission", "permission_state"}) {
    router.add("notification", command,
               [granted](const CallContext&, const Json&) -> Result<Json> { return granted() ? "granted" : "denied"; });
  }
  router.add_async("notification", "notify", [plugins](const CallContext&, const Json& args, FrameworkReply reply) {
    const auto it = args.find("options");
    // Options of another type become an empty object, so the call then fails on the required
    // title.
    const Json options = it != args.end() && it->is_object() ? *it : Json::object();
    auto title = json::field<std::string>(options, "title");
    auto body = json::optional_field<std::string>(options, "body");
    if (!title || !body) return reply(fail(!title ? title.error() : body.error()));
    // The page is answered from the last callback, with null when the notification was shown and
    // the notifier's error otherwise.
    plugins->notifier->show(
        {plugins->app_id, *title, body->value_or("")}, [] {},
        [reply](Status shown) { reply(shown ? Result<Json>(Json()) : fail(shown.error())); });
  });
  // These names are registered as unsupported, so the list has to shrink when one of them gains a
  // real handler.
  for (const char* command :
       {"batch", "cancel", "check_permissions", "create_channel", "delete_channel", "get_active", "get_pending",
        "list_channels", "register_action_types", "register_listener", "remove_active", "remove_listener", "show"}) {
    router.add_unsupported("notification", command);
  }
}

}  // namespace tovanta::framework
