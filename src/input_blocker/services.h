#pragma once
// What the input blocker takes from the machine, handed in by the start-up (fakes in tests).

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string_view>

#include "core/result.h"
#include "platform/clock.h"

namespace tovanta::input_blocker {

struct BlockerServices {
  std::shared_ptr<platform::Clock> clock;
  std::uint32_t process_id = 0;
  // The user's private temporary folder, where the generated pages go; its error text when it cannot be had.
  // Called from runtime workers.
  std::function<Result<std::filesystem::path>()> temp_folder;
  // Writes one whole line (ending in a line feed) to standard output; any thread.
  std::function<void(std::string_view)> write_stdout;
};

}  // namespace tovanta::input_blocker
