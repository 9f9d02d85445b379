#pragma once
// The message a later start sends to the running instance over the single-instance socket: one JSON object
// {"args": [...], "cwd": "..."}. Both ends run in processes of the same user; the decoder still treats the bytes
// as outside input. Any thread.

#include <optional>
#include <string>
#include <string_view>

#include "platform/single_instance.h"

namespace tovanta::platform {

// Always valid JSON: bytes that are not UTF-8 in an argument or the folder become U+FFFD.
std::string encode_launch_message(const InstanceLaunch& launch);

// The launch, or nothing when the bytes are not such an object.
std::optional<InstanceLaunch> decode_launch_message(std::string_view bytes);

}  // namespace tovanta::platform
