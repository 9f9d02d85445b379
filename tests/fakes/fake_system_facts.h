#pragma once
// A machine described by the test: every fact is a public field.

#include "platform/system_facts.h"

namespace tovanta::fakes {

struct FakeSystemFacts final : platform::SystemFacts {
  std::optional<std::string> host = "classroom-pc";
  std::optional<std::string> user = "teacher";
  std::string os_name = "TestOS";
  std::string os_release = "1.0";
  std::optional<std::filesystem::path> executable;
  Result<std::filesystem::path> working_dir = fail("No such file or directory (os error 2)");

  std::optional<std::string> host_name() const override { return host; }
  std::optional<std::string> user_name() const override { return user; }
  std::string os_type() const override { return os_name; }
  std::string os_version() const override { return os_release; }
  std::optional<std::filesystem::path> executable_path() const override { return executable; }
  Result<std::filesystem::path> current_dir() const override { return working_dir; }
};

}  // namespace tovanta::fakes
