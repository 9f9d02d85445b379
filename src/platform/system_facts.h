#pragma once
// Facts about the machine and the running process: host, user, operating system, executable and working folder.
// Behind an interface so that tests can describe any machine.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"

namespace tovanta::platform {

class SystemFacts {
 public:
  virtual ~SystemFacts() = default;
  // The machine's host name; absent when it cannot be read or is not valid Unicode.
  virtual std::optional<std::string> host_name() const = 0;
  // The name of the account that runs the process; absent when it cannot be read or is not valid Unicode.
  virtual std::optional<std::string> user_name() const = 0;
  // The operating system's name as the system itself words it; never empty.
  virtual std::string os_type() const = 0;
  // The operating system's version as the system itself words it; never empty.
  virtual std::string os_version() const = 0;
  // The path of the running executable; absent when it cannot be read.
  virtual std::optional<std::filesystem::path> executable_path() const = 0;
  // The process's working folder; the system's error text when it cannot be read.
  virtual Result<std::filesystem::path> current_dir() const = 0;
};

// The operating system and architecture this program was built for, fixed at build time.
constexpr std::string_view build_target_platform() {
#if defined(_WIN32)
  return "windows";
#elif defined(__APPLE__)
  return "macos";
#else
  return "linux";
#endif
}

constexpr std::string_view build_target_arch() {
#if defined(__x86_64__) || defined(_M_X64)
  return "x86_64";
#elif defined(__aarch64__) || defined(_M_ARM64)
  return "aarch64";
#elif defined(__i386__) || defined(_M_IX86)
  return "x86";
#elif defined(__arm__)
  return "arm";
#else
  return "unknown";
#endif
}

}  // namespace tovanta::platform
