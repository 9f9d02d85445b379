// The "app", "event", "resources" and "image" plugins; "menu", "tray" and the application listeners are not offered
// by this shell.

#include <fcntl.h>
#include <fmt/format.h>

#include "config/scope_path.h"
#include "files/checked_path.h"
#include "files/file_ops.h"
#include "framework/image_resource.h"
#include "framework/routes.h"
#include "platform/events.h"

namespace tovanta::framework {

namespace {

// Goes back to the page as the error text; the rule itself is applied by
// platform::is_valid_event_name, so the two have to be kept in step.
constexpr std::string_view kEventNameText =
    "Event name must include only alphanumeric characters, `-`, `/`, `:` and `_`.";

// The one check of event names that listening, unlistening and emitting share. A field that cannot
// be read fails with the JSON reader's own error, a disallowed name with kEventNameText.
Result<std::string> event_name(const Json& args) {
  auto name = json::field<std::string>(args, "event");
  if (!name) return fail(name.error());
  if (!platform::is_valid_event_name(*name)) return fail(std::string(kEventNameText));
  return name;
}

Result<std::vector<std::uint8_t>> bytes_arg(const Json& args, std::string_view key) {
  return json::field<std::vector<std::uint8_t>>(args, key);
}

// Takes the image as a Result so that a failed decoding can be passed straight in and comes out as
// the call's error. A good image is stored under the calling window's label.
Result<Json> keep_image(FrameworkRouter& router, const CallContext& call, Result<config::RgbaImage> image) {
  if (!image) return fail(image.error());
  return router.resources().add(call.label, std::make_shared<ImageResource>(std::move(*image)));
}

// The decoder is optional: without one the image commands are still registered, and those that
// need decoding fail with this message.
Result<config::RgbaImage> decoded(const FrameworkServices& services, std::span<const std::uint8_t> bytes) {
  if (!services.decode_image) return fail("images cannot be decoded by this shell");
  return services.decode_image(bytes);
}

// Looks the id up under the calling window's label, so the id alone does not decide which resource
// is meant. The table is not limited to images, hence the cast: an id of another kind fails
// instead of being read as an image.
Result<std::shared_ptr<ImageResource>> image_of(FrameworkRouter& router, const CallContext& call, const Json& args) {
  auto rid = json::field<ResourceId>(args, "rid");
  if (!rid) return fail(rid.error());
  auto resource = router.resources().get(call.label, *rid);
  if (!resource) return fail(resource.error());
  auto image = std::dynamic_pointer_cast<ImageResource>(*resource);
  if (!image) return fail(fmt::format("resource id {} is not an image", *rid));
  return image;
}

// ---- event: listeners with a target label, and events to everyone or to one label

Result<Json> listen_event(FrameworkRouter& router, const CallContext& call, const Json& args) {
  // All three fields are read before any is judged, and errors are reported in a fixed order:
  // event, target, handler. Nothing is registered unless all are good.
  auto name = event_name(args);
  auto target = json::optional_field<std::string>(args, "target");
  auto handler = json::field<std::uint64_t>(args, "handler");
  if (!name) return fail(name.error());
  if (!target || !handler) return fail(!target ? target.error() : handler.error());
  return router.listeners().listen(call.label, *name, ListenerTarget{*target}, *handler);
}

Result<Json> unlisten_event(FrameworkRouter& router, const CallContext& call, const Json& args) {
  auto name = event_name(args);
  auto id = json::field<std::uint64_t>(args, "eventId");
  if (!name) return fail(name.error());
  if (!id) return fail(id.error());
  // The answer is null whatever the table finds, so the page is not told whether the listener
  // existed.
  router.listeners().unlisten(call.label, *name, *id);
  return Json();
}

// The application's native listeners hear what pages emit, as with every page event; no target: everyone.
Result<Json> emit_event(FrameworkRouter& router, const FrameworkServices& services, const CallContext& call,
                        const Json& args, bool to_one) {
  auto name = event_name(args);
  std::optional<std::string> target;
  if (to_one) {
    auto named = json::field<std::string>(args, "target");
    // Judged here as well, so that a bad name is reported before a missing target.
    if (!name) return fail(name.error());
    if (!named) return fail(named.error());
    target = std::move(*named);
  }
  if (!name) return fail(name.error());
  // A missing payload is delivered as JSON null. The text is made once and serves both the pages
  // and the relay.
  const std::string payload = json_text(args.contains("payload") ? args["payload"] : Json());
  router.deliver(*name, target, payload);
  if (services.relay) services.relay(call.label, *name, payload, target);
  return Json();
}

// ---- resources and images

Result<Json> close_resource(FrameworkRouter& router, const CallContext& call, const Json& args) {
  auto rid = json::field<ResourceId>(args, "rid");
  if (!rid) return fail(rid.error());
  if (auto closed = router.resources().close(call.label, *rid); !closed) return fail(closed.error());
  return Json();
}

Result<Json> new_image(FrameworkRouter& router, const CallContext& call, const Json& args) {
  auto rgba = bytes_arg(args, "rgba");
  auto width = json::field<std::uint32_t>(args, "width");
  auto height = json::field<std::uint32_t>(args, "height");
  if (!rgba) return fail(rgba.error());
  if (!width || !height) return fail(!width ? width.error() : height.error());
  // Four bytes per pixel: 2x3 pixels need 2 * 3 * 4 = 24 bytes, so 23 or 25 fail.
  const std::uint64_t expected = std::uint64_t{*width} * *height * 4;
  if (rgba->size() != expected) {
    return fail(fmt::format("invalid RGBA data: {} bytes for {}x{} pixels", rgba->size(), *width, *height));
  }
  return keep_image(router, call,
                    config::RgbaImage{static_cast<int>(*width), static_cast<int>(*height), std::move(*rgba)});
}

Result<Json> image_from_bytes(FrameworkRouter& router, const FrameworkServices& services, const CallContext& call,
                              const Json& args) {
  auto bytes = bytes_arg(args, "bytes");
  if (!bytes) return fail(bytes.error());
  // A decoding error needs no check here; keep_image passes it on.
  return keep_image(router, call, decoded(services, *bytes));
}

// The permissions check the path against the file-system scope before this runs; the file is read in the form they
// judged, without following links.
Result<Json> image_from_path(FrameworkRouter& router, const FrameworkServices& services, const CallContext& call,
                             const Json& args) {
  auto path = json::field<std::string>(args, "path");
  if (!path) return fail(path.error());
  // The list comes from image_path_of, which gives one entry. With any other count there is no
  // judged form to open, so the call stops here.
  if (call.paths.size() != 1) return fail("the path was not checked");
  // Both failures give the same message, with the path as the page spelt it and not in its
  // resolved form.
  const auto unreadable = [&] { return fail(fmt::format("failed to read the image {}", *path)); };
  auto file = files::open_checked(call.paths[0], O_RDONLY);
  if (!file) return unreadable();
  // Reads through the open descriptor and not through the path again, so a path changed in the
  // meantime does not change which file is read. The file object has to live until the read is
  // done.
  auto bytes = files::read_file(files::fd_path(file->get()));
  if (!bytes) return unreadable();
  return keep_image(router, call, decoded(services, *bytes));
}

// The path an image is read from, with its links resolved, for the file-system scope's check.
std::vector<std::string> image_path_of(const Json& args) {
  // Runs before admission, on arguments that may have any shape, hence the tests for an object and
  // a string. Unusable input still gives one entry, so the scope check is not left with an empty
  // list.
  const auto it = args.is_object() ? args.find("path") : args.end();
  if (it == args.end() || !it->is_string()) return {std::string()};
  // The later open follows no links, so a link in the last place has to be resolved here or the
  // image behind it could not be read.
  return {config::checked_form(it->get<std::string>(), config::LastComponent::follow)};
}

Result<Json> image_rgba(FrameworkRouter& router, const CallContext& call, const Json& args) {
  auto image = image_of(router, call, args);
  if (!image) return fail(image.error());
  // The pixels are copied into the answer; the stored image stays usable for further calls.
  return Json((*image)->image.rgba);
}

Result<Json> image_size(FrameworkRouter& router, const CallContext& call, const Json& args) {
  auto image = image_of(router, call, args);
  if (!image) return fail(image.error());
  return Json{{"width", (*image)->image.width}, {"height", (*image)->image.height}};
}

}  // namespace

void add_app_routes(const std::shared_ptr<FrameworkRouter>& router,
                    const std::shared_ptr<FrameworkServices>& services) {
  // A shared pointer held by the handlers would make the router own itself, and it would not be
  // freed. The services are captured as a shared pointer, so they live as long as the handlers
  // that use them.
  FrameworkRouter* r = router.get();  // the router owns these handlers, so it outlives them

  // app
  const auto answer = [&](std::string_view command, Json value) {
    // The value is fixed at registration and each call gets a copy, so later changes to the
    // services do not show.
    router->add("app", command,
                [value = std::move(value)](const CallContext&, const Json&) -> Result<Json> { return value; });
  };
  answer("version", services->package.version);
  answer("name", services->package.product_name);
  answer("identifier", services->identifier);
  answer("orvel_version", services->framework_version);
  answer("bundle_type", Json());  // not an installed bundle
  answer("supports_multiple_windows", true);
  router->add_unsupported("app", "register_listener");
  router->add_unsupported("app", "remove_listener");

  using Call = const CallContext&;
  using Args = const Json&;
  router->add("event", "listen", [r](Call call, Args args) { return listen_event(*r, call, args); });
  router->add("event", "unlisten", [r](Call call, Args args) { return unlisten_event(*r, call, args); });
  // With false, a "target" among the arguments is ignored; emit_to passes true and requires one.
  router->add("event", "emit",
              [r, services](Call call, Args args) { return emit_event(*r, *services, call, args, false); });
  router->add("event", "emit_to",
              [r, services](Call call, Args args) { return emit_event(*r, *services, call, args, true); });
  router->add("resources", "close", [r](Call call, Args args) { return close_resource(*r, call, args); });
  router->add("image", "new", [r](Call call, Args args) { return new_image(*r, call, args); });
  router->add("image", "from_bytes",
              [r, services](Call call, Args args) { return image_from_bytes(*r, *services, call, args); });
  // Names a file, so it also passes image_path_of: the router calls that before admission and
  // hands the same list to the handler.
  router->add(
      "image", "from_path", [r, services](Call call, Args args) { return image_from_path(*r, *services, call, args); },
      image_path_of);
  router->add("image", "rgba", [r](Call call, Args args) { return image_rgba(*r, call, args); });
  router->add("image", "size", [r](Call call, Args args) { return image_size(*r, call, args); });
}

void add_framework_routes(const std::shared_ptr<FrameworkRouter>& router, std::shared_ptr<FrameworkServices> services) {
  add_window_routes(router, services);
  add_webview_routes(router, services);
  add_path_routes(*router, services);
  add_app_routes(router, services);
  // Expanding the default permission sets of menu and tray gives their command names. Each then
  // gets an entry that check_complete() accepts, and an admitted call gets a clear answer. If the
  // sets do not resolve, nothing is added.
  config::Capability offered_elsewhere;
  offered_elsewhere.permissions = {"core:menu:default", "core:tray:default"};
  for (const auto& [plugin, commands] :
       config::resolve_permissions(offered_elsewhere).value_or(config::ResolvedPermissions{}).allowed) {
    // Stays last: add_unsupported() replaces the whole route, so a command also registered above
    // would lose its handler.
    for (const auto& command : commands) router->add_unsupported(plugin, command);
  }
}

}  // namespace tovanta::framework
