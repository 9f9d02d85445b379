#pragma once
// The threads of this process as /proc/self/task lists them, by name: what lifecycle tests compare before start and
// after tear-down.

#include <algorithm>
#include <string>
#include <vector>

#include "platform/linux/process_threads.h"

namespace tovanta::fakes {

// Sorted, so that lists taken at two moments compare equal when the same threads run.
inline std::vector<std::string> process_thread_names() {
  auto names = tovanta::platform::process_thread_names();
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace tovanta::fakes
