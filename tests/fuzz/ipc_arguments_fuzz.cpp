// The argument text of an IPC call as a page could send it: the strict reader, then every typed reader on what it
// accepts. What the reader accepts must go out as JSON text that reads back to the same value. Input after a NUL
// byte is a byte field beside the text (a page's Uint8Array argument as Base64), so that the byte-array path is
// read too; its binary value goes out as the number list it stands for.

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
  (void)json::read<std::vector<std::uint8_t>>(value);
  (void)json::describe(value);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const auto nul = input.find('\0');
  const std::string_view text = input.substr(0, nul);
  std::vector<ipc::ByteField> fields;
  if (nul != std::string_view::npos) fields.push_back({"bytes", std::string(input.substr(nul + 1))});
  (void)parse_json(text, DuplicateKeys::allow_last_wins);
  auto args = ipc::read_ipc_arguments(text, fields);
  if (!args) return 0;
  auto again = parse_json(json_text(*args));
  if (fields.empty() && (!again || *again != *args)) __builtin_trap();
  if (!fields.empty()) {
    if (!again || json_text(*again) != json_text(*args)) __builtin_trap();
    auto bytes = json::read<std::vector<std::uint8_t>>((*args)["bytes"]);
    if (!bytes || json::read<std::vector<std::uint8_t>>((*again)["bytes"]).value() != *bytes) __builtin_trap();
  }
  read_as_everything(*args);
  if (args->is_structured()) {
    for (const auto& member : *args) read_as_everything(member);
  }
  return 0;
}
