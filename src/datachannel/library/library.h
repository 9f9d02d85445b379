#pragma once
// Start-up of the data-channel library: the C API (rtc.h) runs over the WebRTC engine it is given here.
//
// Threads: start and stop from one controlling thread, while no other thread is inside the C API.

#include <chrono>
#include <memory>

#include "core/result.h"
#include "platform/clock.h"
#include "platform/webrtc.h"

namespace tovanta::datachannel::library {

// The library's callback thread.
inline constexpr const char* kCallbackThreadName = "dc-callbacks";

// How long a C function waits for the engine to answer one operation before it gives up (RTC_ERR_FAILURE, and
// last_call_timed_out() tells why).
inline constexpr auto kEngineAnswerDeadline = std::chrono::seconds(10);

// Starts the callback thread; every C function fails with RTC_ERR_FAILURE before this. Engine waits are bounded by
// kEngineAnswerDeadline on `clock`; without a clock (tools that drive a real engine step by step) they are not.
Status start(std::shared_ptr<platform::webrtc::Engine> engine, std::shared_ptr<platform::Clock> clock);
// Deletes every object still alive and stops the callback thread. Ids stay unused for the life of the process.
void stop();

// On the calling thread: whether its last C function failed because the engine did not answer in time.
bool last_call_timed_out();

// Called with its name at the start of every C function, for tests that make each one throw: what it throws is
// answered as anything thrown inside (std::invalid_argument RTC_ERR_INVALID, anything else RTC_ERR_FAILURE).
using EntryProbe = void (*)(const char* entry);
void set_entry_probe(EntryProbe probe);

}  // namespace tovanta::datachannel::library
