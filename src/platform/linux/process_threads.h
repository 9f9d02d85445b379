#pragma once
// The threads of this process by the names the operating system keeps, for the lifecycle checks and the exit log.
// Any thread.

#include <string>
#include <vector>

namespace tovanta::platform {

// One name per thread, in the order /proc/self/task lists them ("" for a thread whose name cannot be read); empty
// when the list cannot be read.
std::vector<std::string> process_thread_names();

}  // namespace tovanta::platform
