#pragma once
// Capture streams on an X11 display: a monitor's rectangle of the root window through MIT-SHM, one top-level
// window through Composite (its own pixmap, so covered parts are captured too). DAMAGE tells a stream when the
// content changed; a stream grabs only then, and at most `max_fps` times a second.

#include <memory>
#include <optional>
#include <string>

#include "platform/capture_exclusions.h"
#include "platform/screen_capture.h"

namespace tovanta::platform::x11 {

// Connects to `display` (the DISPLAY variable when absent). Monitor ids are those of the X11 screen layout: RandR
// monitor names (atoms), or the root window for the whole screen. Callable from any thread; every stream has a
// connection and a thread of its own.
//
// The windows in `exclusions` are painted black where they show in a monitor's picture (their whole rectangle,
// border included, while they are mapped), and a stream of such a window sends black pictures.
std::shared_ptr<ScreenCapture> make_x11_screen_capture(std::optional<std::string> display = std::nullopt,
                                                       std::shared_ptr<const CaptureExclusions> exclusions = nullptr);

}  // namespace tovanta::platform::x11
