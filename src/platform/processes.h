#pragma once
// Facts about running processes: their executables and names, and the identity of this process.

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tovanta::platform {

// Why a process's executable could not be told: the process could not be opened at all, or it was opened but its
// executable could not be resolved. `message` is the system's error text.
struct ProcessPathError {
  enum class Step { open, resolve };
  Step step = Step::open;
  std::string message;
};

class Processes {
 public:
  virtual ~Processes() = default;
  // The full path of the process's executable, still given when the file was replaced or removed since it
  // started.
  virtual std::expected<std::string, ProcessPathError> executable_path(std::uint32_t process_id) const = 0;
  // The process's name as the system lists it (the executable's file name); absent when it cannot be read.
  virtual std::optional<std::string> process_name(std::uint32_t process_id) const = 0;
  virtual std::uint32_t current_process_id() const = 0;
  // This process's command-line arguments, without the program itself.
  virtual std::vector<std::string> current_arguments() const = 0;
};

}  // namespace tovanta::platform
