#pragma once
// A telemetry client for tests, installed as the process's client while it lives: fake time, empty folders of its
// own (so no consent, and nothing is ever queued or sent) and no HTTP client. record_command_failure then logs as
// in the application. Tests that include this link tovanta_monitoring.

#include <memory>

#include "fakes/fake_clock.h"
#include "fakes/temp_dir.h"
#include "monitoring/client.h"

namespace tovanta::fakes {

class InstalledTelemetry {
 public:
  InstalledTelemetry() {
    monitoring::TelemetryServices services;
    services.clock = std::make_shared<FakeClock>();
    services.folders.local_data = folder_.root() / "data";
    services.folders.temp = folder_.root() / "temp";
    services.make_http = []() -> Result<std::unique_ptr<platform::HttpClient>> { return fail("no HTTP in tests"); };
    client_ = monitoring::TelemetryClient::create(std::move(services));
    monitoring::install_process_telemetry(client_);
  }
  ~InstalledTelemetry() { monitoring::install_process_telemetry(nullptr); }
  InstalledTelemetry(const InstalledTelemetry&) = delete;
  InstalledTelemetry& operator=(const InstalledTelemetry&) = delete;

  monitoring::TelemetryClient& client() { return *client_; }

 private:
  TempDir folder_{"tovanta-telemetry"};
  std::shared_ptr<monitoring::TelemetryClient> client_;
};

}  // namespace tovanta::fakes
