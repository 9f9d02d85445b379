// The argument records of the capture and capture-pipeline commands, read from objects or arrays. Apart from
// the commands so that they are tested and fuzzed without the capture machinery.

#include <fmt/format.h>

#include <array>

#include "commands/capture.h"
#include "commands/capture_pipeline.h"

namespace tovanta::json {
namespace {

// A record whose absent keys keep their defaults, read from an object by key or from an array of values in key
// order. The first `required` keys of an object must be present; an array holds every field, as any record's does.
// `take(index, value)` reads one present value into the record.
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
    if (value.size() < N) {
      return fail(fmt::format("invalid length {}, expected struct {} with {} element{}", value.size(), name, N,
                              N == 1 ? "" : "s"));
    }
    if (value.size() > N) return fail(fmt::format("invalid length {}, expected fewer elements in array", value.size()));
    return read_all([&](std::size_t i) -> const Json* { return &value[i]; });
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

Result<commands::WgcPipelineStartOptions> Reader<commands::WgcPipelineStartOptions>::read(const Json& value) {
  using Options = commands::WgcPipelineStartOptions;
  // Null is a value of the wrong type except for the three optional keys.
  static constexpr std::array<std::string_view, 9> kKeys = {
      "session_id", "source_kind", "monitor_x", "monitor_y", "hwnd", "width", "height", "fps", "bitrate"};
  return read_defaulted(value, "WgcPipelineStartOptions", kKeys, 1, Options{},
                        [](std::size_t i, const Json& v, Options& r) -> Status {
                          switch (i) {
                            case 0:
                              return read_into(v, r.session_id);
                            case 1:
                              return read_into(v, r.source_kind);
                            case 2:
                              return read_into(v, r.monitor_x);
                            case 3:
                              return read_into(v, r.monitor_y);
                            case 4:
                              return read_into(v, r.hwnd);
                            case 5:
                              return read_into(v, r.width);
                            case 6:
                              return read_into(v, r.height);
                            case 7:
                              return read_into(v, r.fps);
                            default:
                              return read_into(v, r.bitrate);
                          }
                        });
}

}  // namespace tovanta::json
