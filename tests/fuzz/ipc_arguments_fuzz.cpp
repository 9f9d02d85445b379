// The argument text of an IPC call as a page could send it: the strict reader, then every typed reader on what it
// accepts. What the reader accepts must go out as JSON text that reads back to the same value.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "commands/capture.h"
#include "commands/capture_pipeline.h"
#include "core/json.h"
#include "core/record.h"
#include "ipc/bridge_input.h"

namespace {

// A record with every kind of field the generic record reader handles.
struct Sample {
  std::string name;
  std::uint32_t count = 0;
  std::optional<std::int64_t> id;
  std::vector<double> values;
  bool flag = false;
};

}  // namespace

namespace tovanta::json {
template <>
struct RecordSchema<Sample> {
  static constexpr std::string_view name = "Sample";
  static constexpr auto fields = std::tuple{record_field("name", &Sample::name), record_field("count", &Sample::count),
                                            record_field("id", &Sample::id), record_field("values", &Sample::values),
                                            record_field("flag", &Sample::flag)};
};
}  // namespace tovanta::json

namespace {

using namespace tovanta;

void read_as_everything(const Json& value) {
  (void)json::read<commands::WgcPipelineStartOptions>(value);
  (void)json::read<commands::WgcCaptureConfigInput>(value);
  (void)json::read<screenshare::capture::WgcThumbnailOptions>(value);
  (void)json::read<screenshare::capture::StudentThumbnailStartOptions>(value);
  (void)json::read<Sample>(value);
  (void)json::read<std::vector<Sample>>(value);
  (void)json::read<std::vector<std::string>>(value);
  (void)json::read<std::vector<std::vector<std::int32_t>>>(value);
  (void)json::read<std::optional<std::uint8_t>>(value);
  (void)json::read<std::uint64_t>(value);
  (void)json::read<std::int16_t>(value);
  (void)json::read<float>(value);
  (void)json::read<bool>(value);
  (void)json::describe(value);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)parse_json(text, DuplicateKeys::allow_last_wins);
  auto args = ipc::read_ipc_arguments(text);
  if (!args) return 0;
  auto again = parse_json(json_text(*args));
  if (!again || *again != *args) __builtin_trap();
  read_as_everything(*args);
  if (args->is_structured()) {
    for (const auto& member : *args) read_as_everything(member);
  }
  return 0;
}
