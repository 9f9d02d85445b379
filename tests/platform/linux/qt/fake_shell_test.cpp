// The fake application handle keeps the shell's contract: UI work runs on the UI thread in posting order, a
// worker waiting on UI work is not blocked, and work posted after the loop ended is refused.

#include "fakes/fake_shell.h"

#include <gtest/gtest.h>

#include <chrono>

#include "fakes/fake_clock.h"
#include "fakes/run_task.h"
#include "platform/ui_thread.h"

namespace tovanta::platform {
namespace {

using namespace std::chrono_literals;

struct UiThreadTest : ::testing::Test {
  fakes::FakeClock clock;
  fakes::FakeAppHandle app;
  async::Runtime runtime{clock, {.worker_threads = 2, .blocking_threads = 1}};
  void TearDown() override { runtime.shutdown(); }
};

TEST_F(UiThreadTest, WorkerGetsTheResultOfUiWork) {
  auto window = app.add_window("main");
  auto result = fakes::start_task(runtime, run_on_ui(app, [this] {
                                    app.window("main")->set_title("Lesson");
                                    return app.window("main")->title();
                                  }));
  // Nothing runs until the UI thread turns.
  while (result.wait_for(1ms) != std::future_status::ready) app.run_posted();
  auto title = result.get();
  ASSERT_TRUE(title);
  EXPECT_EQ(*title, "Lesson");
  EXPECT_EQ(window->current_title, "Lesson");
}

TEST_F(UiThreadTest, UiWorkAfterTheLoopEndedFails) {
  app.end_loop();
  auto result = fakes::run_task(runtime, run_on_ui(app, [] { return 1; }));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), kUiThreadGone);
}

TEST(FakeAppHandle, CloseRequestsAndLastWindow) {
  fakes::FakeAppHandle app;
  auto main = app.add_window("main");
  main->set_close_request_handler([] { return CloseDecision::keep_open; });
  main->close();
  EXPECT_EQ(app.window("main"), main);
  EXPECT_EQ(app.exit_code(), std::nullopt);
  main->set_close_request_handler({});
  main->close();
  EXPECT_EQ(app.window("main"), nullptr);
  EXPECT_EQ(app.exit_code(), 0);
}

}  // namespace
}  // namespace tovanta::platform
