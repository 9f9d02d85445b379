#pragma once
// The user's well-known folders.

#include <filesystem>
#include <memory>
#include <optional>

#include "platform/environment.h"

namespace tovanta::platform {

class UserFolders {
 public:
  virtual ~UserFolders() = default;
  // Each folder, or absent when the system does not know it.
  virtual std::optional<std::filesystem::path> home() const = 0;
  virtual std::optional<std::filesystem::path> desktop() const = 0;
  virtual std::optional<std::filesystem::path> documents() const = 0;
  virtual std::optional<std::filesystem::path> downloads() const = 0;
  // The temporary folder; always known.
  virtual std::filesystem::path temp() const = 0;
};

}  // namespace tovanta::platform
