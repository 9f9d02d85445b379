/*
 * Renders a capture source as debug text by visiting the variant with one overload per
 * alternative, so an alternative added to CaptureSource without its overload here fails to
 * compile.
 */
#include "screenshare/pipeline/capture_source.h"

#include <fmt/format.h>

namespace tovanta::screenshare::pipeline {

std::string capture_source_text(const CaptureSource& source) {
  struct Text {
    std::string operator()(const MonitorAt& at) const {
      return fmt::format("MonitorAt {{ x: {}, y: {} }}", at.x, at.y);
    }
    std::string operator()(const PrimaryMonitor&) const { return "PrimaryMonitor"; }
    std::string operator()(const Window& window) const { return fmt::format("Window {{ hwnd: {} }}", window.hwnd); }
  };
  return std::visit(Text{}, source);
}

}  // namespace tovanta::screenshare::pipeline
