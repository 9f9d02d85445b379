#include "commands/capture.h"

#include <fmt/format.h>

#include <array>
#include <vector>

#include "core/log.h"
#include "core/text.h"

namespace tovanta::json {
namespace {

// A record whose absent keys keep their defaults, read from an object by key or from an array of values in key
// order. The first `required` keys must be present. `take(index, value)` reads one present value into the record.
template <class T, std::size_t N, class Take>
Result<T> read_defaulted(const Json& value, std::string_view name, const std::array<std::string_view, N>& keys,
                         std::size_t required, T record, Take take) {
  auto read_all = [&](auto&& at) -> Result<T> {
    for (std::size_t i = 0; i < N; ++i) {
      const Json* found = at(i);
      if (found == nullptr) {
        if (i < required) return fail(fmt::format("missing field `{}`", keys[i]));
        continue;
      }
      if (auto read = take(i, *found, record); !read) return fail(std::move(read.error()));
    }
    return record;
  };
  if (value.is_object()) {
    return read_all([&](std::size_t i) -> const Json* {
      auto found = value.find(std::string(keys[i]));
      return found == value.end() ? nullptr : &*found;
    });
  }
  if (value.is_array()) {
    if (value.size() < required) {
      return fail(fmt::format("invalid length {}, expected struct {} with {} elements", value.size(), name, N));
    }
    if (value.size() > N) return fail(fmt::format("invalid length {}, expected fewer elements in array", value.size()));
    return read_all([&](std::size_t i) -> const Json* { return i < value.size() ? &value[i] : nullptr; });
  }
  return fail(invalid_type(value, fmt::format("struct {}", name)));
}

template <class T>
Status read_into(const Json& value, T& target) {
  auto read = json::read<T>(value);
  if (!read) return fail(std::move(read.error()));
  target = std::move(*read);
  return {};
}

}  // namespace

Result<commands::WgcCaptureConfigInput> Reader<commands::WgcCaptureConfigInput>::read(const Json& value) {
  static constexpr std::array<std::string_view, 9> kKeys = {
      "target_window", "target_width",    "target_height", "frame_rate", "capture_entire_screen",
      "screen_index",  "use_coordinates", "monitor_x",     "monitor_y"};
  return read_defaulted(value, "WgcCaptureConfigInput", kKeys, 0, commands::WgcCaptureConfigInput{},
                        [](std::size_t i, const Json& v, commands::WgcCaptureConfigInput& r) -> Status {
                          switch (i) {
                            case 0:
                              return read_into(v, r.target_window);
                            case 1:
                              return read_into(v, r.target_width);
                            case 2:
                              return read_into(v, r.target_height);
                            case 3:
                              return read_into(v, r.frame_rate);
                            case 4:
                              return read_into(v, r.capture_entire_screen);
                            case 5:
                              return read_into(v, r.screen_index);
                            case 6:
                              return read_into(v, r.use_coordinates);
                            case 7:
                              return read_into(v, r.monitor_x);
                            default:
                              return read_into(v, r.monitor_y);
                          }
                        });
}

Result<screenshare::capture::StudentThumbnailStartOptions>
Reader<screenshare::capture::StudentThumbnailStartOptions>::read(const Json& value) {
  using Options = screenshare::capture::StudentThumbnailStartOptions;
  static constexpr std::array<std::string_view, 7> kKeys = {"session_id", "monitor_x", "monitor_y", "width",
                                                            "height",     "fps",       "quality"};
  return read_defaulted(value, "StudentThumbnailStartOptions", kKeys, 1, Options{},
                        [](std::size_t i, const Json& v, Options& r) -> Status {
                          switch (i) {
                            case 0:
                              return read_into(v, r.session_id);
                            case 1:
                              return read_into(v, r.monitor_x);
                            case 2:
                              return read_into(v, r.monitor_y);
                            case 3:
                              return read_into(v, r.width);
                            case 4:
                              return read_into(v, r.height);
                            case 5:
                              return read_into(v, r.fps);
                            default:
                              return read_into(v, r.quality);
                          }
                        });
}

Result<screenshare::capture::WgcThumbnailOptions> Reader<screenshare::capture::WgcThumbnailOptions>::read(
    const Json& value) {
  using Options = screenshare::capture::WgcThumbnailOptions;
  static constexpr std::array<std::string_view, 5> kKeys = {"source_kind", "monitor_x", "monitor_y", "hwnd", "max_dim"};
  return read_defaulted(value, "WgcThumbnailOptions", kKeys, 0, Options{},
                        [](std::size_t i, const Json& v, Options& r) -> Status {
                          switch (i) {
                            case 0:
                              return read_into(v, r.source_kind);
                            case 1:
                              return read_into(v, r.monitor_x);
                            case 2:
                              return read_into(v, r.monitor_y);
                            case 3:
                              return read_into(v, r.hwnd);
                            default:
                              return read_into(v, r.max_dim);
                          }
                        });
}

}  // namespace tovanta::json

namespace tovanta::commands {
namespace {

namespace cap = screenshare::capture;

constexpr std::string_view kTarget = "Tovanta::commands::screenshare::wgc_commands";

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

void register_capture_commands(ipc::CommandRegistry& commands, CaptureCommandServices services) {
  auto worker = services.worker;
  commands.add_sync("wgc_capture_init", ipc::params(ipc::arg<WgcCaptureConfigInput>("config")),
                    [worker](WgcCaptureConfigInput config) -> Status {
                      log::info(kTarget, "[WGC] Initializing capture with config: {}", debug_form(config));
                      return worker->init(to_capture_config(config));
                    });
  commands.add_sync("wgc_capture_start", [worker](ipc::CommandContext& context) -> Status {
    log::info(kTarget, "[WGC] Starting capture");
    return worker->start(context.app);
  });
  commands.add_sync("wgc_capture_stop", [worker]() -> Status {
    log::info(kTarget, "[WGC] Stopping capture");
    return worker->stop();
  });
  commands.add_sync("wgc_capture_is_running", [worker]() -> Result<bool> { return worker->is_running(); });
  commands.add_sync("wgc_capture_cleanup", [worker]() -> Status {
    log::info(kTarget, "[WGC] Cleaning up capture resources");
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
  commands.add_sync("wgc_capture_thumbnail", ipc::params(ipc::arg<cap::WgcThumbnailOptions>("options")),
                    [machine](cap::WgcThumbnailOptions options) -> Result<std::string> {
                      return cap::capture_thumbnail(options, machine);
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
