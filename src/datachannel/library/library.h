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

// Called with its name at the start of every C function, for tests that make each one throw: what it throws is
// answered as anything thrown inside (std::invalid_argument RTC_ERR_INVALID, anything else RTC_ERR_FAILURE).
using EntryProbe = void (*)(const char* entry);
void set_entry_probe(EntryProbe probe);

}  // namespace tovanta::datachannel::library
