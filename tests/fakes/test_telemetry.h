#pragma once
// A telemetry client for tests: fake time, empty folders of its own (so no consent, and nothing is ever queued or
// sent) and no HTTP client. Its recorders log as in the application. Tests that include this link
// tovanta_monitoring.

#include <memory>

#include "fakes/fake_clock.h"
#include "fakes/temp_dir.h"
#include "monitoring/client.h"

namespace tovanta::fakes {

class TestTelemetry {
 public:
  TestTelemetry() {
    monitoring::TelemetryServices services;
    services.clock = std::make_shared<FakeClock>();
    services.folders.local_data = folder_.root() / "data";
    services.folders.temp = folder_.root() / "temp";
    services.make_http = []() -> Result<std::unique_ptr<platform::HttpClient>> { return fail("no HTTP in tests"); };
    client_ = monitoring::TelemetryClient::create(std::move(services));
  }
  TestTelemetry(const TestTelemetry&) = delete;
  TestTelemetry& operator=(const TestTelemetry&) = delete;

  monitoring::TelemetryClient& client() { return *client_; }
  monitoring::CommandFailureRecorder failure_recorder() const { return monitoring::command_failure_recorder(client_); }
  monitoring::WarningRecorder warning_recorder() const { return monitoring::warning_recorder(client_); }

 private:
  TempDir folder_{"tovanta-telemetry"};
  std::shared_ptr<monitoring::TelemetryClient> client_;
};

}  // namespace tovanta::fakes
