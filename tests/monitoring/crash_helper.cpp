// A process that installs the crash hook and then crashes, for the crash-hook tests.
// Usage: telemetry_crash_helper <data folder> <abort|segv|throw|throw-int> <ingest url> <consent: on|off>

#include <csignal>
#include <cstdlib>
#include <stdexcept>
#include <string>

#include "core/log.h"
#include "monitoring/client.h"
#include "monitoring/crash_hook.h"
#include "platform/clock.h"
#include "platform/linux/http/curl_http_client.h"
#include "platform/linux/system_clock.h"

using namespace tovanta;

int main(int argc, char** argv) {
  // Exit codes 2, 3 and 4 mark a wrong call, a failed consent change and a run that did not crash;
  // a crash ends by signal instead.
  if (argc != 5) return 2;
  const std::string folder = argv[1];
  const std::string mode = argv[2];
  // The tests search this process's stderr for plain text, hence no styling.
  log::install(log::make_console_sink(log::Style::never), log::Level::info);

  monitoring::TelemetryServices services;
  services.clock = platform::make_system_clock();
  services.folders.local_data = folder + "/data";
  services.folders.temp = folder + "/tmp";
  services.make_http = [] { return platform::make_http_client(); };
  services.config.url = argv[3];
  auto client = monitoring::TelemetryClient::create(std::move(services));
  // Consent is settled before the hook goes in, since a crash is not recorded while consent is
  // off.
  if (!client->set_consent(std::string(argv[4]) == "on", std::nullopt)) return 3;
  monitoring::install_crash_hook(client);

  if (mode == "abort") std::abort();
  if (mode == "segv") std::raise(SIGSEGV);
  if (mode == "throw") throw std::runtime_error("kaboom in helper");
  // An int carries no what() text, so the report falls back to a fixed message.
  if (mode == "throw-int") throw 42;
  return 4;
}
