#pragma once
// The addresses of the outside services for this run: the built-in hosts of service_hosts.h, or the addresses
// given at start in TOVANTA_SERVICE_URL, TOVANTA_ACCOUNT_URL, TOVANTA_SCHOOL_INFO_URL and TOVANTA_RELEASE_URL (the
// local classroom stand-in, a staging service). This is the one native reader of those variables; the content security
// policy and the updater endpoint are built from its result. Read once by the composition root; the result is a plain
// value.

#include <string>
#include <string_view>

#include "config/service_hosts.h"
#include "platform/environment.h"

namespace tovanta::config {

inline constexpr std::string_view kServiceUrlVariable = "TOVANTA_SERVICE_URL";
inline constexpr std::string_view kAccountUrlVariable = "TOVANTA_ACCOUNT_URL";
inline constexpr std::string_view kSchoolInfoUrlVariable = "TOVANTA_SCHOOL_INFO_URL";
inline constexpr std::string_view kReleaseUrlVariable = "TOVANTA_RELEASE_URL";

struct ServiceEndpoints {
  std::string service;      // origin of the classroom service: "https://host" or "http://127.0.0.1:port"
  std::string account;      // origin of the account fallback
  std::string school_info;  // origin of the school-information API
  std::string release;      // origin of the release host: release notes and installers

  // The socket origin of the classroom service: "wss://" for an https service, "ws://" for a plain-http one.
  std::string service_socket() const;
  // The release host's socket origin, by the same rule.
  std::string release_socket() const;
};

ServiceEndpoints built_in_service_endpoints(const ServiceHosts& hosts = kServiceHosts);

// Each variable that holds an http(s) URL replaces its built-in origin (only the URL's origin is kept); an unset
// variable leaves the built-in one, and any other value is ignored with a warning.
ServiceEndpoints service_endpoints_from(const platform::Environment& environment,
                                        const ServiceHosts& hosts = kServiceHosts);

}  // namespace tovanta::config
