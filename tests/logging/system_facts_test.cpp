/*
 * Checks the Linux machine facts against what the system itself reports, or only for being
 * non-empty where the value differs between machines.
 */
#include "platform/system_facts.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "platform/linux/system_facts.h"

namespace tovanta::platform {
namespace {

TEST(LinuxSystemFacts, DescribeThisMachine) {
  const auto facts = make_system_facts();
  char host[256] = {};
  // One byte is held back because gethostname may leave a truncated name without a terminator; the
  // zero-filled array then ends it.
  ASSERT_EQ(::gethostname(host, sizeof host - 1), 0);
  EXPECT_EQ(facts->host_name(), std::optional<std::string>(host));
  ASSERT_TRUE(facts->user_name().has_value());
  EXPECT_FALSE(facts->user_name()->empty());
  EXPECT_FALSE(facts->os_type().empty());
  EXPECT_FALSE(facts->os_version().empty());
  const auto executable = facts->executable_path();
  ASSERT_TRUE(executable.has_value());
  EXPECT_EQ(executable->filename(), "logging_tests");
  EXPECT_EQ(facts->current_dir(), std::filesystem::current_path());
  EXPECT_EQ(build_target_platform(), "linux");
}

}  // namespace
}  // namespace tovanta::platform
