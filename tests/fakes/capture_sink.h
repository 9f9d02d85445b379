#pragma once
// A log sink that keeps every record, installed for the lifetime of the object.

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/log.h"

namespace tovanta::fakes {

struct CapturedRecord {
  std::string target;
  log::Level level;
  std::string message;
};

class CaptureSink final : public log::Sink {
 public:
  void write(const log::Record& record) override;
  std::vector<CapturedRecord> records() const;
  bool contains(std::string_view message_part) const;

 private:
  mutable std::mutex mutex_;
  std::vector<CapturedRecord> records_;
};

// Installs a CaptureSink as the process-wide sink; restores "no sink" when destroyed.
class ScopedCapture {
 public:
  explicit ScopedCapture(std::optional<log::Level> max_level = log::Level::trace);
  ~ScopedCapture();
  CaptureSink& sink() { return *sink_; }

 private:
  std::shared_ptr<CaptureSink> sink_;
};

}  // namespace tovanta::fakes
