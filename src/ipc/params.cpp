/*
 * Finds JSON arguments and the raw body for the parameter types in params.h and words their
 * failures. The inner texts become the cause inside invalid_args_text(), so a missing `id` of
 * command `x` reads: invalid args `id` for command `x`: command x missing required key id.
 */
#include "ipc/params.h"

#include <fmt/format.h>

namespace tovanta::ipc {

std::string invalid_args_text(std::string_view key, std::string_view command, std::string_view cause) {
  return fmt::format("invalid args `{}` for command `{}`: {}", key, command, cause);
}

std::string missing_key_text(std::string_view command, std::string_view key) {
  return fmt::format("command {} missing required key {}", command, key);
}

std::string bytes_payload_text(std::string_view command, std::string_view key) {
  return fmt::format("command {} expected a value for key {} but the IPC call used a bytes payload", command, key);
}

Result<const Json*> find_argument(const CommandContext& context, std::string_view key, bool required) {
  const auto* object = std::get_if<Json>(&context.request.body);
  if (object == nullptr) return fail(invalid_args_text(key, context.command, bytes_payload_text(context.command, key)));
  // A JSON body that is not an object, such as an array, counts as having no keys.
  const auto it = object->is_object() ? object->find(key) : object->end();
  if (it == object->end()) {
    if (required) return fail(invalid_args_text(key, context.command, missing_key_text(context.command, key)));
    return nullptr;
  }
  // Null means absent only for an optional argument; for a required one it goes on to json::read,
  // where the target type decides.
  if (!required && it->is_null()) return nullptr;
  // Points into the request body, so it must be used before that body is moved or changed.
  return &*it;
}

Result<Bytes> RawBodyParam::decode(CommandContext& context) const {
  auto* bytes = std::get_if<Bytes>(&context.request.body);
  if (bytes == nullptr) return fail(fmt::format("{} expects a raw binary body", name));
  // Empties the body in the request, so the bytes can be taken only once.
  return std::move(*bytes);
}

}  // namespace tovanta::ipc
