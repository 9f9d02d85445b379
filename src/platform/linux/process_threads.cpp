/*
 * Reads one comm file for each entry of this process's task folder; if the folder cannot be
 * opened, the iterator starts at its end and nothing is added.
 */
#include "platform/linux/process_threads.h"

#include <filesystem>
#include <fstream>
#include <system_error>

namespace tovanta::platform {

std::vector<std::string> process_thread_names() {
  std::vector<std::string> names;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task", error)) {
    std::ifstream comm(entry.path() / "comm");
    std::string name;
    std::getline(comm, name);
    names.push_back(std::move(name));
  }
  return names;
}

}  // namespace tovanta::platform
