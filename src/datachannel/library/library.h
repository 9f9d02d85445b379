#pragma once
// Start-up of the data-channel library: the C API (rtc.h) runs over the WebRTC engine it is given here.
//
// Threads: start and stop from one controlling thread, while no other thread is inside the C API.

#include <memory>

#include "core/result.h"
#include "platform/webrtc.h"

namespace tovanta::datachannel::library {

// The library's callback thread.
inline constexpr const char* kCallbackThreadName = "dc-callbacks";

// Starts the callback thread; every C function fails with RTC_ERR_FAILURE before this.
Status start(std::shared_ptr<platform::webrtc::Engine> engine);
// Deletes every object still alive and stops the callback thread. Ids stay unused for the life of the process.
void stop();

}  // namespace tovanta::datachannel::library
