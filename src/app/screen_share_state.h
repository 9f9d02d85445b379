#pragma once
// The managed state of screen sharing is defined by the screen-share areas; it is registered first among the
// managed states.

#include "screenshare/screenshare_state.h"

namespace tovanta::app {

using screenshare::ScreenShareState;

}  // namespace tovanta::app
