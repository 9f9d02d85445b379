#pragma once
// Facts of the desktop that the framework's commands report: decoded pictures and the pointer's position. UI thread.

#include <cstdint>
#include <optional>
#include <span>

#include "config/app_context.h"
#include "core/result.h"
#include "platform/geometry.h"

namespace tovanta::platform::qt {

// PNG, JPEG, GIF, BMP ... to RGBA rows, top to bottom.
Result<config::RgbaImage> decode_picture(std::span<const std::uint8_t> bytes);

// The pointer's position in physical pixels of the desktop.
std::optional<PhysicalPosition> pointer_position();

}  // namespace tovanta::platform::qt
