#include "commands/capture.h"

#include <fmt/format.h>

#include <array>
#include <vector>

#include "core/log.h"
#include "core/text.h"

namespace tovanta::commands {
namespace {

namespace cap = screenshare::capture;

constexpr std::string_view kCaptureTarget = "Tovanta::commands::screenshare::wgc_commands";

}  // namespace

std::string debug_form(const WgcCaptureConfigInput& input) {
  return fmt::format(
      "WgcCaptureConfigInput {{ target_window: {}, target_width: {}, target_height: {}, frame_rate: {}, "
      "capture_entire_screen: {}, screen_index: {}, use_coordinates: {}, monitor_x: {}, monitor_y: {} }}",
      text::debug_form(input.target_window), input.target_width, input.target_height, input.frame_rate,
      input.capture_entire_screen, input.screen_index, input.use_coordinates, input.monitor_x, input.monitor_y);
}

cap::CaptureConfig to_capture_config(const WgcCaptureConfigInput& input) {
  return {input.target_window.value_or(0),
          input.target_width,
          input.target_height,
          input.frame_rate,
          input.capture_entire_screen,
          input.screen_index,
          input.use_coordinates,
          input.monitor_x,
          input.monitor_y};
}

namespace {

// Parameters by value: they live in the coroutine's frame, not in the handler that started it.
async::Task<Result<std::string>> thumbnail_on_blocking_pool(async::Runtime& runtime, cap::WgcThumbnailOptions options,
                                                            cap::CaptureServices machine) {
  auto job = [&options, &machine] { return cap::capture_thumbnail(options, machine); };
  co_return co_await async::await_blocking(runtime, std::move(job));
}

}  // namespace

void register_capture_commands(ipc::CommandRegistry& commands, CaptureCommandServices services) {
  auto worker = services.worker;
  commands.add_sync("wgc_capture_init", ipc::params(ipc::arg<WgcCaptureConfigInput>("config")),
                    [worker](WgcCaptureConfigInput config) -> Status {
                      log::info(kCaptureTarget, "[WGC] Initializing capture with config: {}", debug_form(config));
                      return worker->init(to_capture_config(config));
                    });
  commands.add_sync("wgc_capture_start", [worker](ipc::CommandContext& context) -> Status {
    log::info(kCaptureTarget, "[WGC] Starting capture");
    return worker->start(context.app);
  });
  commands.add_sync("wgc_capture_stop", [worker]() -> Status {
    log::info(kCaptureTarget, "[WGC] Stopping capture");
    return worker->stop();
  });
  commands.add_sync("wgc_capture_is_running", [worker]() -> Result<bool> { return worker->is_running(); });
  commands.add_sync("wgc_capture_cleanup", [worker]() -> Status {
    log::info(kCaptureTarget, "[WGC] Cleaning up capture resources");
    return worker->cleanup();
  });

  const auto machine = services.machine;
  commands.add_sync("wgc_get_windows", [machine]() -> Result<OrderedJson> {
    OrderedJson list = OrderedJson::array();
    for (const auto& window : cap::capturable_windows(*machine.layout)) list.push_back(cap::to_json(window));
    return list;
  });
  commands.add_sync("wgc_get_displays", [machine]() -> Result<OrderedJson> {
    OrderedJson list = OrderedJson::array();
    for (const auto& display : cap::display_list(*machine.layout)) list.push_back(cap::to_json(display));
    return list;
  });
  // The grab waits up to 800 ms for a frame and then encodes it: on the blocking pool, never on the UI thread.
  commands.add_async("wgc_capture_thumbnail", ipc::params(ipc::arg<cap::WgcThumbnailOptions>("options")),
                     [machine](ipc::CommandContext& context, cap::WgcThumbnailOptions options) {
                       return thumbnail_on_blocking_pool(context.runtime, std::move(options), machine);
                     });

  auto thumbnails = services.thumbnails;
  commands.add_async(
      "student_thumbnail_start", ipc::params(ipc::arg<cap::StudentThumbnailStartOptions>("options")),
      [thumbnails](ipc::CommandContext& context, cap::StudentThumbnailStartOptions options) -> async::Task<Status> {
        co_await thumbnails->start(std::move(options), context.app, context.runtime);
        co_return Status{};
      });
  commands.add_async("student_thumbnail_stop", ipc::params(ipc::arg<std::string>("sessionId")),
                     [thumbnails](ipc::CommandContext& context, std::string session_id) -> async::Task<Status> {
                       co_await thumbnails->stop(std::move(session_id), context.runtime);
                       co_return Status{};
                     });
  commands.add_async("student_thumbnail_status", ipc::params(ipc::arg<std::string>("sessionId")),
                     [thumbnails](std::string session_id) -> async::Task<Result<OrderedJson>> {
                       co_return thumbnails->status(session_id);
                     });
}

}  // namespace tovanta::commands
