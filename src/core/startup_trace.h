#pragma once
// Start-up steps on the wall clock, for the start-up benchmark: one line per step, "[startup] <ms since the epoch>
// <step>", so that the benchmark can set them beside the moment it started the process and the page's own marks.
// A trace that is off costs one test per step.

#include <cstdint>
#include <functional>
#include <string_view>

namespace tovanta {

class StartupTrace {
 public:
  using Now = std::function<double()>;  // milliseconds since the epoch
  using Write = std::function<void(std::string_view)>;

  StartupTrace() = default;  // off
  StartupTrace(Now now, Write write) : now_(std::move(now)), write_(std::move(write)) {}

  bool enabled() const { return static_cast<bool>(write_); }
  double now() const { return now_ ? now_() : 0.0; }
  void mark(std::string_view step) const;

 private:
  Now now_;
  Write write_;
};

}  // namespace tovanta
