/*
 * Formats a start-up step and its time as one line for the writer.
 */
#include "core/startup_trace.h"

#include <fmt/format.h>

namespace tovanta {

void StartupTrace::mark(std::string_view step) const {
  if (!write_) return;
  write_(fmt::format("[startup] {:.1f} {}\n", now(), step));
}

}  // namespace tovanta
