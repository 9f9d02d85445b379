#pragma once
// The managed state of the input blocker: its windows, flags, options and helper process. The input blocker
// fills in this object when it arrives; it is registered third among the managed states.

namespace tovanta::app {

struct InputBlockerState {};

}  // namespace tovanta::app
