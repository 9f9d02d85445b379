#include "platform/process_runner.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "platform/linux/process_runner.h"

namespace tovanta::platform {
namespace {

TEST(PosixProcessRunner, PassesArgumentsVerbatimAndCapturesBothStreams) {
  auto runner = make_process_runner();
  // An argument with shell syntax stays one literal argument.
  const auto out = runner->run(
      {.program = "sh", .args = {"-c", "printf '%s|' \"$@\"; echo err >&2; exit 3", "sh", "a b", "$(x); rm"}});
  ASSERT_TRUE(out) << out.error();
  EXPECT_EQ(out->stdout_data, "a b|$(x); rm|");
  EXPECT_EQ(out->stderr_data, "err\n");
  EXPECT_EQ(out->exit_code, 3);
}

// A descriptor opened without close-on-exec stays in this process only.
TEST(PosixProcessRunner, ChildrenGetOnlyTheStandardStreams) {
  const int kept = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(kept, 3);
  auto runner = make_process_runner();
  const auto out = runner->run({.program = "sh", .args = {"-c", "ls /proc/$$/fd"}});
  ::close(kept);
  ASSERT_TRUE(out) << out.error();
  EXPECT_EQ(out->stdout_data, "0\n1\n2\n");
}

TEST(PosixProcessRunner, FeedsStandardInputAndHandlesLargeOutput) {
  auto runner = make_process_runner();
  const std::string input(300'000, 'x');
  const auto out = runner->run({.program = "cat", .stdin_data = input});
  ASSERT_TRUE(out) << out.error();
  EXPECT_EQ(out->stdout_data, input);
}

// A child that outlives its time-out is killed and reaped; the caller gets the text, not a hang.
TEST(PosixProcessRunner, ChildPastItsTimeoutIsKilled) {
  auto runner = make_process_runner();
  const auto out = runner->run({.program = "sleep", .args = {"30"}, .timeout = std::chrono::milliseconds(50)});
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error(), "sleep did not finish within 50 ms and was killed");
  EXPECT_TRUE(runner->run({.program = "true", .timeout = std::chrono::milliseconds(10'000)}));
}

TEST(PosixProcessRunner, MissingProgramIsAnOsErrorText) {
  auto runner = make_process_runner();
  const auto out = runner->run({.program = "/nonexistent/tool"});
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error(), "No such file or directory (os error 2)");
  EXPECT_FALSE(runner->spawn_detached({.program = "/nonexistent/tool"}));
}

}  // namespace
}  // namespace tovanta::platform
