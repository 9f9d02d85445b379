#pragma once
// An RGBA picture a page holds by resource id: made by the image plugin and by the clipboard's picture reads.
// UI thread, like the router.

#include "config/app_context.h"
#include "framework/page_state.h"

namespace tovanta::framework {

struct ImageResource final : Resource {
  config::RgbaImage image;
  explicit ImageResource(config::RgbaImage i) : image(std::move(i)) {}
};

}  // namespace tovanta::framework
