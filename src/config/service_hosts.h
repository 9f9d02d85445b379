#pragma once
// Host names of the outside services that the web interface talks to. The content security policy and the updater
// endpoint are built from these. The values come from web/service-hosts.json, the one build setting that also gives
// the web interface its built-in addresses: a deployment changes the hosts there and nowhere else.

#include <string_view>

namespace tovanta::config {

struct ServiceHosts {
  std::string_view service;      // classroom service: HTTPS API and WebSocket relay
  std::string_view school_info;  // national school-information open API
  std::string_view account;      // account fallback
  std::string_view release;      // update manifests and installers
  std::string_view setup;        // device set-up socket
};

// Generated from the build setting into the core library.
extern const ServiceHosts kServiceHosts;

}  // namespace tovanta::config
