// The "clipboard-manager" plugin: text and pictures. A picture read becomes an image the page holds by resource
// id; a picture written is such an image or the encoded bytes of one. Clearing and HTML are granted to no window.

#include <fmt/format.h>

#include "framework/image_resource.h"
#include "framework/plugins/plugin_routes.h"

namespace tovanta::framework {

namespace {

// Picks the source by the JSON type of `image`: an integer is a resource id of the calling page,
// anything else must be a list of byte values, which goes to the decoder.
Result<config::RgbaImage> image_arg(FrameworkRouter& router, const FrameworkServices& services, const CallContext& call,
                                    const Json& args) {
  auto it = args.find("image");
  if (it == args.end()) return fail("missing field `image`");
  if (it->is_number_integer()) {
    const auto rid = it->get<ResourceId>();
    // Looking up under the caller's label means a page can name only pictures it holds itself.
    auto resource = router.resources().get(call.label, rid);
    if (!resource) return fail(resource.error());
    // The table stores the base type, so the cast is what tells a picture from another kind of
    // resource.
    auto image = std::dynamic_pointer_cast<ImageResource>(*resource);
    if (!image) return fail(fmt::format("resource id {} is not an image", rid));
    // This copies the picture, so the caller may move the pixels out while the page's resource
    // stays intact and can be written again.
    return image->image;
  }
  auto bytes = json::field<std::vector<std::uint8_t>>(args, "image");
  if (!bytes) return fail(bytes.error());
  // The decoder is optional, and calling an empty function would throw.
  if (!services.decode_image) return fail("images cannot be decoded by this shell");
  return services.decode_image(*bytes);
}

}  // namespace

void add_clipboard_routes(FrameworkRouter& router, const std::shared_ptr<FrameworkServices>& framework,
                          const std::shared_ptr<PluginServices>& plugins) {
  FrameworkRouter* r = &router;  // the router owns these handlers, so it outlives them
  router.add("clipboard-manager", "read_text", [plugins](const CallContext&, const Json&) -> Result<Json> {
    auto text = plugins->clipboard->read_text();
    if (!text) return fail(text.error());
    // Two layers: the outer result carries a failed read, the inner value is empty when the read
    // worked but found no text. read_image follows the same pattern.
    if (!*text) return fail("the clipboard holds no text");
    return **text;
  });
  router.add("clipboard-manager", "write_text", [plugins](const CallContext&, const Json& args) -> Result<Json> {
    auto text = json::field<std::string>(args, "text");
    if (!text) return fail(text.error());
    if (auto written = plugins->clipboard->write_text(*text); !written) return fail(written.error());
    return Json();
  });
  router.add("clipboard-manager", "read_image", [r, plugins](const CallContext& call, const Json&) -> Result<Json> {
    auto image = plugins->clipboard->read_image();
    if (!image) return fail(image.error());
    if (!*image) return fail("the clipboard holds no image");
    auto& picture = **image;
    // The pixels are moved into the resource, and the page receives only the id. The picture stays
    // in the table until the id is closed or the page is freed.
    return r->resources().add(call.label, std::make_shared<ImageResource>(config::RgbaImage{
                                              picture.width, picture.height, std::move(picture.rgba)}));
  });
  router.add("clipboard-manager", "write_image",
             [r, framework, plugins](const CallContext& call, const Json& args) -> Result<Json> {
               auto image = image_arg(*r, *framework, call, args);
               if (!image) return fail(image.error());
               // Both factors are widened before they are multiplied. A negative size turns into a
               // huge number here, but the sign tests below refuse it. A 2 by 3 picture has 6
               // pixels and must bring exactly 24 bytes.
               const auto pixels = static_cast<std::size_t>(image->width) * static_cast<std::size_t>(image->height);
               if (image->width <= 0 || image->height <= 0 || image->rgba.size() != pixels * 4) {
                 return fail("the image's size does not match its pixels");
               }
               auto written = plugins->clipboard->write_image({image->width, image->height, std::move(image->rgba)});
               if (!written) return fail(written.error());
               return Json();
             });
}

}  // namespace tovanta::framework
