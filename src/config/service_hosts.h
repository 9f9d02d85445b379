#pragma once
// Host names of the outside services that the web interface talks to. The content security policy and the updater
// endpoint are built from these, so a deployment changes them here and nowhere else.

#include <string_view>

namespace tovanta::config {

struct ServiceHosts {
  std::string_view service;      // classroom service: HTTPS API and WebSocket relay
  std::string_view school_info;  // national school-information open API
  std::string_view account;      // account fallback
  std::string_view release;      // update manifests and installers
  std::string_view setup;        // device set-up socket
};

inline constexpr ServiceHosts kServiceHosts{
    .service = "api.tovanta.example",
    .school_info = "open.neis.go.kr",
    .account = "account.tovanta.example",
    .release = "releases.tovanta.example",
    .setup = "setup.tovanta.example",
};

}  // namespace tovanta::config
