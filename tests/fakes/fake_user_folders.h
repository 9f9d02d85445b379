#pragma once
// The user's folders as the test sets them.

#include "platform/user_folders.h"

namespace tovanta::fakes {

struct FakeUserFolders final : platform::UserFolders {
  std::optional<std::filesystem::path> home_dir = "/home/teacher";
  std::optional<std::filesystem::path> desktop_dir = "/home/teacher/Desktop";
  std::optional<std::filesystem::path> documents_dir = "/home/teacher/Documents";
  std::optional<std::filesystem::path> downloads_dir = "/home/teacher/Downloads";
  std::filesystem::path temp_dir = "/tmp";

  std::optional<std::filesystem::path> home() const override { return home_dir; }
  std::optional<std::filesystem::path> desktop() const override { return desktop_dir; }
  std::optional<std::filesystem::path> documents() const override { return documents_dir; }
  std::optional<std::filesystem::path> downloads() const override { return downloads_dir; }
  std::filesystem::path temp() const override { return temp_dir; }
};

}  // namespace tovanta::fakes
