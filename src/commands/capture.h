#pragma once
// The IPC commands of single-source capture: the capture worker (init, start, stop, is-running, cleanup), the
// student thumbnails (start, stop, status), the window and display lists and the one-shot thumbnail.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "ipc/command_registry.h"
#include "screenshare/capture/capture_worker.h"
#include "screenshare/capture/source_lists.h"
#include "screenshare/capture/student_thumbnails.h"
#include "screenshare/capture/wgc_capture.h"

namespace tovanta::commands {

struct CaptureCommandServices {
  screenshare::capture::CaptureServices machine;
  std::shared_ptr<screenshare::capture::CaptureWorker> worker;
  std::shared_ptr<screenshare::capture::StudentThumbnails> thumbnails;
};

// The argument "config" of "wgc_capture_init"; absent keys take the defaults below.
struct WgcCaptureConfigInput {
  std::optional<std::int64_t> target_window;
  std::uint32_t target_width = 1920;
  std::uint32_t target_height = 1080;
  std::uint32_t frame_rate = 30;
  bool capture_entire_screen = true;
  std::uint32_t screen_index = 0;
  bool use_coordinates = false;
  std::int32_t monitor_x = 0;
  std::int32_t monitor_y = 0;
};

// "WgcCaptureConfigInput { target_window: None, target_width: 1920, ... }"
std::string debug_form(const WgcCaptureConfigInput& input);
screenshare::capture::CaptureConfig to_capture_config(const WgcCaptureConfigInput& input);

// Registers wgc_capture_init, wgc_capture_start, wgc_capture_stop, wgc_capture_is_running, wgc_capture_cleanup,
// wgc_get_windows, wgc_get_displays and wgc_capture_thumbnail (sync), and student_thumbnail_start,
// student_thumbnail_stop and student_thumbnail_status (async).
void register_capture_commands(ipc::CommandRegistry& commands, CaptureCommandServices services);

}  // namespace tovanta::commands

namespace tovanta::json {

template <>
struct Reader<commands::WgcCaptureConfigInput> {
  static Result<commands::WgcCaptureConfigInput> read(const Json& value);
};
template <>
struct Reader<screenshare::capture::StudentThumbnailStartOptions> {
  static Result<screenshare::capture::StudentThumbnailStartOptions> read(const Json& value);
};
template <>
struct Reader<screenshare::capture::WgcThumbnailOptions> {
  static Result<screenshare::capture::WgcThumbnailOptions> read(const Json& value);
};

}  // namespace tovanta::json
