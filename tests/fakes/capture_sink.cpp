/*
 * Keeps log records in memory behind a mutex, so tests can read them while other threads log; a
 * scoped object installs and removes the sink.
 */
#include "fakes/capture_sink.h"

namespace tovanta::fakes {

void CaptureSink::write(const log::Record& record) {
  std::lock_guard lock(mutex_);
  // Target and message are copied into strings, so the entry doesn't depend on the caller's text.
  records_.push_back({std::string(record.target), record.level, std::string(record.message)});
}

std::vector<CapturedRecord> CaptureSink::records() const {
  std::lock_guard lock(mutex_);
  return records_;
}

bool CaptureSink::contains(std::string_view message_part) const {
  std::lock_guard lock(mutex_);
  for (const auto& record : records_)
    if (record.message.find(message_part) != std::string::npos) return true;
  return false;
}

ScopedCapture::ScopedCapture(std::optional<log::Level> max_level) : sink_(std::make_shared<CaptureSink>()) {
  log::install(sink_, max_level);
}

ScopedCapture::~ScopedCapture() { log::uninstall(); }

}  // namespace tovanta::fakes
