// The start-up drag layer's hand-over between "app-ready" and the installation, its fallback and its region, on a
// fake window, a fake layer host and fake time.

#include "shell_services/bootstrap_drag.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "fakes/capture_sink.h"
#include "fakes/fake_clock.h"
#include "fakes/fake_drag_layer.h"
#include "fakes/fake_shell.h"

namespace tovanta::shell_services {
namespace {

using namespace std::chrono_literals;

// Owns copies of the warning's code and text, because the callback receives them as string views
// that may not outlive the call.
struct RecordedWarning {
  std::string code;
  std::string message;
  Json extra;
};

// Posted work and timers stand still until a test calls run_posted or advance, so each hand-over
// can be checked step by step. The state lives in the fixture, which lets app-ready arrive before
// the installation.
class BootstrapDragTest : public ::testing::Test {
 protected:
  BootstrapDragTest() { app.add_window("main"); }

  void install() {
    install_bootstrap_drag_layer(
        state, {app, clock, host, [this](std::string_view code, std::string_view message, Json extra) {
                  warnings.push_back({std::string(code), std::string(message), extra});
                }});
  }

  // Filtering by target as well as level keeps records from other parts out of the exact
  // comparisons.
  std::vector<std::string> messages(log::Level level) {
    std::vector<std::string> out;
    for (const auto& record : capture.sink().records()) {
      if (record.level == level && record.target == "Tovanta::bootstrap_drag::platform") out.push_back(record.message);
    }
    return out;
  }

  fakes::ScopedCapture capture;
  fakes::FakeAppHandle app;
  fakes::FakeClock clock;
  fakes::FakeDragLayerHost host;
  BootstrapDragState state;
  std::vector<RecordedWarning> warnings;
};

TEST_F(BootstrapDragTest, AppReadyBeforeInstallMakesTheLayerAndRemovesItWithoutWarning) {
  // The state remembers the early signal. The installation still lays the layer and then posts its
  // removal, so the layer is alive until the queue runs.
  on_app_ready(state);
  install();
  ASSERT_EQ(host.layers.size(), 1u);
  EXPECT_TRUE(host.layers[0]->alive);
  EXPECT_EQ(host.layers[0]->covers, (std::vector<platform::PixelBox>{{8, 8, 792, 592}}));

  EXPECT_EQ(app.run_posted(), 1u);  // the disable message
  EXPECT_FALSE(host.layers[0]->alive);
  EXPECT_EQ(clock.pending_timers(), 0u);  // the fallback timer went with the layer
  EXPECT_TRUE(warnings.empty());
  EXPECT_TRUE(messages(log::Level::warn).empty());
  EXPECT_EQ(messages(log::Level::info),
            (std::vector<std::string>{"[BootstrapDrag] Native startup drag layer enabled",
                                      "[BootstrapDrag] Native startup drag layer disabled"}));

  // Time passes the fallback limit to show that the cancelled timer neither posts work nor warns.
  clock.advance(kDragLayerFallback);
  EXPECT_EQ(app.run_posted(), 0u);
  EXPECT_TRUE(warnings.empty());
}

TEST_F(BootstrapDragTest, AppReadyAfterInstallRemovesTheLayerOnceAndASecondAppReadyDoesNothing) {
  install();
  ASSERT_EQ(host.alive_count(), 1u);
  EXPECT_EQ(clock.pending_timers(), 1u);
  EXPECT_EQ(app.run_posted(), 0u);  // waiting

  on_app_ready(state);
  EXPECT_TRUE(host.layers[0]->alive);  // removed on the UI thread's next turn, not inside the listener
  EXPECT_EQ(app.run_posted(), 1u);
  EXPECT_FALSE(host.layers[0]->alive);
  EXPECT_EQ(clock.pending_timers(), 0u);

  // The first call used up the waiting state, so a repeat posts nothing; the two info records stay
  // one "enabled" and one "disabled".
  on_app_ready(state);
  EXPECT_EQ(app.run_posted(), 0u);
  clock.advance(kDragLayerFallback);
  EXPECT_EQ(app.run_posted(), 0u);
  EXPECT_TRUE(warnings.empty());
  EXPECT_EQ(messages(log::Level::info).size(), 2u);
}

TEST_F(BootstrapDragTest, FallbackRemovesTheLayerWithOneWarningAndALaterAppReadyDoesNothing) {
  install();
  // One millisecond short of the limit nothing may happen, which pins the timeout exactly.
  clock.advance(kDragLayerFallback - 1ms);
  EXPECT_EQ(app.run_posted(), 0u);
  EXPECT_TRUE(host.layers[0]->alive);

  // The expired timer also goes through the posted queue, hence one message to run here.
  clock.advance(1ms);
  EXPECT_EQ(app.run_posted(), 1u);
  EXPECT_FALSE(host.layers[0]->alive);
  EXPECT_EQ(
      messages(log::Level::warn),
      (std::vector<std::string>{"[BootstrapDrag] app-ready not received in 15000ms; removing startup drag layer"}));
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0].code, "ORVEL_BOOTSTRAP_DRAG_FALLBACK");
  EXPECT_EQ(warnings[0].message, "Startup drag layer removed by fallback: app-ready never arrived");
  EXPECT_EQ(warnings[0].extra.dump(), R"({"timeout_ms":15000})");

  // The disable message still goes out (the layer was waiting), finds nothing and says nothing.
  on_app_ready(state);
  EXPECT_EQ(app.run_posted(), 1u);
  on_app_ready(state);
  EXPECT_EQ(app.run_posted(), 0u);
  EXPECT_EQ(warnings.size(), 1u);
  EXPECT_EQ(messages(log::Level::warn).size(), 1u);
  // No "disabled" record follows: a removal by the fallback is told by its warning alone.
  EXPECT_EQ(messages(log::Level::info),
            (std::vector<std::string>{"[BootstrapDrag] Native startup drag layer enabled"}));
}

TEST_F(BootstrapDragTest, ResizingReshapesTheLayerOnlyWhileItExists) {
  install();
  // 17 - 8 = 9 is under the minimum right edge of 10, so the edge becomes 9, while 18 - 8 = 10 is
  // kept as the bottom. For 1024 by 9 the right edge is 1016, and 9 - 8 = 1 is raised to 9.
  host.resize({17, 18});
  host.resize({1024, 9});
  EXPECT_EQ(host.layers[0]->covers,
            (std::vector<platform::PixelBox>{{8, 8, 792, 592}, {8, 8, 9, 10}, {8, 8, 1016, 9}}));

  on_app_ready(state);
  app.run_posted();
  // Once the layer is gone a resize must not touch it, so the count stays at the initial box plus
  // two resizes.
  host.resize({640, 480});
  EXPECT_EQ(host.layers[0]->covers.size(), 3u);
}

TEST(DragLayerRegion, KeepsAnEightPixelBorderAndAtLeastOnePixel) {
  // Boxes hold left, top, right and bottom edges, not a size: 800 by 600 gives right 800 - 8 = 792
  // and bottom 600 - 8 = 592. Left and top are 8 throughout, even for a window smaller than the
  // border.
  const struct {
    std::int32_t width, height;
    platform::PixelBox region;
  } cases[] = {
      {17, 17, {8, 8, 9, 9}},    // w - 8 = 9 is under 10: one pixel
      {18, 18, {8, 8, 10, 10}},  // w - 8 = 10: kept
      {800, 600, {8, 8, 792, 592}}, {0, 0, {8, 8, 9, 9}},
      {1, 19, {8, 8, 9, 11}},       {-20, 30, {8, 8, 9, 22}},  // signed: a negative extent is small, not huge
  };
  for (const auto& c : cases) EXPECT_EQ(drag_layer_region(c.width, c.height), c.region) << c.width << "x" << c.height;
}

TEST_F(BootstrapDragTest, FailuresLeaveNoLayerNoTimerAndNothingForAppReady) {
  const struct {
    // Empty means the host itself would succeed, so in the first case the missing window alone
    // causes the failure.
    std::optional<platform::DragLayerFailure> failure;
    bool main_exists;
    std::string warning;
  } cases[] = {
      {std::nullopt, false, "[BootstrapDrag] Main window not found"},
      {platform::DragLayerFailure::no_native_window, true, "[BootstrapDrag] Failed to get main window HWND"},
      {platform::DragLayerFailure::create_failed, true, "[BootstrapDrag] Failed to create native startup drag layer"},
  };
  for (const auto& c : cases) {
    // Each case gets its own capture, app, host and state, so records and posted work from one
    // case cannot count in the next. The clock is shared, which is why no case may leave a timer
    // behind.
    fakes::ScopedCapture local;
    fakes::FakeAppHandle local_app;
    if (c.main_exists) local_app.add_window("main");
    fakes::FakeDragLayerHost local_host;
    local_host.fail_with = c.failure;
    BootstrapDragState local_state;
    int recorded = 0;
    install_bootstrap_drag_layer(local_state, {local_app, clock, local_host, [&](auto, auto, Json) { ++recorded; }});
    EXPECT_TRUE(local_host.layers.empty());
    EXPECT_EQ(clock.pending_timers(), 0u);
    on_app_ready(local_state);
    EXPECT_EQ(local_app.run_posted(), 0u);
    clock.advance(kDragLayerFallback);
    // The warning callback is for the fallback; a failed installation shows up only as a single
    // log record.
    EXPECT_EQ(recorded, 0);
    const auto records = local.sink().records();
    ASSERT_EQ(records.size(), 1u) << c.warning;
    EXPECT_EQ(records[0].level, log::Level::warn);
    EXPECT_EQ(records[0].message, c.warning);
  }
}

}  // namespace
}  // namespace tovanta::shell_services
