#pragma once
// The managed state of screen sharing: the broadcast, capture-pipeline and thumbnail sessions by session id. The
// maps belong to the screen-sharing areas, which fill in this object when they arrive; it is registered first
// among the managed states.

namespace tovanta::app {

struct ScreenShareState {};

}  // namespace tovanta::app
