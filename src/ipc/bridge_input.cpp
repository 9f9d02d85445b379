/*
 * Bounds what a page sends and turns its argument text into JSON. The size checks come first, so
 * oversized input is refused before the parser or the Base64 decoder spends memory on it; byte
 * fields are then decoded and merged into the parsed object.
 */
#include "ipc/bridge_input.h"

#include "core/base64.h"

namespace tovanta::ipc {
namespace {

constexpr std::string_view kArgumentsPrefix = "invalid IPC arguments: ";
constexpr std::string_view kBodyTooLarge = "invalid IPC body: body larger than 256 MiB";

}  // namespace

Status check_argument_text_size(std::size_t size) {
  if (size > kMaxArgumentTextBytes) return fail(std::string(kArgumentsPrefix) + "argument text larger than 64 MiB");
  return {};
}

Result<Json> read_ipc_arguments(std::string_view text) {
  if (auto size = check_argument_text_size(text.size()); !size) return fail(std::move(size.error()));
  auto args = parse_json(text);
  if (!args) return fail(std::string(kArgumentsPrefix) + args.error());
  return args;
}

Result<Json> read_ipc_arguments(std::string_view text, std::span<const ByteField> fields) {
  std::size_t size = text.size();
  // Fields count at their Base64 length: 40 MiB of text with 30 MiB of fields is refused, though
  // either alone would pass.
  for (const auto& field : fields) size += field.key.size() + field.base64.size();
  if (auto checked = check_argument_text_size(size); !checked) return fail(std::move(checked.error()));
  auto args = read_ipc_arguments(text);
  if (!args || fields.empty()) return args;
  const auto refuse = [](const std::string& why) { return fail(std::string(kArgumentsPrefix) + why); };
  if (!args->is_object())
    return refuse("byte field `" + fields.front().key + "` beside arguments that are not an object");
  for (const auto& field : fields) {
    // Earlier fields are already in the object, so this also catches a key sent twice among the
    // fields.
    if (args->contains(field.key)) return refuse("duplicate key `" + field.key + "`");
    auto bytes = base64_decode_bytes(field.base64);
    if (!bytes) return refuse("byte field `" + field.key + "`: " + bytes.error());
    (*args)[field.key] = Json::binary(std::move(*bytes));
  }
  return args;
}

// Exactly 256 MiB encodes to 357,913,944 characters; a quarter of that, 89,478,486, equals the
// bound and passes. The rounding lets a few bytes more through, which check_raw_body_size catches
// on the decoded length.
Status check_raw_body_base64_size(std::size_t base64_size) {
  // Four characters carry three bytes; padding only makes the decoded body shorter.
  if (base64_size / 4 > kMaxRawBodyBytes / 3 + 1) return fail(std::string(kBodyTooLarge));
  return {};
}

Status check_raw_body_size(std::size_t bytes) {
  if (bytes > kMaxRawBodyBytes) return fail(std::string(kBodyTooLarge));
  return {};
}

}  // namespace tovanta::ipc
