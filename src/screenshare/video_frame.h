#pragma once
// Pictures handed between capture, converter and encoder; the types are the encoder port's (platform/video_frame.h).

#include "platform/video_frame.h"

namespace tovanta::screenshare {

using platform::BgraFrameView;
using platform::PixelFormat;
using platform::YuvFrame;

}  // namespace tovanta::screenshare
