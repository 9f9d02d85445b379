#pragma once
// What a capture pipeline captures: the monitor at a desktop point, the primary monitor, or one top-level window.

#include <cstdint>
#include <string>
#include <variant>

namespace tovanta::screenshare::pipeline {

struct MonitorAt {
  std::int32_t x = 0;
  std::int32_t y = 0;
  bool operator==(const MonitorAt&) const = default;
};

struct PrimaryMonitor {
  bool operator==(const PrimaryMonitor&) const = default;
};

struct Window {
  std::int64_t hwnd = 0;
  bool operator==(const Window&) const = default;
};

using CaptureSource = std::variant<MonitorAt, PrimaryMonitor, Window>;

// "MonitorAt { x: 0, y: 0 }", "PrimaryMonitor", "Window { hwnd: 132456 }".
std::string capture_source_text(const CaptureSource& source);

}  // namespace tovanta::screenshare::pipeline
