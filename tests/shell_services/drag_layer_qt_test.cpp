// The start-up drag layer on the Qt shell under Xvfb: a real window "main" with a page, the layer laid over it,
// and presses played with xdotool. Run once under a window manager that moves windows on request (openbox) and
// once on the bare display, where the layer moves the window itself.

#include <gtest/gtest.h>
#include <unistd.h>

#include <QProcess>
#include <QRegion>
#include <QWidget>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>

#include "config/app_config.h"
#include "fakes/fake_clock.h"
#include "platform/environment.h"
#include "platform/linux/process_environment.h"
#include "platform/linux/qt/drag_layer_widget.h"
#include "platform/linux/qt/qt_shell.h"
#include "platform/linux/qt/qt_window.h"
#include "platform/linux/qt/webview_runtime.h"
#include "shell_services/bootstrap_drag.h"

namespace tovanta::testing {
namespace {

using namespace std::chrono_literals;
using platform::qt::pump_events_until;

// Counts the presses that reach the page.
constexpr std::string_view kPage = R"html(<!doctype html>
<html><head><title>drag test</title></head>
<body style="margin:0;width:100vw;height:100vh;background:#3a6">
<script>window.downs = 0; document.addEventListener('mousedown', () => { window.downs += 1; });</script>
</body></html>)html";

struct Harness {
  std::unique_ptr<platform::qt::QtShell> shell;
  fakes::FakeClock clock;  // the fallback never fires on its own here
  std::unique_ptr<platform::DragLayerHost> host = platform::qt::make_qt_drag_layer_host();
  shell_services::BootstrapDragState state;
  std::shared_ptr<platform::Window> main;
  int recorded_warnings = 0;

  Harness(int& argc, char** argv) {
    platform::qt::ShellOptions options;
    options.assets = [](std::string_view path) -> Result<config::AssetResponse> {
      if (path == "/drag.html") return config::AssetResponse{"/drag.html", "text/html", std::string(kPage), ""};
      return fail("no test asset " + std::string(path));
    };
    auto created = platform::qt::QtShell::create(std::move(options), argc, argv);
    if (!created) throw std::runtime_error(created.error());
    shell = std::move(*created);
  }

  platform::AppHandle& app() { return shell->app(); }
  QWidget* widget() { return static_cast<platform::qt::QtWindow&>(*main).widget(); }
  QWidget* layer() {
    return widget()->findChild<QWidget*>(QStringLiteral("HALVORN_BOOTSTRAP_DRAG_WINDOW"), Qt::FindDirectChildrenOnly);
  }

  void install() {
    shell_services::install_bootstrap_drag_layer(
        state, {app(), clock, *host, [this](auto, auto, Json) { ++recorded_warnings; }});
  }
};

Harness* harness = nullptr;

void settle(std::chrono::milliseconds time) {
  pump_events_until([] { return false; }, time);
}

void xdotool(const QStringList& args) {
  ASSERT_EQ(QProcess::execute(QStringLiteral("xdotool"), args), 0) << args.join(' ').toStdString();
}

// Presses at `at` (window coordinates), drags by (80, 60) and releases; lets the loop run between the steps.
void drag_from(QPoint at) {
  const QPoint start = harness->widget()->mapToGlobal(at);
  const auto move_to = [](QPoint p) {
    xdotool({QStringLiteral("mousemove"), QString::number(p.x()), QString::number(p.y())});
  };
  move_to(start);
  settle(200ms);
  xdotool({QStringLiteral("mousedown"), QStringLiteral("1")});
  settle(400ms);
  move_to(start + QPoint(40, 30));
  settle(150ms);
  move_to(start + QPoint(80, 60));
  settle(300ms);
  xdotool({QStringLiteral("mouseup"), QStringLiteral("1")});
  settle(300ms);
}

int page_downs() {
  std::optional<int> downs;
  harness->main->webview().eval(
      "window.downs", [&](Result<Json> value) { downs = value && value->is_number() ? value->get<int>() : -1; });
  pump_events_until([&] { return downs.has_value(); }, 10s);
  return downs.value_or(-1);
}

TEST(DragLayerOnQt, CoversTheWindowButItsBorderAndFollowsResizes) {
  QWidget* layer = harness->layer();
  ASSERT_NE(layer, nullptr);
  const QSize size = harness->widget()->size();
  EXPECT_EQ(layer->geometry(), QRect(QPoint(0, 0), size));
  EXPECT_EQ(layer->mask(), QRegion(8, 8, size.width() - 16, size.height() - 16));

  harness->widget()->resize(500, 400);
  ASSERT_TRUE(pump_events_until([&] { return layer->geometry().size() == QSize(500, 400); }, 5s));
  EXPECT_EQ(layer->mask(), QRegion(8, 8, 484, 384));
}

TEST(DragLayerOnQt, APressOnTheLayerMovesTheWindowAndAPressOnTheBorderReachesThePage) {
  const QPoint before = harness->widget()->pos();
  const int downs_before = page_downs();

  drag_from(QPoint(3, 150));  // in the border: the page gets it, the window stays
  EXPECT_EQ(harness->widget()->pos(), before);
  EXPECT_EQ(page_downs(), downs_before + 1);

  drag_from(QPoint(150, 150));
  ASSERT_TRUE(pump_events_until([&] { return harness->widget()->pos() != before; }, 5s)) << "the window did not move";
  EXPECT_EQ(harness->widget()->pos(), before + QPoint(80, 60));
  EXPECT_EQ(page_downs(), downs_before + 1);  // the layer took the press
}

TEST(DragLayerOnQt, AppReadyTakesTheLayerAwayAndPressesReachThePageAgain) {
  shell_services::on_app_ready(harness->state);
  ASSERT_TRUE(pump_events_until([] { return harness->layer() == nullptr; }, 5s));

  const QPoint before = harness->widget()->pos();
  const int downs_before = page_downs();
  drag_from(QPoint(150, 150));
  EXPECT_EQ(harness->widget()->pos(), before);
  EXPECT_EQ(page_downs(), downs_before + 1);
  EXPECT_EQ(harness->recorded_warnings, 0);
}

}  // namespace
}  // namespace tovanta::testing

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  auto environment = tovanta::platform::make_process_environment();
  tovanta::platform::qt::configure_webview_runtime(*environment, geteuid() == 0,
                                                   tovanta::platform::qt::gpu_render_node_available());
  tovanta::testing::Harness harness(argc, argv);
  tovanta::testing::harness = &harness;

  tovanta::config::WindowDefinition main;
  main.label = "main";
  main.page = "drag.html";
  main.title = "main";
  main.size = {640, 480};
  main.x = 100;
  main.y = 80;
  main.decorations = false;
  auto created = harness.app().create_window(main);
  if (!created) return 2;
  harness.main = *created;
  // As at start-up: the layer comes before the page, whose render widget must still end up below it.
  harness.install();
  if (!tovanta::platform::qt::pump_events_until([] { return tovanta::testing::page_downs() == 0; },
                                                std::chrono::seconds(60))) {
    std::fprintf(stderr, "the test page did not load\n");
    return 3;
  }
  tovanta::testing::settle(std::chrono::milliseconds(300));

  const int result = RUN_ALL_TESTS();
  tovanta::testing::harness = nullptr;
  return result;
}
